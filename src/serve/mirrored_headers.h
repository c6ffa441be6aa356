// The headers a Streamable HTTP client mirrors from the JSON-RPC body
// (MCP-Protocol-Version, Mcp-Method, Mcp-Name), so that a proxy can route
// on them: in the 2026-07-28 era each must be present and equal to the
// body's value, or a proxy and this server could act on different
// messages. Before it the version header is optional but must name a
// version the server speaks.
#ifndef JOTLINE_SERVE_MIRRORED_HEADERS_H_
#define JOTLINE_SERVE_MIRRORED_HEADERS_H_

#include <optional>
#include <string>
#include <string_view>

#include "http/server.h"

namespace jot::serve {

// What the checks read from a JSON-RPC message.
struct MirroredValues {
  std::string method;
  std::optional<std::string> name;  // params.name, when it is a string
  bool modern = false;              // params._meta names 2026-07-28
};

// The version the modern era mirrors.
inline constexpr std::string_view kModernProtocolVersion = "2026-07-28";

// A header value as the client meant it: "=?base64?...?=" decoded
// (nullopt when that is not valid base64 or not UTF-8), anything else as is.
std::optional<std::string> DecodeMirroredValue(std::string_view value);

// The JSON-RPC message of the first mismatch (-32020), or nullopt:
// "Header mismatch: the Mcp-Method header is missing", "... does not match
// the body". Modern messages only; Mcp-Name is checked for tools/call and
// prompts/get. Header values are never repeated in the message.
std::optional<std::string> MirroredHeaderMismatch(const http::HttpRequest& request,
                                                  const MirroredValues& values);

// The MCP-Protocol-Version value of a legacy message when it names a
// version the server does not speak (nullopt: absent, or spoken).
std::optional<std::string> UnspokenVersionHeader(const http::HttpRequest& request);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_MIRRORED_HEADERS_H_
