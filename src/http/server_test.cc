/*
 * Starts real servers on loopback ports and talks to them over raw sockets, so the tests judge
 * bytes on the wire, closing of connections and elapsed time. An echo handler turns each request
 * into a predictable body; a small blocking client sends hand-written bytes, keeps what it has
 * received beyond the current answer, and reports status 0 when no whole answer comes. The fixture
 * owns the server and the output it writes to. Timing tests shorten the one limit under test and
 * lengthen its rivals, then bound the elapsed time on one or both sides. The TLS tests reuse the
 * same fixture with certificates made on the spot.
 */
#include "http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/strings/numbers.h"
#include "base/process.h"
#include "base/status.h"
#include "base/stream.h"
#include "boost/asio/connect.hpp"
#include "boost/asio/io_context.hpp"
#include "boost/asio/ip/tcp.hpp"
#include "boost/asio/ssl.hpp"
#include "boost/asio/write.hpp"
#include "support/test_support.h"

namespace jot::http {
namespace {

using jot::testing::TempDir;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// An output several workers may write to while the test reads it.
class SharedOutput : public base::Output {
 public:
  absl::Status Write(std::string_view data) override {
    // The lock keeps the bytes of one call together. A line handed over in two calls could still
    // be split by another worker's, which WorkersWriteWholeAccessLines would notice.
    const std::lock_guard<std::mutex> lock(mutex_);
    text_.append(data);
    return absl::OkStatus();
  }
  // Returns a copy made under the lock, so a test can search it while workers go on appending.
  std::string Text() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Calls of `/slow` that have reached the handler.
std::atomic<int> slow_calls_begun{0};

// Answers "METHOD TARGET BODY"; `/slow` sleeps first and `/token` names a
// token for the access line.
class EchoHandler : public RequestHandler {
 public:
  HttpResponse Handle(const HttpRequest& request) override {
    if (request.target.rfind("/slow", 0) == 0) {
      // Counted before the sleep, so a test that sees the number rise knows the handler is inside
      // the call and can stop the server in the middle of it.
      ++slow_calls_begun;
      std::this_thread::sleep_for(seconds(1));
    }
    HttpResponse response;
    response.headers.push_back({"content-type", "text/plain"});
    response.headers.push_back({"x-tls", request.tls ? "yes" : "no"});
    // The separators are written even when the body is empty, so a bodiless request echoes with a
    // trailing space: "GET /two ".
    response.body = request.method + " " + request.target + " " + request.body;
    // A prefix test, so a target with a query such as "/token?key=..." matches too.
    if (request.target.rfind("/token", 0) == 0) response.token_name = "ci";
    // The body stays set to "GET /empty " on purpose of the 204 row: the client expects no
    // Content-Length there, and a body that leaked out would spoil the next answer on the
    // connection.
    if (request.target == "/empty") response.status = 204;
    return response;
  }
};

// The returned function captures nothing and makes a new handler per call, so workers share no
// handler state apart from the global counter of slow calls.
HandlerFactory EchoFactory() {
  return []() -> absl::StatusOr<std::unique_ptr<RequestHandler>> {
    return std::make_unique<EchoHandler>();
  };
}

// Port 0 keeps tests from colliding with each other or with a server already running. Being quiet
// leaves the listening line as the sole output, which some tests compare exactly.
HttpServerOptions Loopback() {
  HttpServerOptions options;
  options.port = 0;
  options.limits.workers = 2;
  options.quiet = true;
  return options;
}

// A status of 0 means that no whole, readable answer arrived. A header name that is repeated keeps
// its last value.
struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A client socket on 127.0.0.1 that reads with a deadline.
class Client {
 public:
  // A failed connect is recorded, not reported, since one test expects it. A successful one proves
  // just that the kernel completed the connection; the server may not have accepted it yet.
  explicit Client(uint16_t port, seconds read_timeout = seconds(5)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This bounds each single recv, not a whole Read: an answer that trickles in can take longer
    // in total.
    timeval timeout{static_cast<time_t>(read_timeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // The kernel may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error instead of a SIGPIPE that would end the test program.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // Giving up quietly is right here because the server may answer and close before it has
      // taken the whole request, as with a body over the limit. The test then judges by the
      // answer.
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // The next whole response; status 0 when the connection ends first. The
  // answer to a HEAD has no body, whatever its length says.
  Response Read(bool head_request = false) {
    Response response;
    size_t end;
    // Looks in the buffer before receiving, because one recv can bring several pipelined answers
    // and the later ones may already be here.
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return response;
    }
    const std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    // In "HTTP/1.1 200 OK" the version and its space fill offsets 0 to 8 and the code sits at 9 to
    // 11, so a line shorter than 12 cannot hold one.
    if (status_line.size() < 12 || !absl::SimpleAtoi(status_line.substr(9, 3), &response.status)) {
      return Response{};
    }
    // line_end is the CRLF before the next field. The last field has none after it, as the head
    // was cut at the blank line, so the search gives npos, substr runs to the end, and the loop
    // stops after that field. A head without fields skips the loop altogether.
    while (line_end != std::string::npos) {
      const size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end - start);
      const size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      response.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    size_t length = 0;
    // These answers end at the blank line, so waiting for a body would hang until the timeout. The
    // length must be present for a HEAD and absent for an interim answer or a 204.
    if (head_request || response.status < 200 || response.status == 204) {
      EXPECT_EQ(response.headers.count("content-length"), head_request ? 1u : 0u);
      return response;
    }
    // A missing Content-Length reads as an empty string here, which does not parse, so such an
    // answer counts as none.
    if (!absl::SimpleAtoi(response.headers["content-length"], &length)) return Response{};
    while (pending_.size() < length) {
      if (!Fill()) return Response{};
    }
    response.body = pending_.substr(0, length);
    // Removes just this body; what follows is the start of the next answer.
    pending_.erase(0, length);
    return response;
  }

  // True when the server closes the connection (reads end) with nothing
  // more sent.
  bool ClosedByServer() {
    char byte;
    // recv gives 0 for an orderly end and -1 for a timeout or a reset, so those two count as not
    // closed. Bytes left in pending_ mean the server sent more than the test has read. The byte
    // received on a false result is dropped, so the client should not be read afterwards.
    return pending_.empty() && ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  bool Fill() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // End of stream, error and timeout look the same to Read, which treats each as an answer that
    // did not come.
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  // Bytes received but not yet claimed by Read; they carry over from one answer to the next.
  std::string pending_;
};

std::unique_ptr<HttpServer> MustStart(const HttpServerOptions& options, base::Output& err) {
  absl::StatusOr<std::unique_ptr<HttpServer>> server =
      HttpServer::Start(options, EchoFactory(), err);
  // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and this
  // one returns a pointer. Callers must check for null.
  EXPECT_TRUE(server.ok()) << base::Message(server.status());
  return server.ok() ? *std::move(server) : nullptr;
}

// A connection that receives nothing at all before the server closes it
// (within the read timeout).
bool ClosesSilently(Client& client) { return client.ClosedByServer(); }

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(const HttpServerOptions& options) {
    server_ = MustStart(options, err_);
    ASSERT_NE(server_, nullptr);
  }
  uint16_t port() const { return server_->port(); }

  // Declared before server_ so that it is destroyed after it: the server's threads may write here
  // until its destructor has waited for them.
  SharedOutput err_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(ServerTest, RawRequests) {
  HttpServerOptions options = Loopback();
  // Small limits keep the oversized rows short: the 2000-byte header value exceeds 1024, and
  // bodies of 65 and 80 bytes exceed 64.
  options.limits.max_header_bytes = 1024;
  options.limits.max_body_bytes = 64;
  StartServer(options);
  struct Row {
    std::string name;
    std::string request;
    int status;
    std::string body;  // checked when not empty
    // Whether the server must close after the answer. When false, the connection has to serve a
    // second request.
    bool closes;
  };
  const std::string big_header = "X-Big: " + std::string(2000, 'a') + "\r\n";
  // Chunk sizes are hexadecimal, so "28" announces 40 bytes: the first chunk fits in the limit of
  // 64 and the second brings the body to 80. The binary row passes its length of 11 explicitly,
  // since a plain C string would end at the first zero byte.
  const Row rows[] = {
      {"get", "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", 200, "GET /a?b=c ", false},
      // The body's length without the body; the next request still reads.
      {"head", "HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n", 200, "", false},
      {"no content", "GET /empty HTTP/1.1\r\nHost: x\r\n\r\n", 204, "", false},
      {"post with length", "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 200,
       "POST /p hello", false},
      {"chunked body",
       "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0"
       "\r\n\r\n",
       200, "POST /p abcde", false},
      {"chunked coding named in any case",
       "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 200,
       "POST /p a", false},
      {"another coding before chunked",
       "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\na\r\n0"
       "\r\n\r\n",
       501, "transfer coding not supported\n", true},
      {"http/1.0 closes", "GET /old HTTP/1.0\r\n\r\n", 200, "GET /old ", true},
      {"http/1.0 keep-alive", "GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "",
       false},
      {"connection close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, "", true},
      {"malformed request line", "GET\r\n\r\n", 400, "bad request\n", true},
      {"lower-case version", "GET / http/1.1\r\n\r\n", 400, "bad request\n", true},
      {"bad header syntax", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400, "", true},
      {"two content lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       400, "", true},
      {"binary bytes", std::string("\x16\x03\x01\x02\x00\x01\x00\r\n\r\n", 11), 400, "", true},
      {"header over limit", "GET / HTTP/1.1\r\n" + big_header + "\r\n", 431,
       "request header too large\n", true},
      {"body over limit by length",
       "POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'b'), 413,
       "request body too large\n", true},
      {"body over limit by chunks",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n28\r\n" + std::string(40, 'c') +
           "\r\n28\r\n" + std::string(40, 'c') + "\r\n0\r\n\r\n",
       413, "request body too large\n", true},
      {"http/2.0 line", "GET / HTTP/2.0\r\n\r\n", 505, "HTTP version not supported\n", true},
      {"http/0.9 line", "GET / HTTP/0.9\r\nHost: x\r\n\r\n", 505, "", true},
      {"http/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505, "", true},
      {"version misspelt", "GET / HTTP/1.x\r\n\r\n", 400, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new connection per row, so a row that closes or breaks its connection cannot affect the
    // next.
    Client client(port());
    ASSERT_TRUE(client.connected());
    client.Send(row.request);
    // Read has to be told about a HEAD, because nothing in the answer itself says that the 8 bytes
    // it announces will not follow.
    Response response = client.Read(row.request.rfind("HEAD", 0) == 0);
    EXPECT_EQ(response.status, row.status);
    if (!row.body.empty()) {
      EXPECT_EQ(response.body, row.body);
    }
    if (row.request.rfind("HEAD", 0) == 0) {
      EXPECT_EQ(response.headers["content-length"], "8");  // "HEAD /h "
    }
    // Date is the server's to add, so it is expected on its own error answers as well as on the
    // handler's.
    EXPECT_EQ(response.headers.count("date"), 1u);
    if (row.status >= 400) {
      EXPECT_EQ(response.headers["content-type"], "text/plain; charset=utf-8");
    }
    if (row.closes) {
      EXPECT_TRUE(client.ClosedByServer());
    } else {
      // Still open: a second request on the same connection is answered.
      client.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
      // This also shows that the first exchange was framed exactly: stray bytes, such as a body
      // sent after a HEAD, would be read as the start of this answer and fail the comparison.
      EXPECT_EQ(client.Read().body, "GET /again ");
    }
  }
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  StartServer(Loopback());
  Client client(port());
  // Three requests in one send. The first body, "1", runs straight into the next "GET", so
  // Content-Length alone tells the server where the second request begins.
  client.Send(
      "POST /one HTTP/1.1\r\nContent-Length: 1\r\n\r\n1"
      "GET /two HTTP/1.1\r\n\r\n"
      "GET /three HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(client.Read().body, "POST /one 1");
  EXPECT_EQ(client.Read().body, "GET /two ");
  Response last = client.Read();
  EXPECT_EQ(last.body, "GET /three ");
  EXPECT_EQ(last.headers["connection"], "close");
  EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(ServerTest, KeepAliveReusesOneConnection) {
  StartServer(Loopback());
  Client client(port());
  // The bodies grow from one digit to two at 10, so a length carried over from the previous
  // request would show up as a wrong echo.
  for (int i = 0; i < 20; ++i) {
    const std::string body = std::to_string(i);
    client.Send("POST /n HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body);
    const Response response = client.Read();
    ASSERT_EQ(response.status, 200) << i;
    EXPECT_EQ(response.body, "POST /n " + body);
    // An HTTP/1.1 connection stays open by default, so the server adds no Connection header when
    // it keeps it.
    EXPECT_EQ(response.headers.count("connection"), 0u);
  }
}

TEST_F(ServerTest, ExpectContinueSendsTheInterimAnswer) {
  StartServer(Loopback());
  Client client(port());
  client.Send("POST /e HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // The body is held back until this interim answer arrives. A server that waited for the body
  // first would leave both sides waiting, and Read would return status 0 at its deadline.
  EXPECT_EQ(client.Read().status, 100);
  client.Send("data");
  EXPECT_EQ(client.Read().body, "POST /e data");
}

TEST_F(ServerTest, Timeouts) {
  HttpServerOptions options = Loopback();
  options.limits.header_timeout = seconds(1);
  options.limits.body_timeout = seconds(1);
  options.limits.idle_timeout = seconds(1);
  StartServer(options);
  struct Row {
    std::string name;
    std::string sent;
    int status;  // 0: closed without an answer
  };
  // Each request stops in a different phase: before the blank line, 3 bytes into a body of 10, 2
  // bytes into a chunk of 5, and before the first byte, where the connection is merely idle and
  // gets no answer.
  const Row rows[] = {
      {"header never ends", "GET / HTTP/1.1\r\nHost: x\r\n", 408},
      {"body never ends", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 408},
      {"chunked body never ends", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       408},
      {"nothing sent", "", 0},
  };
  // Every row waits at once, so the table takes one timeout, not four.
  std::vector<std::unique_ptr<Client>> clients;
  for (const Row& row : rows) {
    clients.push_back(std::make_unique<Client>(port()));
    clients.back()->Send(row.sent);
  }
  const Clock::time_point start = Clock::now();
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    if (rows[i].status == 0) {
      EXPECT_TRUE(ClosesSilently(*clients[i]));
      continue;
    }
    Response response = clients[i]->Read();
    EXPECT_EQ(response.status, rows[i].status);
    EXPECT_EQ(response.body, "request timeout\n");
    EXPECT_EQ(response.headers["connection"], "close");
    EXPECT_TRUE(clients[i]->ClosedByServer());
  }
  // The server's timers run side by side, so reading the clients one after another should take
  // little more than the single second. Four waits in a row would exceed this bound.
  EXPECT_LT(Clock::now() - start, seconds(4));
}

TEST_F(ServerTest, HeaderTimeRunsFromTheFirstByteNotTheLast) {
  HttpServerOptions options = Loopback();
  options.limits.header_timeout = seconds(1);
  StartServer(options);
  Client client(port());
  // A byte every 300 ms keeps no header alive past its second.
  const std::string request = "GET / HTTP/1.1\r\nX: 1\r\n\r\n";
  // The request has 24 bytes and would need about 7 seconds at this pace. The loop stops after
  // 1.5, when the one second allowed has passed and the header is still incomplete.
  const Clock::time_point start = Clock::now();
  for (char byte : request) {
    client.Send(std::string(1, byte));
    std::this_thread::sleep_for(milliseconds(300));
    if (Clock::now() - start > milliseconds(1500)) break;
  }
  EXPECT_EQ(client.Read().status, 408);
}

TEST_F(ServerTest, IdleKeptAliveConnectionClosesSilently) {
  HttpServerOptions options = Loopback();
  options.limits.idle_timeout = seconds(1);
  // Kept well above the idle limit, so that a close after about one second can be put down to the
  // idle timeout.
  options.limits.header_timeout = seconds(5);
  StartServer(options);
  Client client(port());
  client.Send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.Read().status, 200);
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(ClosesSilently(client));
  // A little under the full second, because the client's clock starts after it has read the
  // answer, slightly later than the server may have begun to count.
  EXPECT_GE(Clock::now() - start, milliseconds(900));
}

TEST_F(ServerTest, ConnectionsPastTheLimitGet503) {
  HttpServerOptions options = Loopback();
  options.limits.max_connections = 2;
  StartServer(options);
  auto first = std::make_unique<Client>(port());
  Client second(port());
  // Waiting for both answers proves that the server has accepted and counted these connections. A
  // bare connect could still be sitting in the kernel's queue when the third one arrives.
  for (Client* client : {first.get(), &second}) {
    client->Send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_EQ(client->Read().status, 200);
  }
  {
    Client third(port());
    third.Send("GET / HTTP/1.1\r\n\r\n");
    Response refused = third.Read();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.headers["retry-after"], "1");
    EXPECT_EQ(refused.body, "too many connections\n");
    EXPECT_TRUE(third.ClosedByServer());
  }
  // A connection that ends frees its place.
  first.reset();
  int status = 0;
  // The server learns of the close some time after it happens, so an early attempt may still be
  // refused. Fifty tries with pauses of 20 ms allow it about a second.
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    Client next(port());
    next.Send("GET / HTTP/1.1\r\n\r\n");
    status = next.Read().status;
    if (status != 200) std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(status, 200);
}

TEST_F(ServerTest, EachWorkerMakesItsHandlerOnItsOwnThread) {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  HandlerFactory factory = [&]() -> absl::StatusOr<std::unique_ptr<RequestHandler>> {
    // Workers may call the factory at the same time, so the shared list needs the lock.
    const std::lock_guard<std::mutex> lock(mutex);
    threads.push_back(std::this_thread::get_id());
    return std::make_unique<EchoHandler>();
  };
  HttpServerOptions options = Loopback();
  options.limits.workers = 3;
  absl::StatusOr<std::unique_ptr<HttpServer>> server = HttpServer::Start(options, factory, err_);
  ASSERT_TRUE(server.ok()) << base::Message(server.status());
  // Read without the lock because Start returns after the last handler has been made, so no
  // factory call can still be adding to the list.
  ASSERT_EQ(threads.size(), 3u);
  for (size_t i = 0; i < threads.size(); ++i) {
    EXPECT_NE(threads[i], std::this_thread::get_id());
    // Comparing each id with those before it covers every pair; the line above rules out the
    // thread that called Start.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(threads[i], threads[j]);
  }
}

TEST_F(ServerTest, StartFailures) {
  int made = 0;
  HandlerFactory failing = [&]() -> absl::StatusOr<std::unique_ptr<RequestHandler>> {
    // The second of three workers fails, so Start has to give up with a handler already made, and
    // must pass this message on unchanged.
    if (++made == 2) return base::Error("open journal: locked");
    return std::make_unique<EchoHandler>();
  };
  HttpServerOptions options = Loopback();
  options.limits.workers = 3;
  absl::StatusOr<std::unique_ptr<HttpServer>> server = HttpServer::Start(options, failing, err_);
  ASSERT_FALSE(server.ok());
  EXPECT_EQ(base::Message(server.status()), "open journal: locked");

  StartServer(Loopback());
  HttpServerOptions taken = Loopback();
  // The port of the server that is still running, which makes the second bind fail.
  taken.port = port();
  server = HttpServer::Start(taken, EchoFactory(), err_);
  ASSERT_FALSE(server.ok());
  EXPECT_EQ(base::Message(server.status()),
            "listen 127.0.0.1:" + std::to_string(port()) + ": address already in use");

  HttpServerOptions named = Loopback();
  // A host name is refused, not resolved: the address has to be an IP literal.
  named.address = "localhost";
  server = HttpServer::Start(named, EchoFactory(), err_);
  ASSERT_FALSE(server.ok());
  EXPECT_EQ(base::Message(server.status()), "listen address localhost: not an IP address");
  // Nothing but the one listening line of the server that started.
  EXPECT_EQ(err_.Text(),
            "jotline serve: listening on http://127.0.0.1:" + std::to_string(port()) + "/\n");
}

TEST_F(ServerTest, ListeningLineNamesIPv6InBrackets) {
  HttpServerOptions options = Loopback();
  options.address = "::1";
  absl::StatusOr<std::unique_ptr<HttpServer>> server =
      HttpServer::Start(options, EchoFactory(), err_);
  // Some machines have no IPv6 loopback, so a failed start skips the test. Note that this hides a
  // failure for any other reason too.
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback: " << base::Message(server.status());
  EXPECT_EQ(err_.Text(), "jotline serve: listening on http://[::1]:" +
                             std::to_string((*server)->port()) + "/\n");
}

TEST_F(ServerTest, AccessLines) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    // A separate output per round, so the lines of the first server cannot be counted for the
    // second. It is declared before the server in order to outlive it.
    SharedOutput err;
    HttpServerOptions options = Loopback();
    options.quiet = quiet;
    std::unique_ptr<HttpServer> server = MustStart(options, err);
    ASSERT_NE(server, nullptr);
    {
      Client client(server->port());
      // Plants the word "secret" in the query, two headers and the body, so that one search of the
      // output at the end covers the four places.
      client.Send(
          "POST /token?key=query-secret HTTP/1.1\r\nAuthorization: Bearer header-secret\r\n"
          "Cookie: c=cookie-secret\r\nContent-Length: 11\r\n\r\nbody-secret");
      EXPECT_EQ(client.Read().status, 200);
      // Two requests in one send: a valid one, then a line with no target or version, which must
      // still get an access line of its own.
      client.Send("GET /x HTTP/1.1\r\n\r\nGET\r\n\r\n");
      EXPECT_EQ(client.Read().status, 200);
      EXPECT_EQ(client.Read().status, 400);
    }
    // The output is read after Wait, when the workers have ended and no access line can still be
    // on its way.
    server->Stop();
    server->Wait();
    const std::string text = err.Text();
    const std::string listening =
        "jotline serve: listening on http://127.0.0.1:" + std::to_string(server->port()) + "/\n";
    ASSERT_EQ(text.substr(0, listening.size()), listening);
    std::vector<std::string> lines;
    for (size_t at = listening.size(); at < text.size();) {
      const size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    if (quiet) {
      EXPECT_TRUE(lines.empty()) << text;
      continue;
    }
    ASSERT_EQ(lines.size(), 3u) << text;
    const std::string stamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ";
    // The path appears without "?key=...", and the token name is the one the handler set in its
    // response.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "POST /token 200 \\d+ms token=ci")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + "GET /x 200 \\d+ms token=-")))
        << lines[1];
    // The request line could not be parsed, so a dash stands for both method and path.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + "- - 400 \\d+ms token=-")))
        << lines[2];
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

TEST_F(ServerTest, StopFinishesTheRequestInFlightAndClosesIdleOnes) {
  StartServer(Loopback());
  Client idle(port());
  idle.Send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(idle.Read().status, 200);
  Client busy(port());
  // The counter is shared by the whole program and is not reset, so the test waits for a change
  // from this value and not for a fixed number.
  const int begun = slow_calls_begun;
  busy.Send("GET /slow HTTP/1.1\r\n\r\n");
  while (slow_calls_begun == begun) std::this_thread::sleep_for(milliseconds(5));
  const Clock::time_point start = Clock::now();
  server_->Stop();
  EXPECT_TRUE(ClosesSilently(idle));
  Response late = busy.Read();
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, "GET /slow ");
  // The request did not ask for a close; the header comes from the drain, which began while the
  // handler was still asleep.
  EXPECT_EQ(late.headers["connection"], "close");
  EXPECT_TRUE(busy.ClosedByServer());
  server_->Wait();
  // The handler needs one second and the drain may last ten, so this shows that the drain ends
  // with its last request and does not wait out its limit.
  EXPECT_LT(Clock::now() - start, seconds(3));
  // No longer accepting.
  Client after(port(), seconds(1));
  // Either outcome is accepted: the connection is refused, or it opens and gets no answer. The
  // short read timeout keeps the second case brief.
  if (after.connected()) {
    after.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(after.Read().status, 0);
  }
}

TEST_F(ServerTest, DrainEndsAtItsTimeout) {
  HttpServerOptions options = Loopback();
  options.limits.drain_timeout = seconds(1);
  // Much longer than the drain, so that the header timeout cannot be what ends this connection.
  options.limits.header_timeout = seconds(30);
  StartServer(options);
  Client stuck(port());
  stuck.Send("GET / HTTP/1.1\r\nHost: x\r\n");     // a header that never ends
  std::this_thread::sleep_for(milliseconds(300));  // read by now: no longer idle
  const Clock::time_point start = Clock::now();
  server_->Stop();
  server_->Wait();
  const Clock::duration took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(900));
  EXPECT_LT(took, seconds(3));
  // The forced end sends nothing: even a 408 would leave a byte to read here and fail the check.
  EXPECT_TRUE(stuck.ClosedByServer());
}

// The port of the listening line, once it is written.
int ListeningPort(SharedOutput& err) {
  // The server starts on another thread, so the line is polled for, with a limit that turns a
  // failed start into a test failure instead of a hang.
  const Clock::time_point deadline = Clock::now() + seconds(5);
  while (err.Text().find("listening on") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  const std::string line = err.Text();
  const size_t colon = line.rfind(':');
  int port = 0;
  if (colon == std::string::npos ||
      !absl::SimpleAtoi(line.substr(colon + 1, line.find('/', colon) - colon - 1), &port)) {
    // Records the failure and lets the function return 0, so the caller goes on with a port that
    // cannot be connected to.
    ADD_FAILURE() << "no listening line: " << line;
  }
  return port;
}

TEST_F(ServerTest, SignalsEndRunHttpServerWithZero) {
  struct Row {
    int signal;
    int count;  // the second one ends a drain that would still wait
  };
  for (const Row& row : {Row{SIGTERM, 1}, Row{SIGINT, 1}, Row{SIGTERM, 2}}) {
    SCOPED_TRACE(std::to_string(row.signal) + " x" + std::to_string(row.count));
    SharedOutput err;
    HttpServerOptions options = Loopback();
    // Both limits are far above the 3 seconds allowed below, so a quick return has to come from
    // the signals and not from a timeout.
    options.limits.header_timeout = seconds(30);
    options.limits.drain_timeout = seconds(30);
    // Written by the serving thread and read after join, which orders the two. The flag below is
    // atomic because it is read while that thread runs.
    absl::StatusOr<int> result;
    std::atomic<bool> done{false};
    std::thread serving([&] {
      result = RunHttpServer(options, EchoFactory(), err);
      done = true;
    });
    // The signals must wait until the server is up: the default action of SIGTERM and SIGINT would
    // end the test program itself.
    const int port = ListeningPort(err);
    // In the rows with one signal this client sends nothing, so it is an idle connection that the
    // drain closes at once.
    Client stuck(static_cast<uint16_t>(port));
    {
      Client client(static_cast<uint16_t>(port));
      client.Send("GET / HTTP/1.1\r\n\r\n");
      EXPECT_EQ(client.Read().status, 200);
    }
    if (row.count == 2) {
      stuck.Send("GET / HTTP/1.1\r\n");  // holds the drain, once read
      std::this_thread::sleep_for(milliseconds(300));
    }
    const Clock::time_point start = Clock::now();
    ::kill(::getpid(), row.signal);
    if (row.count == 2) {
      std::this_thread::sleep_for(milliseconds(300));
      // The first signal has begun the drain, but the unfinished header holds it open; the second
      // has to cut it short.
      EXPECT_FALSE(done);
      ::kill(::getpid(), row.signal);
    }
    serving.join();
    EXPECT_LT(Clock::now() - start, seconds(3));
    ASSERT_TRUE(result.ok()) << base::Message(result.status());
    EXPECT_EQ(*result, 0);
  }
}

TEST_F(ServerTest, WorkersWriteWholeAccessLines) {
  HttpServerOptions options = Loopback();
  options.quiet = false;
  options.limits.workers = 4;
  StartServer(options);
  constexpr int kClients = 8;
  constexpr int kRequests = 25;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value, since the loop changes it while earlier threads are
    // still running. The rest is shared by reference and outlives the threads, which are joined
    // below.
    clients.emplace_back([&, c] {
      Client client(port());
      for (int i = 0; i < kRequests; ++i) {
        client.Send("GET /client-" + std::to_string(c) + "/" + std::to_string(i) +
                    " HTTP/1.1\r\n\r\n");
        if (client.Read().status == 200) ++answered;
      }
    });
  }
  for (std::thread& thread : clients) thread.join();
  server_->Stop();
  server_->Wait();
  EXPECT_EQ(answered, kClients * kRequests);
  const std::string text = err_.Text();
  // One digit is enough for the client number while kClients stays at 10 or below.
  const std::regex line(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ GET /client-\\d/\\d+ 200 \\d+ms token=-");
  int lines = 0;
  // Starts after the listening line, which is the first in the output.
  for (size_t at = text.find('\n') + 1; at < text.size(); ++lines) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    // The whole line has to match, so two workers' lines mixed together fail here even if the
    // total count comes out right.
    EXPECT_TRUE(std::regex_match(text.substr(at, end - at), line)) << text.substr(at, end - at);
    at = end + 1;
  }
  EXPECT_EQ(lines, kClients * kRequests);
}

// With no descriptor left, accepting rests and tries again instead of
// spinning, and serves once descriptors are back.
TEST_F(ServerTest, AcceptingWithoutDescriptorsBacksOff) {
  StartServer(Loopback());
  // The client shares the process's descriptor limit with the server, so its socket must exist
  // before the limit is lowered.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free number. If that is 12, then 0 to 11 are taken, and a limit of 12
  // leaves no number that a new descriptor could use.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit none = saved;
  // Just the soft limit changes, so it can be raised again below without special rights.
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This can succeed although the server has no descriptor to accept with, because the kernel
  // completes the connection in the listen queue. The request sent next waits there as well.
  const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const std::string request = "GET /later HTTP/1.1\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(milliseconds(500));
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // Restored before the checks, so that a failed one does not leave later tests without
  // descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0);
  // User and system time of the whole process in microseconds; sleeping threads add nothing, while
  // a spinning accept loop would add nearly the full half second.
  auto cpu_us = [](const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
  };
  EXPECT_LT(cpu_us(after) - cpu_us(before), 100000L);  // far from half a second of spinning

  std::string received;
  char chunk[4096];
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The request asked for a close, so reading to the end of the stream collects exactly one
  // answer.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
    received.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(received.substr(0, 15), "HTTP/1.1 200 OK") << received;
  EXPECT_NE(received.find("GET /later "), std::string::npos) << received;
}

// A certificate for 127.0.0.1 made by the openssl command, and a key that
// is not its own.
class TlsTest : public ServerTest {
 protected:
  void SetUp() override {
    const std::optional<std::string> openssl = base::FindInPath("openssl", std::getenv("PATH"));
    // Skipping in SetUp also keeps the test body from running, so these tests need no check of
    // their own.
    if (!openssl) GTEST_SKIP() << "no openssl command";
    for (const std::string& name : {std::string("server"), std::string("other")}) {
      base::ProcessOptions make;
      // The certificate is self-signed, so a client can trust the file itself without an
      // authority. With -nodes the key is stored unencrypted and the server needs no passphrase.
      // The alternative names are what the client's host check is matched against.
      make.argv = {*openssl,
                   "req",
                   "-x509",
                   "-newkey",
                   "ec",
                   "-pkeyopt",
                   "ec_paramgen_curve:P-256",
                   "-nodes",
                   "-days",
                   "1",
                   "-subj",
                   "/CN=localhost",
                   "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost",
                   "-keyout",
                   dir_.Join(name + ".key"),
                   "-out",
                   dir_.Join(name + ".crt")};
      absl::StatusOr<base::ProcessResult> made = base::RunProcess(make);
      ASSERT_TRUE(made.ok() && made->exit_code == 0) << "openssl req failed";
    }
  }

  HttpServerOptions TlsOptions() {
    HttpServerOptions options = Loopback();
    options.tls_cert = dir_.Join("server.crt");
    options.tls_key = dir_.Join("server.key");
    return options;
  }

  TempDir dir_;
};

namespace asio = boost::asio;

TEST_F(TlsTest, RoundTrip) {
  StartServer(TlsOptions());
  EXPECT_EQ(err_.Text(),
            "jotline serve: listening on https://127.0.0.1:" + std::to_string(port()) + "/\n");
  asio::io_context io;
  asio::ssl::context trust(asio::ssl::context::tls_client);
  // The server's own certificate serves as the trust anchor, so the handshake succeeds against
  // this certificate and fails against one that does not chain to it.
  trust.load_verify_file(dir_.Join("server.crt"));
  trust.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, trust);
  stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port()});
  // Has to be set before the handshake, which is when the peer is checked. The connection was made
  // by address, but the name checked is "localhost", which the certificate also lists.
  stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
  stream.handshake(asio::ssl::stream_base::client);
  EXPECT_GE(SSL_version(stream.native_handle()), TLS1_2_VERSION);
  // The second request asks for a close, which is what ends the read loop below.
  const std::string requests =
      "POST /secure HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"
      "GET /again HTTP/1.1\r\nConnection: close\r\n\r\n";
  asio::write(stream, asio::buffer(requests));
  std::string received;
  boost::system::error_code ec;
  char chunk[4096];
  for (;;) {
    const size_t n = stream.read_some(asio::buffer(chunk), ec);
    // Appended before the error is looked at, so that bytes delivered together with the end of the
    // stream would not be lost. The end itself is reported as an error.
    received.append(chunk, n);
    if (ec) break;
  }
  EXPECT_NE(received.find("x-tls: yes\r\n"), std::string::npos) << received;
  EXPECT_NE(received.find("\r\n\r\nPOST /secure hi"), std::string::npos) << received;
  EXPECT_NE(received.find("\r\n\r\nGET /again "), std::string::npos) << received;
}

TEST_F(TlsTest, HandshakeAndHeaderAreBoundedByTheHeaderTimeout) {
  HttpServerOptions options = TlsOptions();
  options.limits.header_timeout = seconds(1);
  StartServer(options);
  // Sends no TLS bytes at all, so the server's limit has to cover the handshake as well as the
  // header.
  Client silent(port());  // never says hello

  asio::io_context io;
  asio::ssl::context trust(asio::ssl::context::tls_client);
  trust.load_verify_file(dir_.Join("server.crt"));
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, trust);
  stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port()});
  stream.handshake(asio::ssl::stream_base::client);
  // The blank line is missing, so the handshake succeeds and the timeout strikes during the
  // header, where an answer can still be sent over TLS.
  asio::write(stream, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  std::string received;
  boost::system::error_code ec;
  char chunk[4096];
  for (;;) {
    const size_t n = stream.read_some(asio::buffer(chunk), ec);
    received.append(chunk, n);
    if (ec) break;
  }
  EXPECT_EQ(received.substr(0, 30), "HTTP/1.1 408 Request Timeout\r\n") << received;
  EXPECT_NE(received.find("\r\n\r\nrequest timeout\n"), std::string::npos) << received;
  // Without a handshake there is no channel for an answer, so this connection must end without a
  // byte.
  EXPECT_TRUE(ClosesSilently(silent));
}

TEST_F(TlsTest, OldProtocolsAndPlainTextAreRefused) {
  StartServer(TlsOptions());
  asio::io_context io;
  asio::ssl::context old(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(old.native_handle(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(old.native_handle(), TLS1_1_VERSION);
  // Newer OpenSSL releases refuse these old versions at their default security level. Level 0
  // makes the client willing, so that the refusal comes from the server.
  SSL_CTX_set_security_level(old.native_handle(), 0);
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, old);
  stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port()});
  boost::system::error_code ec;
  stream.handshake(asio::ssl::stream_base::client, ec);
  EXPECT_TRUE(ec);

  // Plain HTTP to a TLS port gets no answer in plain text.
  Client plain(port());
  plain.Send("GET / HTTP/1.1\r\n\r\n");
  // A TLS alert may still arrive, but it does not form an HTTP header, so Read reports status 0.
  EXPECT_EQ(plain.Read().status, 0);
}

TEST_F(TlsTest, BadFilesFailStartUp) {
  // The text holds a marker that is searched for in the messages, to show that a file's contents
  // are not quoted.
  jot::testing::WriteFile(dir_.Join("garbage.key"), "not a key: garbage-bytes-xyz\n");
  struct Row {
    std::string cert;
    std::string key;
    std::string message;
  };
  const std::string d = dir_.path() + "/";
  const Row rows[] = {
      {d + "missing.crt", d + "server.key",
       "read TLS certificate " + d + "missing.crt: no such file or directory"},
      {d + "server.crt", d + "missing.key",
       "read TLS key " + d + "missing.key: no such file or directory"},
      {d + "garbage.key", d + "server.key", "TLS certificate " + d + "garbage.key: no start line"},
      {d + "server.crt", d + "garbage.key", "TLS key " + d + "garbage.key: "},
      {d + "server.crt", d + "other.key",
       "TLS key " + d + "other.key: does not match the certificate " + d + "server.crt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cert + " " + row.key);
    HttpServerOptions options = Loopback();
    options.tls_cert = row.cert;
    options.tls_key = row.key;
    absl::StatusOr<std::unique_ptr<HttpServer>> server =
        HttpServer::Start(options, EchoFactory(), err_);
    ASSERT_FALSE(server.ok());
    const std::string message(base::Message(server.status()));
    // Compared as a prefix, because the garbage key row leaves out the reason after the colon and
    // accepts whatever follows.
    EXPECT_EQ(message.substr(0, row.message.size()), row.message);
    EXPECT_EQ(message.find("garbage-bytes"), std::string::npos);
    EXPECT_EQ(message.find("PRIVATE KEY"), std::string::npos);
  }
  // A failed start must not announce that it is listening.
  EXPECT_EQ(err_.Text(), "");
}

}  // namespace
}  // namespace jot::http
