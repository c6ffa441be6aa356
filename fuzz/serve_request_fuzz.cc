// Fuzzes what `jotline serve` makes of one request: the input is a request
// as the HTTP server hands it over (a method line, a target line, header
// lines "name: value" up to an empty line, then the body), answered by one
// worker's endpoint over a journal file of its own. "$TOKEN" in a header's
// value, or in the body of a request for /login, stands for a live write
// token, so the routes behind the access rules and a sign-in are reached
// too. Every answer must have a status HTTP defines,
// header names and values without line breaks (no answer may be split by
// what a caller sent), and the token's text nowhere but in the cookie a
// sign-in sets.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "fuzz_check.h"
#include "http/server.h"
#include "journal/open.h"
#include "journal/token.h"
#include "journal/token_crypto.h"
#include "serve/endpoint.h"

namespace {

using jot::http::HttpRequest;
using jot::http::HttpResponse;

// One endpoint over one journal for the whole run, removed at exit.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/jotline-serve-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
    dir = pattern;
    db = dir + "/journal.db";
    jot::journal::InstallTokenCrypto(jot::journal::OpenSslTokenCrypto());
    {
      absl::StatusOr<std::unique_ptr<jot::journal::Store>> store = jot::journal::OpenStore(db);
      FUZZ_CHECK(store.ok());
      absl::StatusOr<std::string> made =
          jot::journal::AddToken(**store, "fuzz", jot::journal::TokenScope::kWrite, "");
      FUZZ_CHECK(made.ok());
      token = *made;
    }
    jot::serve::EndpointOptions options;
    options.db = db;
    options.access.loopback = true;
    absl::StatusOr<std::unique_ptr<jot::serve::Endpoint>> made =
        jot::serve::Endpoint::Create(options);
    FUZZ_CHECK(made.ok());
    endpoint = *std::move(made);
  }
  ~Fixture() {
    endpoint.reset();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      ::unlink((db + suffix).c_str());
    }
    ::rmdir(dir.c_str());
  }
  std::string dir;
  std::string db;
  std::string token;
  std::unique_ptr<jot::serve::Endpoint> endpoint;
};

Fixture& TheFixture() {
  static Fixture* fixture = [] {
    static Fixture made;
    return &made;
  }();
  return *fixture;
}

std::string WithToken(std::string_view text, const std::string& token) {
  std::string out;
  constexpr std::string_view kMark = "$TOKEN";
  size_t at = 0;
  for (size_t found = text.find(kMark); found != std::string_view::npos;
       found = text.find(kMark, at)) {
    out.append(text.substr(at, found - at));
    out += token;
    at = found + kMark.size();
  }
  out.append(text.substr(at));
  return out;
}

// The next line of `text` from `at`, without its newline; moves `at` past it.
std::string_view NextLine(std::string_view text, size_t& at) {
  const size_t end = text.find('\n', at);
  const std::string_view line =
      text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  at = end == std::string_view::npos ? text.size() : end + 1;
  return line;
}

HttpRequest RequestOf(std::string_view text, const std::string& token) {
  HttpRequest request;
  size_t at = 0;
  request.method = std::string(NextLine(text, at));
  request.target = std::string(NextLine(text, at));
  while (at < text.size()) {
    const std::string_view line = NextLine(text, at);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.push_back({std::move(name), WithToken(value, token)});
  }
  request.body = std::string(text.substr(at));
  // A sign-in's form holds a token; any other body could be stored and
  // shown again later, which would be no echo of this request.
  if (request.target.starts_with("/login")) request.body = WithToken(request.body, token);
  return request;
}

bool HasLineBreak(std::string_view text) {
  return text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& fixture = TheFixture();
  const HttpRequest request =
      RequestOf(std::string_view(reinterpret_cast<const char*>(data), size), fixture.token);
  const HttpResponse answer = fixture.endpoint->Handle(request);

  FUZZ_CHECK(answer.status >= 200 && answer.status <= 599);
  for (const jot::http::HttpHeader& header : answer.headers) {
    FUZZ_CHECK(!header.name.empty() && !HasLineBreak(header.name));
    FUZZ_CHECK(!HasLineBreak(header.value));
    if (header.value.find(fixture.token) != std::string::npos) {
      // Only a sign-in hands the token back, as the cookie it asked for.
      FUZZ_CHECK(header.name == "Set-Cookie");
      FUZZ_CHECK(request.method == "POST");
    }
  }
  // The token came in headers or a sign-in's form: neither is echoed.
  FUZZ_CHECK(answer.body.find(fixture.token) == std::string::npos);
  FUZZ_CHECK(!HasLineBreak(answer.token_name));
  return 0;
}
