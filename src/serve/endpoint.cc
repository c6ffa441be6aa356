/*
 * Turns one HTTP request into one response: the access rules run first, then the path picks the
 * route. The /mcp and / routes settle the caller, from a token unless no_auth is set, before they
 * pass the request on, and put the caller's name on the answer. Create builds the tool set, then
 * the session, then the MCP route, an order it must keep because each step uses the one before.
 */
#include "serve/endpoint.h"

#include <optional>
#include <string>
#include <utility>

#include "base/status.h"
#include "mcp/session.h"
#include "serve/answers.h"
#include "serve/caller.h"
#include "serve/health_route.h"
#include "serve/page_route.h"
#include "serve/request_target.h"
#include "serve/sign_in_route.h"

namespace jot::serve {
namespace {

// The id is null because the body has not been parsed at this point, so the request's own id is
// not known.
http::HttpResponse Unauthorized(std::string_view challenge, std::string_view message) {
  http::HttpResponse answer =
      JsonAnswer(401, mcp::JsonRpcErrorAnswer("null", kNotAllowed, message));
  answer.headers.push_back({"WWW-Authenticate", std::string(challenge)});
  return answer;
}

}  // namespace

absl::StatusOr<std::unique_ptr<Endpoint>> Endpoint::Create(EndpointOptions options) {
  // Plain new, since std::make_unique cannot reach the private constructor. The object is on the
  // heap before its store_ is handed to the tool set, so the store's address stays put.
  std::unique_ptr<Endpoint> endpoint(new Endpoint(std::move(options)));
  JOT_ASSIGN_OR_RETURN(endpoint->tools_, mcp::JournalTools::CreateRemote(
                                             endpoint->store_, endpoint->options_.backup_dir,
                                             endpoint->options_.max_result_bytes));
  endpoint->session_ = std::make_unique<mcp::McpSession>(*endpoint->tools_, JOTLINE_VERSION);
  endpoint->mcp_ = std::make_unique<McpRoute>(*endpoint->tools_, *endpoint->session_);
  return endpoint;
}

http::HttpResponse Endpoint::Handle(const http::HttpRequest& request) {
  if (std::optional<Refusal> refusal = CheckAccess(request, options_.access)) {
    return JsonErrorAnswer(refusal->status, refusal->message);
  }
  // The whole path is compared, so /mcp/x is a 404, while /mcp?project=alpha still reaches /mcp.
  const std::string_view path = TargetPath(request.target);
  if (path == "/mcp") return AnswerMcp(request);
  if (path == "/") return AnswerRoot(request);
  if (path == "/login") return AnswerSignIn(store_, request);
  if (path == "/logout") return AnswerSignOut(request);
  if (path == "/healthz") return AnswerHealth(store_, request);
  return NotFound();
}

http::HttpResponse Endpoint::AnswerMcp(const http::HttpRequest& request) {
  if (request.method != "POST") return MethodNotAllowed("POST");
  // This starting value is an unbound writer, so with tokens in force each way through the block
  // below must either return or overwrite it.
  Caller caller = UnauthenticatedCaller();
  if (!options_.no_auth) {
    const std::optional<std::string_view> token = BearerToken(request);
    if (!token) return Unauthorized(kBearerChallenge, "unauthorized: send a Bearer token");
    absl::StatusOr<std::optional<Caller>> found = FindCaller(store_, *token);
    // An error means the journal could not be read, an empty optional that the token is not live.
    // Merging the two would tell clients to drop a good token during an outage.
    if (!found.ok()) return JsonErrorAnswer(503, "the journal cannot be reached");
    if (!*found)
      return Unauthorized(kInvalidTokenChallenge, "invalid_token: the token is not valid");
    caller = **std::move(found);
  }
  http::HttpResponse answer = mcp_->Answer(request, caller);
  // Set after the route has answered, so its refusals carry the name too.
  answer.token_name = caller.name;
  return answer;
}

http::HttpResponse Endpoint::AnswerRoot(const http::HttpRequest& request) {
  if (!IsRead(request.method)) return MethodNotAllowed("GET, HEAD");
  Caller caller = UnauthenticatedCaller();
  if (!options_.no_auth) {
    // A Bearer header is what this request was sent with; the cookie may be
    // left from an earlier sign-in, so it counts only without one.
    std::optional<std::string_view> token = BearerToken(request);
    if (!token) token = CookieToken(request);
    if (!token) return SeeOther("login");
    absl::StatusOr<std::optional<Caller>> found = FindCaller(store_, *token);
    if (!found.ok()) return HtmlErrorAnswer(503, "The journal cannot be reached.");
    // A dead token is treated like a missing one: the browser goes to the sign-in form, not to an
    // error page.
    if (!*found) return SeeOther("login");
    caller = **std::move(found);
  }
  http::HttpResponse answer = AnswerPage(store_, request, caller);
  answer.token_name = caller.name;
  return answer;
}

}  // namespace jot::serve
