// UTF-8 decoding and encoding with one fixed rule for bad input: every byte
// that is not part of a valid sequence stands for itself and decodes as
// U+FFFD, one replacement per bad byte. Surrogates, overlong forms and code
// points above U+10FFFF are invalid.
#ifndef JOTLINE_BASE_UTF8_H_
#define JOTLINE_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace jot::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t code_point;  // kReplacementChar when !valid
  size_t length;        // bytes consumed: 1 to 4; 1 for a bad byte
  bool valid;
};

// Decodes the code point that starts at text[pos]. REQUIRES: pos < text.size().
DecodedRune DecodeRune(std::string_view text, size_t pos);

// Appends the UTF-8 form of a code point. Surrogates and values above
// U+10FFFF are written as U+FFFD.
void AppendRune(std::string* out, char32_t cp);

// True when the whole text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// The text with each bad byte replaced by U+FFFD; valid text comes back as is.
std::string ToValidUtf8(std::string_view text);

}  // namespace jot::base

#endif  // JOTLINE_BASE_UTF8_H_
