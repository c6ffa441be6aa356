// The handler of one `jotline serve` worker: what each request means. The
// access rules (access.h) come first, for every path; then the route:
//   /mcp      POST only (405 otherwise, Allow: POST); a Bearer token
//             (cookies are not taken here), else 401 with its challenge
//   /         the page: the sign-in cookie or a Bearer token, else 303 to
//             /login
//   /login    /logout   sign-in and sign-out
//   /healthz  no token
//   anything else 404.
// A worker owns its journal connection (a HeldStore, reconnected after a
// lost server connection), shared by its tool set and its token checks,
// and its own MCP session: nothing is shared between workers.
#ifndef JOTLINE_SERVE_ENDPOINT_H_
#define JOTLINE_SERVE_ENDPOINT_H_

#include <cstddef>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "commands/held_store.h"
#include "commands/json_input.h"
#include "http/server.h"
#include "mcp/journal_tools.h"
#include "mcp/session.h"
#include "serve/access.h"
#include "serve/mcp_route.h"

namespace jot::serve {

// The HTTP body limit: the JSON input rule's 1 MiB and room for the
// JSON-RPC envelope around it.
inline constexpr size_t kMaxBodyBytes = commands::kMaxJsonInput + (size_t{64} << 10);

struct EndpointOptions {
  std::string db;  // the --db value
  AccessRules access;
  bool no_auth = false;    // every request acts as UnauthenticatedCaller()
  std::string backup_dir;  // absolute; empty: no backup tool
  size_t max_result_bytes = mcp::kDefaultMaxResultBytes;
};

class Endpoint final : public http::RequestHandler {
 public:
  // Fails when the tool set cannot be made. The journal is opened at the
  // first request that needs it.
  static absl::StatusOr<std::unique_ptr<Endpoint>> Create(EndpointOptions options);

  http::HttpResponse Handle(const http::HttpRequest& request) override;

 private:
  explicit Endpoint(EndpointOptions options) : options_(std::move(options)), store_(options_.db) {}

  http::HttpResponse AnswerMcp(const http::HttpRequest& request);
  http::HttpResponse AnswerRoot(const http::HttpRequest& request);

  EndpointOptions options_;
  commands::HeldStore store_;
  std::unique_ptr<mcp::JournalTools> tools_;
  std::unique_ptr<mcp::McpSession> session_;
  std::unique_ptr<McpRoute> mcp_;
};

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_ENDPOINT_H_
