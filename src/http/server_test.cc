#include "http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/strings/numbers.h"
#include "base/status.h"
#include "base/stream.h"

namespace jot::http {
namespace {

using std::chrono::seconds;

// An output several workers may write to while the test reads it.
class SharedOutput : public base::Output {
 public:
  absl::Status Write(std::string_view data) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    text_.append(data);
    return absl::OkStatus();
  }
  std::string Text() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Answers "METHOD TARGET BODY"; `/slow` sleeps first and `/token` names a
// token for the access line.
class EchoHandler : public RequestHandler {
 public:
  HttpResponse Handle(const HttpRequest& request) override {
    if (request.target.rfind("/slow", 0) == 0) std::this_thread::sleep_for(seconds(1));
    HttpResponse response;
    response.headers.push_back({"content-type", "text/plain"});
    response.headers.push_back({"x-tls", request.tls ? "yes" : "no"});
    response.body = request.method + " " + request.target + " " + request.body;
    if (request.target == "/token") response.token_name = "ci";
    return response;
  }
};

HandlerFactory EchoFactory() {
  return []() -> absl::StatusOr<std::unique_ptr<RequestHandler>> {
    return std::make_unique<EchoHandler>();
  };
}

HttpServerOptions Loopback() {
  HttpServerOptions options;
  options.port = 0;
  options.limits.workers = 2;
  options.quiet = true;
  return options;
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A client socket on 127.0.0.1 that reads with a deadline.
class Client {
 public:
  explicit Client(uint16_t port, seconds read_timeout = seconds(5)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // The next whole response; status 0 when the connection ends first.
  Response Read() {
    Response response;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return response;
    }
    const std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12 || !absl::SimpleAtoi(status_line.substr(9, 3), &response.status)) {
      return Response{};
    }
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
    if (response.status < 200) return response;  // an interim answer has no body
    if (!absl::SimpleAtoi(response.headers["content-length"], &length)) return Response{};
    while (pending_.size() < length) {
      if (!Fill()) return Response{};
    }
    response.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return response;
  }

  // True when the server closes the connection (reads end) with nothing
  // more sent.
  bool ClosedByServer() {
    char byte;
    return pending_.empty() && ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  bool Fill() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

std::unique_ptr<HttpServer> MustStart(const HttpServerOptions& options, base::Output& err) {
  absl::StatusOr<std::unique_ptr<HttpServer>> server =
      HttpServer::Start(options, EchoFactory(), err);
  EXPECT_TRUE(server.ok()) << base::Message(server.status());
  return server.ok() ? *std::move(server) : nullptr;
}

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(const HttpServerOptions& options) {
    server_ = MustStart(options, err_);
    ASSERT_NE(server_, nullptr);
  }
  uint16_t port() const { return server_->port(); }

  SharedOutput err_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(ServerTest, RawRequests) {
  HttpServerOptions options = Loopback();
  options.limits.max_header_bytes = 1024;
  options.limits.max_body_bytes = 64;
  StartServer(options);
  struct Row {
    std::string name;
    std::string request;
    int status;
    std::string body;  // checked when not empty
    bool closes;
  };
  const std::string big_header = "X-Big: " + std::string(2000, 'a') + "\r\n";
  const Row rows[] = {
      {"get", "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", 200, "GET /a?b=c ", false},
      {"post with length", "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 200,
       "POST /p hello", false},
      {"chunked body",
       "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0"
       "\r\n\r\n",
       200, "POST /p abcde", false},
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
    Client client(port());
    ASSERT_TRUE(client.connected());
    client.Send(row.request);
    Response response = client.Read();
    EXPECT_EQ(response.status, row.status);
    if (!row.body.empty()) {
      EXPECT_EQ(response.body, row.body);
    }
    EXPECT_EQ(response.headers.count("date"), 1u);
    if (row.status != 200) {
      EXPECT_EQ(response.headers["content-type"], "text/plain; charset=utf-8");
    }
    if (row.closes) {
      EXPECT_TRUE(client.ClosedByServer());
    } else {
      // Still open: a second request on the same connection is answered.
      client.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(client.Read().body, "GET /again ");
    }
  }
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  StartServer(Loopback());
  Client client(port());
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
  for (int i = 0; i < 20; ++i) {
    const std::string body = std::to_string(i);
    client.Send("POST /n HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body);
    const Response response = client.Read();
    ASSERT_EQ(response.status, 200) << i;
    EXPECT_EQ(response.body, "POST /n " + body);
    EXPECT_EQ(response.headers.count("connection"), 0u);
  }
}

TEST_F(ServerTest, ExpectContinueSendsTheInterimAnswer) {
  StartServer(Loopback());
  Client client(port());
  client.Send("POST /e HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.Read().status, 100);
  client.Send("data");
  EXPECT_EQ(client.Read().body, "POST /e data");
}

}  // namespace
}  // namespace jot::http
