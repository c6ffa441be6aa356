// Quoting of values inside messages ("%q"): the value in double quotes with
// backslash escapes, so that any byte string shows unambiguously on one line.
#ifndef JOTLINE_BASE_QUOTE_H_
#define JOTLINE_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace jot::base {

// Returns the text in double quotes. `"` and `\` get a backslash; \a \b \f \n
// \r \t \v name those controls; other bytes below 0x20, DEL and bytes that
// are not valid UTF-8 are written \xNN; other non-printable code points
// (not a letter, mark, number, punctuation or symbol, and not the ASCII
// space) are \uNNNN, or \UNNNNNNNN above U+FFFF. Hex digits are lower case.
std::string Quote(std::string_view text);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrintable(char32_t code_point);

}  // namespace jot::base

#endif  // JOTLINE_BASE_QUOTE_H_
