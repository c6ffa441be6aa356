/*
 * Converts between UTF-8 bytes and code points, keeping no state between calls. DecodeRune judges
 * the sequence at one position, and the loops of IsValidUtf8 and ToValidUtf8 advance by the length
 * it reports. That length is at least 1 even for a bad byte, so both loops end on any input.
 */
#include "base/utf8.h"

namespace jot::base {

DecodedRune DecodeRune(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  const DecodedRune bad{kReplacementChar, 1, false};
  size_t length;
  char32_t cp;
  // The valid range of the second byte narrows for E0, ED, F0 and F4 so that
  // overlong forms, surrogates and values past U+10FFFF are rejected.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only lead overlong forms of values below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  if (pos + length > text.size()) {
    // A truncated sequence: only the lead byte is consumed, the rest are
    // judged on their own.
    return bad;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    // Only the second byte has the narrowed range: ED A0 fails here since A0 is above 9F.
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return bad;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

void AppendRune(std::string* out, char32_t cp) {
  // This must come before the length is chosen, so that the replacement takes the three-byte
  // branch.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(text, i);
    if (!r.valid) return false;
    i += r.length;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  // A bad byte grows from one to three bytes, so the spare 8 cover four replacements; beyond that
  // the string may reallocate.
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text, i);
    if (r.valid) {
      out.append(text.substr(i, r.length));
    } else {
      AppendRune(&out, kReplacementChar);
    }
    i += r.length;
  }
  return out;
}

}  // namespace jot::base
