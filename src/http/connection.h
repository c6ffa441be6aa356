// One accepted connection's life, on the worker thread that owns it: the TLS
// handshake, reading each request within HttpLimits, handing it to the
// worker's handler, writing the answer, keep-alive, and the close.
//
// The server's own answers (400, 408, 413, 431, 503, 505) are one line of
// text/plain naming the reason; none carries a byte of the request.
#ifndef JOTLINE_HTTP_CONNECTION_H_
#define JOTLINE_HTTP_CONNECTION_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>

#include "boost/asio/io_context.hpp"
#include "boost/asio/ip/tcp.hpp"
#include "boost/asio/ssl/context.hpp"
#include "boost/asio/steady_timer.hpp"
#include "http/access_log.h"
#include "http/server.h"

namespace jot::http {

// What every connection of a server shares, across workers.
struct ServerShared {
  HttpLimits limits;
  AccessLog* log = nullptr;
  boost::asio::ssl::context* tls = nullptr;  // null: plain HTTP
  // Set when the drain begins; a request answered after it is the
  // connection's last.
  std::atomic<bool> draining{false};
  // Connections counted against max_connections; only the accepting
  // thread adds, each connection takes itself off when it ends.
  std::atomic<size_t> open{0};
};

class Connection {
 public:
  virtual ~Connection() = default;
  // The drain has begun: a connection waiting for its next request closes;
  // one reading or answering a request finishes it first.
  virtual void Drain() = 0;
  // The drain has run out of time: closes now, whatever is under way (a
  // handler's call is over by the time this runs, on the same thread).
  virtual void Abort() = 0;
  // Acts on the deadline of what the connection waits for, if it has passed
  // `now`: a request still being read gets its 408, anything else closes.
  virtual void CheckDeadline(std::chrono::steady_clock::time_point now) = 0;
};

// How often each worker looks at its connections' deadlines: every timeout
// comes that much late at most.
inline constexpr std::chrono::milliseconds kSweepInterval{200};

// One worker thread's event loop and what lives on it. Only that thread
// touches anything here but `context`.
struct Worker {
  explicit Worker(ServerShared& shared) : shared(shared) {}

  ServerShared& shared;
  std::unique_ptr<RequestHandler> handler;
  std::unordered_set<Connection*> connections;
  // The Date header, made again when the second changes.
  time_t date_second = 0;
  std::string date;
  // After the members above, so that it goes before them: connections
  // still queued on it end while the rest of the worker stands.
  boost::asio::io_context context{1};
  // The drain has reached this worker: once its last connection is gone,
  // the sweep ends and with it the loop.
  bool stopping = false;
  boost::asio::steady_timer sweep{context};
};

// Serves `socket` on `worker`'s thread. With `refuse`, answers 503 with
// `Retry-After: 1` and closes, not counted in ServerShared::open. Call on
// the worker's thread.
void ServeConnection(Worker& worker, boost::asio::ip::tcp::socket socket, bool refuse);

// Looks at every connection's deadline each kSweepInterval until the worker
// is stopping and has no connection left. Call once, on the worker's thread
// (or before it runs).
void SweepDeadlines(Worker& worker);
// Ends the sweep at once if the worker is stopping and has no connection
// left, so that its loop ends without waiting for the next look.
void EndSweepWhenDone(Worker& worker);

}  // namespace jot::http

#endif  // JOTLINE_HTTP_CONNECTION_H_
