// An HTTP/1.1 server for `jotline serve`: accepts connections on one address, in
// plain HTTP or TLS, reads each request within fixed limits, hands complete
// requests to a handler and writes its answers. It knows nothing of MCP,
// pages or journals: what a request means is the handler's.
//
// Requests are parsed by Boost.Beast. Requests that never reach a handler
// are answered here: 400 for a request Beast cannot parse, 408 when the
// header or the body does not arrive in time, 413 for a body over
// HttpLimits::max_body_bytes, 431 for a header over max_header_bytes, 501
// for a Transfer-Encoding naming a coding other than chunked, 503
// past max_connections (then closed), 505 for a version other than
// HTTP/1.0 and HTTP/1.1. Every answer carries Content-Length (but 1xx, 204
// and 304, which have no body; a HEAD gets the length of the handler's body
// without the body); the server closes the connection after an error it
// made itself, after an HTTP/1.0 request without keep-alive, and after
// `Connection: close`. Its own answers are one line of
// `text/plain; charset=utf-8` and carry no byte of the request. A timeout
// takes effect within 200 ms of passing; an idle connection closes without
// an answer.
//
// Threads: `workers` threads each run their own event loop and own one
// handler, made on that thread before it serves. One more thread accepts
// connections and hands them to the workers in turn; a connection stays on
// its worker. Reads and writes are asynchronous, so a slow
// client holds a socket, never a thread; only the handler's call blocks
// its thread.
#ifndef JOTLINE_HTTP_SERVER_H_
#define JOTLINE_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "base/stream.h"

namespace jot::http {

struct HttpHeader {
  std::string name;  // lower case
  std::string value;
};

struct HttpRequest {
  std::string method;               // as sent: "POST"
  std::string target;               // as sent, origin form: "/mcp?project=x"
  unsigned version = 11;            // 10 or 11
  std::vector<HttpHeader> headers;  // in order, repeated names kept
  std::string body;
  bool tls = false;  // arrived over TLS

  // Every value of the header `name` (lower case), in order.
  std::vector<std::string_view> Values(std::string_view name) const;
};

// The reason phrase HTTP gives `status` ("Not Found"), for pages that name
// it, as Beast knows them.
std::string_view ReasonPhrase(int status);

struct HttpResponse {
  int status = 200;
  // Content-Length, Connection and Date are the server's; everything else
  // (Content-Type above all) is the handler's.
  std::vector<HttpHeader> headers;
  std::string body;
  // For the access line only: the name of the token the request was made
  // with; empty for none.
  std::string token_name;
};

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Answers one complete request. Called on the handler's own thread only.
  virtual HttpResponse Handle(const HttpRequest& request) = 0;
};

struct HttpLimits {
  size_t max_header_bytes = size_t{16} << 10;  // request line and header fields
  size_t max_body_bytes = size_t{1} << 20;     // after any chunked decoding
  std::chrono::seconds header_timeout{10};  // from the first byte of a request to its header's end
  std::chrono::seconds body_timeout{30};    // from the header's end to the body's end
  std::chrono::seconds idle_timeout{60};    // a kept-alive connection waiting for its next request
  size_t max_connections = 512;             // open at once, over every worker
  size_t workers = 4;
  std::chrono::seconds drain_timeout{10};  // SIGTERM: longest wait for requests in flight
};

struct HttpServerOptions {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 literal
  uint16_t port = 8787;               // 0: any free port
  std::string tls_cert;               // PEM certificate chain; with tls_key, TLS only
  std::string tls_key;                // PEM private key
  HttpLimits limits;
  bool quiet = false;  // no access lines
};

// Makes the handler of one worker, on that worker's thread.
using HandlerFactory = std::function<absl::StatusOr<std::unique_ptr<RequestHandler>>()>;

// A running server, for the program (through RunHttpServer) and for tests.
// Start binds, makes every worker's handler and writes the "listening on"
// line; from then on it serves on its own threads until Stop.
class HttpServer {
 public:
  // Fails, having served nothing, when the address cannot be bound, the
  // certificate or key cannot be read or do not match (the message names
  // the file, never its contents), or a handler cannot be made. `err`
  // receives the listening line and the access lines, and must outlive the
  // server.
  static absl::StatusOr<std::unique_ptr<HttpServer>> Start(const HttpServerOptions& options,
                                                           const HandlerFactory& factory,
                                                           base::Output& err);
  // Stops and waits, as Stop then Wait.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound.
  uint16_t port() const;
  // Begins the drain and returns at once: no connection is accepted any
  // more, idle connections are closed, and requests being read or handled
  // are answered with `Connection: close`. After drain_timeout, StopNow.
  // Safe from any thread, more than once.
  void Stop();
  // Ends the drain at once: every connection is closed as soon as its
  // thread is free (a handler's call is never interrupted).
  void StopNow();
  // Blocks until every worker has ended. REQUIRES: Stop was called, or will
  // be from another thread.
  void Wait();

 private:
  struct State;
  explicit HttpServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Serves until SIGTERM or SIGINT. Before it serves, writes one line to
// `err`: `jotline serve: listening on http://ADDR:PORT/` (https with TLS;
// the port actually bound, also for port 0). Fails before serving when the
// address cannot be bound, the certificate or key cannot be read or do not
// match, or a handler cannot be made. Unless `quiet`, writes one access
// line per answered request to `err`: time (RFC3339 UTC), method, path
// without its query, status, milliseconds, and the token name or "-" (a
// request whose line could not be read has "-" for method and path). No
// header value, query or body ever reaches a line. On SIGTERM it stops
// accepting, lets requests in flight finish (at most drain_timeout), closes
// idle connections and returns 0; a second signal during the drain ends it
// at once. SIGPIPE is ignored from the first call on.
absl::StatusOr<int> RunHttpServer(const HttpServerOptions& options, const HandlerFactory& factory,
                                  base::Output& err);

}  // namespace jot::http

#endif  // JOTLINE_HTTP_SERVER_H_
