// Unicode text helpers with the rules the journal relies on: trimming of
// White_Space characters, simple (one-to-one) lower-case mapping, simple
// case folding for matching names, and the width text takes on a terminal.
#ifndef JOTLINE_BASE_TEXT_H_
#define JOTLINE_BASE_TEXT_H_

#include <cstddef>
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

// The columns a terminal gives the text: utf8proc's width of each code
// point (2 for wide characters such as Chinese and most emoji, 0 for
// combining marks and controls, 1 otherwise); a bad UTF-8 byte counts as the
// U+FFFD it decodes to.
size_t DisplayWidth(std::string_view text);

// The text when its DisplayWidth is at most `width`; otherwise its longest
// prefix of whole code points that leaves one column, without White_Space
// at its end, followed by "…" (one column), so the result is never wider
// than `width`. A width of 0 gives "".
std::string FitWidth(std::string_view text, size_t width);

}  // namespace jot::base

#endif  // JOTLINE_BASE_TEXT_H_
