/*
 * Runs an HTTP server on one accepting thread and a set of worker threads, each with its own event
 * loop and handler. Start binds the address, waits until every worker has a handler, and only then
 * accepts; each socket is passed to the next worker in turn. Stop begins a drain, StopNow also
 * aborts what is still open, and Wait joins the threads. Work for another thread's loop is posted
 * to that loop, so a worker's connection set needs no lock; the threads otherwise share atomics
 * and the locked log.
 */
#include "http/server.h"

#include <signal.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/status.h"
#include "boost/asio/ip/address.hpp"
#include "boost/asio/ip/tcp.hpp"
#include "boost/asio/post.hpp"
#include "boost/asio/signal_set.hpp"
#include "boost/asio/steady_timer.hpp"
#include "boost/beast/http/status.hpp"
#include "http/access_log.h"
#include "http/connection.h"
#include "http/tls_context.h"

namespace jot::http {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// How long accepting rests after a failure (no descriptor left, say), so
// that a connection waiting in the backlog does not make the loop spin.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// An IPv6 address needs brackets to keep its colons apart from the port's: "::1" becomes "[::1]",
// as in "[::1]:8080".
std::string HostForUrl(const asio::ip::address& address) {
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

}  // namespace

std::string_view ReasonPhrase(int status) {
  namespace bhttp = boost::beast::http;
  // A negative status becomes 0 first, as the cast to unsigned would turn it into a huge number.
  // The text is static in Beast, so the returned view stays valid.
  const boost::beast::string_view reason =
      bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status < 0 ? 0 : status)));
  return std::string_view(reason.data(), reason.size());
}

// The comparison is exact, and a connection stores header names in lower case, so `name` must be
// lower case too. Repeated headers come back in the order received, an absent one as an empty
// vector. The views point into this request and must not outlive it.
std::vector<std::string_view> HttpRequest::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const HttpHeader& header : headers) {
    if (header.name == name) values.push_back(header.value);
  }
  return values;
}

struct HttpServer::State {
  explicit State(const HttpServerOptions& options, base::Output& err)
      : options(options), log(err, options.quiet) {
    shared.limits = options.limits;
    // Accept takes a remainder by the number of workers, so zero would divide by zero.
    if (shared.limits.workers == 0) shared.limits.workers = 1;
    shared.log = &log;
  }

  void Accept() {
    // The worker is chosen before the accept because the new socket is bound to its context. Three
    // workers are used in the order 0, 1, 2, 0.
    Worker& worker = *workers[next_worker++ % workers.size()];
    acceptor.async_accept(
        worker.context, [this, &worker](const error_code& ec, tcp::socket socket) {
          // An accept may have completed and been queued just before the drain closed the
          // acceptor, so `stopping` is tested besides the error.
          if (stopping || ec == asio::error::operation_aborted) return;
          if (ec) {
            retry.expires_after(kAcceptBackoff);
            retry.async_wait([this](const error_code& wait_ec) {
              if (!wait_ec && !stopping) Accept();
            });
            return;
          }
          // Only this thread raises `open`, so the load and the later add cannot together pass the
          // limit; a worker can only lower it in between. With a limit of 100, the connection that
          // finds 100 open is refused, and a refused one is neither added nor subtracted.
          const bool refuse =
              shared.open.load(std::memory_order_relaxed) >= shared.limits.max_connections;
          if (!refuse) shared.open.fetch_add(1, std::memory_order_relaxed);
          asio::post(worker.context, [&worker, socket = std::move(socket), refuse]() mutable {
            ServeConnection(worker, std::move(socket), refuse);
          });
          Accept();
        });
  }

  // On the accepting thread.
  void BeginDrain() {
    // A repeated Stop must not start the drain deadline again and so prolong the drain.
    if (stopping) return;
    stopping = true;
    error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    drain_deadline.expires_after(shared.limits.drain_timeout);
    drain_deadline.async_wait([this](const error_code& ec) {
      // Wait cancels this timer once the workers are done; the cancelled wait carries an error and
      // must not stop them again.
      if (!ec) StopWorkers();
    });
    for (auto& worker : workers) {
      asio::post(worker->context, [w = worker.get()] {
        // Set before the connections are told, since EndSweepWhenDone, also called as each
        // connection is destroyed, does nothing until it is true.
        w->stopping = true;
        for (Connection* connection : w->connections) connection->Drain();
        EndSweepWhenDone(*w);
      });
    }
  }

  // Every connection ends; each worker's loop then runs out of work.
  void StopWorkers() {
    for (auto& worker : workers) {
      asio::post(worker->context, [w = worker.get()] {
        w->stopping = true;
        // Closing one only queues its completions, so the set stays as it
        // is while it is walked.
        for (Connection* connection : w->connections) connection->Abort();
        EndSweepWhenDone(*w);
      });
    }
  }

  HttpServerOptions options;
  AccessLog log;
  ServerShared shared;
  std::unique_ptr<asio::ssl::context> tls;
  // Declared after `shared` and `tls` so that workers, whose connections refer to both, are
  // destroyed first.
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> worker_threads;

  asio::io_context accepting{1};
  tcp::acceptor acceptor{accepting};
  asio::steady_timer retry{accepting};
  asio::steady_timer drain_deadline{accepting};
  std::thread accept_thread;
  size_t next_worker = 0;
  bool stopping = false;  // on the accepting thread
  uint16_t port = 0;
  bool waited = false;
};

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() {
  if (state_->waited) return;
  // Stop allocates and Wait joins; a destructor has no one to tell of a
  // failure there, and the threads it could not join end with the process.
  try {
    Stop();
    Wait();
  } catch (const std::exception&) {
  }
}

uint16_t HttpServer::port() const { return state_->port; }

void HttpServer::Stop() {
  State* state = state_.get();
  // Set at once on the calling thread, so that answers finished before the posted drain reaches
  // their worker already close their connections.
  state->shared.draining.store(true, std::memory_order_relaxed);
  asio::post(state->accepting, [state] { state->BeginDrain(); });
}

void HttpServer::StopNow() {
  Stop();
  state_->StopWorkers();
}

void HttpServer::Wait() {
  State* state = state_.get();
  if (state->waited) return;
  // The workers are joined first, while the accepting loop still runs, because the drain deadline
  // fires on that loop and is what ends connections that outlast the drain.
  for (std::thread& thread : state->worker_threads) thread.join();
  asio::post(state->accepting, [state] {
    state->drain_deadline.cancel();
    state->retry.cancel();
  });
  state->accept_thread.join();
  state->waited = true;
}

absl::StatusOr<std::unique_ptr<HttpServer>> HttpServer::Start(const HttpServerOptions& options,
                                                              const HandlerFactory& factory,
                                                              base::Output& err) {
  auto state = std::make_unique<State>(options, err);
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    return base::Error("a TLS certificate and its key go together");
  }
  if (!options.tls_cert.empty()) {
    JOT_ASSIGN_OR_RETURN(state->tls, MakeTlsContext(options.tls_cert, options.tls_key));
    state->shared.tls = state->tls.get();
  }

  error_code ec;
  const asio::ip::address address = asio::ip::make_address(options.address, ec);
  if (ec) return base::Error("listen address " + options.address + ": not an IP address");
  const std::string where = HostForUrl(address) + ":" + std::to_string(options.port);
  const tcp::endpoint endpoint(address, options.port);
  tcp::acceptor& acceptor = state->acceptor;
  // Each step runs only if the one before succeeded, so `ec` still holds the first failure when it
  // is reported.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Error("listen " + where + ": " + base::ErrnoReason(ec.value()));
  // Port 0 lets the system choose, so the real port is read back from the socket.
  state->port = acceptor.local_endpoint(ec).port();

  // Each worker makes its handler on its own thread before anything is
  // served; the first failure fails the start.
  State* raw = state.get();
  const size_t count = raw->shared.limits.workers;
  std::vector<std::future<absl::Status>> made;
  for (size_t i = 0; i < count; ++i) {
    raw->workers.push_back(std::make_unique<Worker>(raw->shared));
    Worker* worker = raw->workers.back().get();
    // The pending sweep gives the loop work; without it, run() would return at once on a worker
    // that has no connection yet.
    SweepDeadlines(*worker);
    auto promise = std::make_shared<std::promise<absl::Status>>();
    made.push_back(promise->get_future());
    // `factory` is captured by reference, which holds because Start waits for every promise below,
    // and each is set after its factory call has returned.
    raw->worker_threads.emplace_back([worker, promise, &factory] {
      absl::StatusOr<std::unique_ptr<RequestHandler>> handler = factory();
      if (!handler.ok()) {
        promise->set_value(handler.status());
        return;
      }
      worker->handler = *std::move(handler);
      promise->set_value(absl::OkStatus());
      worker->context.run();
      // The handler is destroyed on the thread that made it, once its loop has ended.
      worker->handler.reset();
    });
  }
  absl::Status failure;
  for (auto& result : made) {
    // Every result is awaited even after a failure; the failure kept is that of the
    // lowest-numbered worker.
    absl::Status status = result.get();
    if (!status.ok() && failure.ok()) failure = std::move(status);
  }
  if (!failure.ok()) {
    // Workers whose handler was made are already in run() and must be told to end, or the joins
    // would block.
    raw->StopWorkers();
    for (std::thread& thread : raw->worker_threads) thread.join();
    raw->waited = true;
    return failure;
  }

  raw->log.WriteLine(std::string("jotline serve: listening on ") +
                     (raw->tls ? "https://" : "http://") + HostForUrl(address) + ":" +
                     std::to_string(raw->port) + "/\n");
  // The first accept is queued before the thread starts, so its loop has work to wait for. The
  // listening line is already written and precedes any access line.
  raw->Accept();
  raw->accept_thread = std::thread([raw] { raw->accepting.run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

absl::StatusOr<int> RunHttpServer(const HttpServerOptions& options, const HandlerFactory& factory,
                                  base::Output& err) {
  // A peer that goes away mid-answer is an error of that write, not the
  // end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Listening for the signals before the listening line is written, so
  // that one sent the moment the line appears is not missed.
  asio::io_context signals_context{1};
  asio::signal_set signals(signals_context, SIGTERM, SIGINT);
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<HttpServer> server,
                       HttpServer::Start(options, factory, err));
  HttpServer* running = server.get();
  int received = 0;
  // The first signal drains and waits for another; the second aborts. The function passes itself
  // to async_wait and captures locals by reference, so the signal thread must be joined before
  // this frame ends.
  std::function<void(const error_code&, int)> on_signal = [&](const error_code& ec, int) {
    if (ec) return;
    if (++received == 1) {
      running->Stop();
      signals.async_wait(on_signal);
    } else {
      running->StopNow();
    }
  };
  signals.async_wait(on_signal);
  std::thread signal_thread([&signals_context] { signals_context.run(); });
  server->Wait();
  // The signal loop may still be waiting for a signal, so it is stopped before the join.
  signals_context.stop();
  signal_thread.join();
  return 0;
}

}  // namespace jot::http
