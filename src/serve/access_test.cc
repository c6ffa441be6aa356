/*
 * Checks the access decision and the token lookups on requests built by hand, with no server or
 * journal behind them. One table runs CheckAccess under three rule sets and compares the status of
 * the refusal. The other tests cover an HTTP/1.0 request without a Host and the reading of tokens
 * from the two headers.
 */
#include "serve/access.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace jot::serve {
namespace {

TEST(AccessTest, HostsAndOriginsByWhereTheServerListens) {
  const AccessRules loopback{{"https://app.example"}, {"journal.internal"}, true};
  const AccessRules open{{}, {}, false};
  const AccessRules named{{}, {"journal.example.com:8443"}, false};
  struct Case {
    const AccessRules* rules;
    std::vector<http::HttpHeader> headers;
    bool tls;
    int status;  // 0: allowed
  };
  const Case cases[] = {
      {&loopback, {{"host", "127.0.0.1:8787"}}, false, 0},
      {&loopback, {{"host", "LOCALHOST"}}, false, 0},
      {&loopback, {{"host", "[::1]:8787"}}, false, 0},
      {&loopback, {{"host", "journal.internal:9000"}}, false, 0},
      {&loopback, {{"host", "127.0.0.2"}}, false, 403},
      {&loopback, {{"host", "localhost.evil.example"}}, false, 403},
      {&loopback, {{"host", "[::1"}}, false, 403},
      {&loopback, {}, false, 400},
      {&loopback, {{"host", "localhost"}, {"host", "evil.example"}}, false, 400},
      {&loopback, {{"host", "localhost:8787"}, {"origin", "https://app.example"}}, false, 0},
      {&loopback, {{"host", "localhost:8787"}, {"origin", "https://app.example:443"}}, false, 403},
      {&loopback, {{"host", "localhost:8787"}, {"origin", "http://localhost:8787"}}, false, 0},
      {&loopback, {{"host", "localhost:8787"}, {"origin", "http://localhost:8787"}}, true, 403},
      {&loopback, {{"host", "localhost:8787"}, {"origin", "https://localhost:8787"}}, true, 0},
      {&loopback, {{"host", "localhost:8787"}, {"origin", "http://localhost:9999"}}, false, 403},
      {&open, {{"host", "anything.example"}}, false, 0},
      {&open, {{"host", "anything.example"}, {"origin", "http://anything.example"}}, false, 0},
      {&open, {{"host", "anything.example"}, {"origin", "http://other.example"}}, false, 403},
      {&named, {{"host", "journal.example.com:8443"}}, true, 0},
      {&named, {{"host", "Journal.Example.Com:8443"}}, true, 0},
      {&named, {{"host", "journal.example.com"}}, true, 403},
      {&named, {{"host", "127.0.0.1:8443"}}, true, 403},
      {&named,
       {{"host", "journal.example.com:8443"}, {"cookie", "a=1"}, {"cookie", "b=2"}},
       true,
       400},
  };
  for (const Case& c : cases) {
    http::HttpRequest request;
    request.headers = c.headers;
    request.tls = c.tls;
    const std::optional<Refusal> refusal = CheckAccess(request, *c.rules);
    // The rows have no label, so a failure shows their headers instead.
    std::string shown;
    for (const http::HttpHeader& header : c.headers)
      shown += header.name + ": " + header.value + "; ";
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << shown << (c.tls ? "TLS" : "");
  }
}

TEST(AccessTest, HttpOneZeroMayLeaveTheHostOut) {
  http::HttpRequest request;
  // 10 is HTTP/1.0, which does not require a Host: the empty header list that gets 400 in the
  // table above passes here.
  request.version = 10;
  EXPECT_EQ(CheckAccess(request, AccessRules{{}, {}, true}), std::nullopt);
}

TEST(AccessTest, TokensComeFromTheBearerHeaderOrTheCookie) {
  http::HttpRequest request;
  // The scheme is in lower case and spaces stand on both sides of the token; the expected text is
  // the bare token.
  request.headers = {{"authorization", "bearer  jtk_a_b "},
                     {"cookie", "x=1; jotline_token=jtk_c_d"}};
  EXPECT_EQ(BearerToken(request), "jtk_a_b");
  EXPECT_EQ(CookieToken(request), "jtk_c_d");
  // jotline_tokenx only begins with the cookie's name, so a lookup by prefix would fail here.
  request.headers = {{"authorization", "Basic dXNlcjpwYXNz"}, {"cookie", "jotline_tokenx=1"}};
  EXPECT_EQ(BearerToken(request), std::nullopt);
  EXPECT_EQ(CookieToken(request), std::nullopt);
}

}  // namespace
}  // namespace jot::serve
