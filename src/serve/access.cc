/*
 * Decides from a request's headers whether it may go on, and reads and writes the access token's
 * header forms. CheckAccess tests repeated headers, then the host, then the origin, and returns
 * the first refusal or nullopt. The token functions stand apart from it: they extract a token or
 * build a cookie but do not judge whether the token is valid.
 */
#include "serve/access.h"

#include "serve/header_text.h"

namespace jot::serve {
namespace {

constexpr std::string_view kLoopbackHosts[] = {"127.0.0.1", "localhost", "[::1]"};

// The host of a Host value without its port: "[::1]:8787" is "[::1]".
std::string_view WithoutPort(std::string_view host) {
  // An IPv6 address has colons of its own, so cutting at the first one would leave "[:" of
  // "[::1]:8787". Without a closing bracket the text comes back whole and matches no loopback
  // name.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  const size_t colon = host.find(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

// An allowed entry without a port matches the host on any port, while an entry with a port matches
// only that port: "journal:8443" admits "journal:8443" but not "journal:9000". Letter case is
// ignored.
bool HostAllowed(std::string_view host, const AccessRules& rules) {
  const std::string_view name = WithoutPort(host);
  for (const std::string& allowed : rules.allowed_hosts) {
    if (EqualsAsciiCase(host, allowed) || EqualsAsciiCase(name, allowed)) {
      return true;
    }
  }
  // On loopback the listed hosts add to the built-in names but do not replace them. Any other name
  // is refused, even one that resolves to 127.0.0.1.
  if (rules.loopback) {
    for (std::string_view loopback : kLoopbackHosts) {
      if (EqualsAsciiCase(name, loopback)) return true;
    }
    return false;
  }
  // Off loopback, an empty list admits every host; the first entry added turns the list into a
  // strict one.
  return rules.allowed_hosts.empty();
}

bool OriginAllowed(std::string_view origin, std::string_view host, bool tls,
                   const AccessRules& rules) {
  for (const std::string& allowed : rules.allowed_origins) {
    if (origin == allowed) return true;
  }
  const std::string_view scheme = tls ? "https://" : "http://";
  if (host.empty() || !StartsWithAsciiCase(origin, scheme)) return false;
  return EqualsAsciiCase(origin.substr(scheme.size()), host);
}

// A page served with Referrer-Policy: no-referrer (every page here) makes
// the browser send "Origin: null" with its own form posts. The browser's
// Sec-Fetch-Site, which no page can set, then says whether the post came
// from this origin: only then is the null origin this server's own.
bool NullOriginOfOurOwnPage(std::string_view origin, const http::HttpRequest& request) {
  if (origin != "null") return false;
  const std::vector<std::string_view> sites = request.Values("sec-fetch-site");
  // A missing or repeated header, or another value such as "same-site", leaves the null origin
  // refused.
  return sites.size() == 1 && sites.front() == "same-origin";
}

}  // namespace

std::optional<Refusal> CheckAccess(const http::HttpRequest& request, const AccessRules& rules) {
  // This runs first because the code below reads only the front value of a header; for the names
  // in this list, that is then the sole value.
  for (std::string_view name : kSingleHeaders) {
    if (request.Values(name).size() > 1) {
      return Refusal{400, "the " + std::string(name) + " header is sent more than once"};
    }
  }
  const std::vector<std::string_view> hosts = request.Values("host");
  const std::string_view host = hosts.empty() ? std::string_view() : hosts.front();
  // Requests with a version below 11 may lack a host. They skip the host check and go on with an
  // empty one, so an origin they send can match only through the list or as this server's own null
  // origin.
  if (hosts.empty() && request.version >= 11) return Refusal{400, "the host header is missing"};
  if (!hosts.empty() && !HostAllowed(host, rules)) return Refusal{403, "this host is not served"};
  const std::vector<std::string_view> origins = request.Values("origin");
  // A request without an Origin header passes, as browsers leave it out of ordinary page visits.
  if (!origins.empty() && !OriginAllowed(origins.front(), host, request.tls, rules) &&
      !NullOriginOfOurOwnPage(origins.front(), request)) {
    return Refusal{403, "this origin is not allowed"};
  }
  return std::nullopt;
}

std::optional<std::string_view> BearerToken(const http::HttpRequest& request) {
  const std::vector<std::string_view> values = request.Values("authorization");
  if (values.empty()) return std::nullopt;
  std::string_view value = TrimOws(values.front());
  constexpr std::string_view kScheme = "bearer ";
  // The scheme includes its space, so "Bearer" alone gives nullopt, as does another scheme such as
  // Basic. The result is a view, so the header text behind it must outlive its use.
  if (!StartsWithAsciiCase(value, kScheme)) return std::nullopt;
  return TrimOws(value.substr(kScheme.size()));
}

std::optional<std::string_view> CookieToken(const http::HttpRequest& request) {
  const std::vector<std::string_view> values = request.Values("cookie");
  if (values.empty()) return std::nullopt;
  for (std::string_view pair : SplitOn(values.front(), ';')) {
    pair = TrimOws(pair);
    const size_t equals = pair.find('=');
    // The name must match exactly, and the first match wins. Only the first '=' splits the pair,
    // so a value "ab=cd" comes back whole, and an empty value gives an empty view, not nullopt.
    if (equals == std::string_view::npos || pair.substr(0, equals) != kTokenCookie) continue;
    return pair.substr(equals + 1);
  }
  return std::nullopt;
}

// With no Max-Age or Expires, the cookie lasts for the browser session. The token is written
// unencoded, matching CookieToken, which decodes nothing, so it must not contain a ';'.
std::string SignInCookie(std::string_view token, bool tls) {
  std::string cookie(kTokenCookie);
  cookie += '=';
  cookie += token;
  cookie += "; Path=/; HttpOnly; SameSite=Strict";
  // Secure is added only under TLS, since over plain HTTP a browser may drop such a cookie and the
  // sign-in would not last.
  if (tls) cookie += "; Secure";
  return cookie;
}

// A browser replaces a cookie only when name and path agree, so both must stay the same as in
// SignInCookie. Max-Age=0 then makes it expire at once.
std::string SignOutCookie(bool tls) {
  std::string cookie(kTokenCookie);
  cookie += "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
  if (tls) cookie += "; Secure";
  return cookie;
}

}  // namespace jot::serve
