// POST /mcp: one JSON-RPC message per request, answered with the bytes
// `jotline mcp` answers on standard input and output (the same session and
// tool table), as Streamable HTTP without a protocol session: no
// Mcp-Session-Id is made, and one sent is ignored.
//
// Before the session sees a message: Content-Type must be application/json
// (415), an Accept header must take JSON (406), the mirrored headers must
// agree with the body (400, -32020), a read token may call only read-only
// tools (403, insufficient_scope), and `?project=` may not leave a bound
// token's project (403). Then the session answers: a notification 202
// without a body; -32700, -32600 and -32022 400; -32601 404; everything
// else 200.
#ifndef JOTLINE_SERVE_MCP_ROUTE_H_
#define JOTLINE_SERVE_MCP_ROUTE_H_

#include "http/server.h"
#include "mcp/journal_tools.h"
#include "mcp/session.h"
#include "serve/caller.h"

namespace jot::serve {

// The WWW-Authenticate values of the refusals.
inline constexpr std::string_view kBearerChallenge = R"(Bearer realm="jotline")";
inline constexpr std::string_view kInvalidTokenChallenge =
    R"(Bearer realm="jotline", error="invalid_token")";
inline constexpr std::string_view kInsufficientScopeChallenge =
    R"(Bearer realm="jotline", error="insufficient_scope")";

class McpRoute {
 public:
  // Both must outlive the route; `session` answers over `tools`.
  McpRoute(mcp::JournalTools& tools, mcp::McpSession& session) : tools_(tools), session_(session) {}

  // Answers a POST from `caller`, whose token was checked already.
  http::HttpResponse Answer(const http::HttpRequest& request, const Caller& caller);

 private:
  mcp::JournalTools& tools_;
  mcp::McpSession& session_;
};

// The HTTP status of one of the session's answers.
int StatusOfAnswer(std::string_view answer);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_MCP_ROUTE_H_
