#include "base/text.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace jot::base {

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text, i);
    if (!r.valid || !IsWhiteSpace(r.code_point)) {
      if (begin == text.size()) begin = i;
      end = i + r.length;
    }
    i += r.length;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string SimpleLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b));
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(text, i);
    AppendRune(&out, r.valid ? static_cast<char32_t>(
                                   utf8proc_tolower(static_cast<utf8proc_int32_t>(r.code_point)))
                             : kReplacementChar);
    i += r.length;
  }
  return out;
}

char32_t SimpleFold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  // utf8proc stores full case folding. Where the full folding is a single
  // code point it is the simple folding too; where it expands (ß, İ, ŉ …) the
  // character has no simple folding of its own except for a few
  // Greek/Latin forms handled below.
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  if (p->casefold_seqindex == UINT16_MAX) return c;
  utf8proc_int32_t buf[4];
  int last = 0;
  const utf8proc_ssize_t n =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buf, 4, UTF8PROC_CASEFOLD, &last);
  if (n == 1) return static_cast<char32_t>(buf[0]);
  // Capital sharp s and the title-case Greek letters with ypogegrammeni have
  // a simple folding to their lower-case form beside the expanding one.
  // Others that expand (İ among them) have none.
  const bool has_simple = c == 0x1E9E || (c >= 0x1F88 && c <= 0x1F8F) ||
                          (c >= 0x1F98 && c <= 0x1F9F) || (c >= 0x1FA8 && c <= 0x1FAF) ||
                          c == 0x1FBC || c == 0x1FCC || c == 0x1FFC;
  if (has_simple) return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return c;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const DecodedRune ra = DecodeRune(a, i);
    const DecodedRune rb = DecodeRune(b, j);
    if (ra.code_point != rb.code_point && SimpleFold(ra.code_point) != SimpleFold(rb.code_point)) {
      return false;
    }
    i += ra.length;
    j += rb.length;
  }
  return i == a.size() && j == b.size();
}

namespace {

size_t RuneWidth(const DecodedRune& r) {
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r.code_point));
  return width < 0 ? 0 : static_cast<size_t>(width);
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {  // printable ASCII: one column each
      ++width;
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(text, i);
    width += RuneWidth(r);
    i += r.length;
  }
  return width;
}

std::string FitWidth(std::string_view text, size_t width) {
  if (DisplayWidth(text) <= width) return std::string(text);
  if (width == 0) return std::string();
  // Zero-width code points (combining marks) stay with the one before them:
  // only a code point that takes columns can end the prefix. White space
  // before the cut goes, so the ellipsis follows the last visible character.
  size_t used = 0;
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text, i);
    const size_t w = RuneWidth(r);
    if (used + w > width - 1) break;
    used += w;
    i += r.length;
    if (!r.valid || !IsWhiteSpace(r.code_point)) end = i;
  }
  std::string fitted(text.substr(0, end));
  fitted += "\u2026";
  return fitted;
}

}  // namespace jot::base
