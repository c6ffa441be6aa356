// The shapes of the answers the served journal makes: JSON for agents and
// health checks, HTML for people (with the headers every page carries),
// redirects, and the JSON-RPC error bodies the endpoint makes itself
// rather than the session.
#ifndef JOTLINE_SERVE_ANSWERS_H_
#define JOTLINE_SERVE_ANSWERS_H_

#include <string>
#include <string_view>

#include "http/server.h"

namespace jot::serve {

// JSON-RPC codes the endpoint answers with itself.
inline constexpr int kHeaderMismatch = -32020;
inline constexpr int kNotAllowed = -32001;  // no token, a bad one, or too little scope

// `body` as application/json.
http::HttpResponse JsonAnswer(int status, std::string body);

// {"error":MESSAGE}, the program's error shape.
http::HttpResponse JsonErrorAnswer(int status, std::string_view message);

// An HTML page under `policy`, never cached, never framed, sent without a
// referrer, and read as HTML only.
http::HttpResponse HtmlAnswer(int status, std::string body, std::string_view policy);

// The error page of `status` naming `message` (escaped by the page).
http::HttpResponse HtmlErrorAnswer(int status, std::string_view message);

// 303 to `location`, a reference relative to the request's path ("login",
// "./"), so that the answers work under any path a proxy serves them at,
// as the page's links do.
http::HttpResponse SeeOther(std::string_view location);

// Whether `method` reads: GET, or HEAD, whose answer the server sends
// without its body.
bool IsRead(std::string_view method);

// 405 naming the methods the path takes.
http::HttpResponse MethodNotAllowed(std::string_view allow);

// 404.
http::HttpResponse NotFound();

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_ANSWERS_H_
