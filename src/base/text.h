// Unicode text helpers with the rules the journal relies on: trimming of
// White_Space characters, simple (one-to-one) lower-case mapping, and simple
// case folding for matching names.
#ifndef JOTLINE_BASE_TEXT_H_
#define JOTLINE_BASE_TEXT_H_

#include <string>
#include <string_view>

namespace jot::base {

// True for the characters with the Unicode White_Space property.
bool IsWhiteSpace(char32_t code_point);

// The text without White_Space characters at either end. Bad UTF-8 bytes are
// not white space and stop the trim; they are kept unchanged.
std::string_view TrimSpace(std::string_view text);

// Maps each code point through the Unicode simple lower-case mapping (no
// locale rules, never changes the number of code points). Each bad UTF-8 byte
// becomes U+FFFD. ASCII-only text takes a fast path.
std::string SimpleLower(std::string_view text);

// The Unicode simple case folding of one code point (itself when it has none).
char32_t SimpleFold(char32_t code_point);

// True when both texts have the same code points after simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace jot::base

#endif  // JOTLINE_BASE_TEXT_H_
