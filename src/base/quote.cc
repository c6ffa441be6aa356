/*
 * Turns a byte string into a double-quoted, escaped form. Quote walks the text one decoded code
 * point at a time: bytes that do not decode are escaped singly, a few characters get short
 * escapes, and IsPrintable decides whether the rest are copied as they stand or written in hex.
 */
#include "base/quote.h"

#include <utf8proc.h>

#include "absl/strings/str_format.h"
#include "base/utf8.h"

namespace jot::base {

bool IsPrintable(char32_t c) {
  // The space needs its own test: its category is a separator, which the switch below rejects
  // along with controls, format characters, surrogates and unassigned code points.
  if (c == ' ') return true;
  if (c < 0x20 || c == 0x7F) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text, i);
    if (!r.valid) {
      absl::StrAppendFormat(&out, "\\x%02x", static_cast<unsigned char>(text[i]));
      // Step over just this byte, so that a valid character right after it is still decoded: the
      // bytes FF 41 give \xffA.
      i += 1;
      continue;
    }
    const char32_t c = r.code_point;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (IsPrintable(c)) {
          out.append(text.substr(i, r.length));
        } else if (c < 0x80) {
          absl::StrAppendFormat(&out, "\\x%02x", static_cast<unsigned>(c));
        } else if (c < 0x10000) {
          absl::StrAppendFormat(&out, "\\u%04x", static_cast<unsigned>(c));
        } else {
          absl::StrAppendFormat(&out, "\\U%08x", static_cast<unsigned>(c));
        }
    }
    i += r.length;
  }
  out.push_back('"');
  return out;
}

}  // namespace jot::base
