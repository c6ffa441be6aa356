// Measuring and checking the JSON text a tool hands the session, which is as
// long as an answer may be and so must not be parsed into values or copied
// more than once: its length once escaped as a JSON string, and whether it
// is one JSON object on one line.
#ifndef JOTLINE_MCP_RESULT_TEXT_H_
#define JOTLINE_MCP_RESULT_TEXT_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace jot::mcp {

// The number of bytes base::AppendJsonString appends for `text`, quotes
// left out, counted without writing them.
size_t EscapedJsonLength(std::string_view text);

// The text of the one JSON object (RFC 8259) that `text` holds, without
// the spaces or tabs around it; nullopt when `text` holds anything else, a
// line break or invalid UTF-8 anywhere. What can go into an answer line as
// it is.
std::optional<std::string_view> OneJsonObjectLine(std::string_view text);

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_RESULT_TEXT_H_
