// Who may reach the served journal, read from a request's headers before
// anything else looks at it: the headers that must come once, the Host
// rule against DNS rebinding, the Origin rule against other sites' pages,
// and where a token is presented (a Bearer header, the sign-in cookie).
// A token's text is only ever handed on to the token check: it never
// reaches a message, a log line or a page.
#ifndef JOTLINE_SERVE_ACCESS_H_
#define JOTLINE_SERVE_ACCESS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.h"

namespace jot::serve {

struct AccessRules {
  std::vector<std::string> allowed_origins;  // each --allowed-origin, compared exactly
  std::vector<std::string> allowed_hosts;    // each --allowed-host, with or without a port
  bool loopback = false;                     // listening on a loopback address
};

// Why a request is refused before it is routed.
struct Refusal {
  int status = 400;
  std::string message;
};

// The headers a request may carry once only: a second one could be read
// differently by a proxy in front and by this server.
inline constexpr std::string_view kSingleHeaders[] = {"host", "authorization", "origin",
                                                      "content-type", "cookie"};

// The first rule the request breaks, or nullopt: a header of
// kSingleHeaders repeated (400), no Host on HTTP/1.1 (400), a Host not
// allowed (403), an Origin not allowed (403). While listening on loopback,
// the allowed hosts are 127.0.0.1, localhost and [::1], with or without a
// port, and each --allowed-host; elsewhere any host unless some
// --allowed-host is given. The allowed origins are each --allowed-origin
// and the server's own: http(s):// and the request's Host, or "null" on a
// post the browser marks Sec-Fetch-Site: same-origin (its own pages send no
// referrer, and so no origin).
std::optional<Refusal> CheckAccess(const http::HttpRequest& request, const AccessRules& rules);

// The token of an "Authorization: Bearer TOKEN" header (the scheme in any
// case), or nullopt when there is none.
std::optional<std::string_view> BearerToken(const http::HttpRequest& request);

// The value of the sign-in cookie, or nullopt when it is not sent.
std::optional<std::string_view> CookieToken(const http::HttpRequest& request);

// The cookie's name and the Set-Cookie values that sign in and out: the
// cookie holds the token itself, so a revoke ends a sign-in at once.
inline constexpr std::string_view kTokenCookie = "jotline_token";
std::string SignInCookie(std::string_view token, bool tls);
std::string SignOutCookie(bool tls);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_ACCESS_H_
