// ASCII text rules of HTTP header values: header syntax is ASCII, and
// comparing it by Unicode rules could let a value that a proxy reads one
// way be read another way here.
#ifndef JOTLINE_SERVE_HEADER_TEXT_H_
#define JOTLINE_SERVE_HEADER_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace jot::serve {

// Without leading and trailing spaces and tabs (HTTP's optional white space).
std::string_view TrimOws(std::string_view text);

// Equal when ASCII letters are compared without case; other bytes exactly.
bool EqualsAsciiCase(std::string_view a, std::string_view b);
bool StartsWithAsciiCase(std::string_view text, std::string_view prefix);

// The pieces of `text` between `separator` bytes, empty ones kept.
std::vector<std::string_view> SplitOn(std::string_view text, char separator);

// The media type of a Content-Type or Accept range, without parameters and
// white space, in ASCII lower case: " Application/JSON; charset=utf-8" is
// "application/json".
std::string MediaType(std::string_view value);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_HEADER_TEXT_H_
