// `jotline serve` against clients that break the rules of HTTP: each row of
// the table is a raw byte sequence and the answer it must get (or the
// close), and after every row the server still answers an ordinary call on
// another connection. Slow clients hold sockets, never the other callers,
// and are cut within the header timeout; past --max-connections a
// connection gets 503.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "serve/serve_harness.h"

namespace jot::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";

class HostileTest : public ServeTest {
 protected:
  void SetUp() override {
    token_ = Token(db(), "ci", "write");
    server_ = Serve(db(), {});
    ASSERT_GT(server_->port(), 0);
  }

  int port() const { return server_->port(); }

  // An ordinary call on a connection of its own must be answered.
  void ExpectStillServing(const std::string& after) {
    HttpConnection probe(port());
    const std::optional<HttpAnswer> answer = probe.RoundTrip(McpRequest(port(), token_, kPing));
    ASSERT_TRUE(answer.has_value()) << "no answer after " << after << "\n" << server_->Log();
    EXPECT_EQ(answer->status, 200) << "after " << after << "\n" << *answer;
  }

  std::string token_;
  std::unique_ptr<ServeProcess> server_;
};

// What a row must get: one of `statuses`, or (kClosed alone) the connection
// closed with no answer. `then_closed`: the server closes after answering.
constexpr int kClosed = 0;
struct HostileRow {
  HostileRow(std::string row_name, std::string row_bytes, std::set<int> row_statuses,
             bool closes = false, std::string holds = "")
      : name(std::move(row_name)),
        bytes(std::move(row_bytes)),
        statuses(std::move(row_statuses)),
        then_closed(closes),
        body_holds(std::move(holds)) {}
  std::string name;
  std::string bytes;
  std::set<int> statuses;
  bool then_closed;
  std::string body_holds;  // the answer's body must hold this text
};

TEST_F(HostileTest, EveryBrokenRequestGetsItsAnswerAndTheServerGoesOn) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port());
  const std::string auth = "Authorization: Bearer " + token_;
  const std::string json = "Content-Type: application/json";
  const std::string ping(kPing);
  const std::vector<HostileRow> rows = {
      {"garbage request line", "GARBAGE\r\n\r\n", {400}, true},
      {"method alone", "GET\r\n\r\n", {400}, true},
      {"HTTP/9.9", "GET / HTTP/9.9\r\n" + host + "\r\n\r\n", {505}, true},
      {"NUL in the target", std::string("GET /mc\0p HTTP/1.1\r\n", 20) + host + "\r\n\r\n", {400}},
      {"two Host headers",
       RequestBytes("POST", "/mcp", port(), {host, host, json, auth}, ping),
       {400}},
      {"two Authorization headers",
       RequestBytes("POST", "/mcp", port(), {json, auth, auth}, ping),
       {400}},
      {"two Content-Type headers",
       RequestBytes("POST", "/mcp", port(), {json, json, auth}, ping),
       {400}},
      {"two Origin headers",
       RequestBytes(
           "POST", "/mcp", port(),
           {json, auth, "Origin: http://" + host.substr(6), "Origin: http://" + host.substr(6)},
           ping),
       {400}},
      {"two Cookie headers",
       RequestBytes("POST", "/mcp", port(), {json, auth, "Cookie: a=1", "Cookie: b=2"}, ping),
       {400}},
      {"a header of 64 KiB",
       RequestBytes("POST", "/mcp", port(), {json, auth, "X-Filler: " + std::string(64 << 10, 'a')},
                    ping),
       {431},
       true},
      {"the target not UTF-8",
       "GET /\xff\xfe HTTP/1.1\r\n" + host + "\r\n" + auth + "\r\n\r\n",
       {400, 404}},
      {"a Content-Type not UTF-8",
       RequestBytes("POST", "/mcp", port(), {"Content-Type: application/json\xff", auth}, ping),
       {415}},
      {"an unrelated header not UTF-8",
       RequestBytes("POST", "/mcp", port(), {json, auth, "X-Note: caf\xe9"}, ping),
       {200}},
      {"a body not UTF-8",
       RequestBytes("POST", "/mcp", port(), {json, auth},
                    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}"),
       {400},
       false,
       "-32700"},
      {"a body that is no JSON", McpRequest(port(), token_, "{not json"), {400}, false, "-32700"},
      {"text/plain body",
       RequestBytes("POST", "/mcp", port(), {"Content-Type: text/plain", auth}, ping),
       {415}},
      {"Accept naming only HTML",
       RequestBytes("POST", "/mcp", port(), {json, auth, "Accept: text/html"}, ping),
       {406}},
      {"a transfer coding other than chunked",
       "POST /mcp HTTP/1.1\r\n" + host + "\r\n" + json + "\r\n" + auth +
           "\r\nTransfer-Encoding: gzip, chunked\r\n\r\n28\r\n" + std::string(kPing) +
           "\r\n0\r\n\r\n",
       {501},
       true},
      {"GET /mcp", RequestBytes("GET", "/mcp", port(), {auth}), {405}},
      {"DELETE /mcp", RequestBytes("DELETE", "/mcp", port(), {auth}), {405}},
      {"an unknown path", RequestBytes("GET", "/etc/passwd", port(), {auth}), {404}},
      {"a path climbing out", RequestBytes("GET", "/../../etc/passwd", port(), {auth}), {400, 404}},
  };
  for (const HostileRow& row : rows) {
    SCOPED_TRACE(row.name);
    HttpConnection connection(port());
    ASSERT_TRUE(connection.connected());
    connection.Send(row.bytes);
    const std::optional<HttpAnswer> answer = connection.Read(seconds(15));
    if (row.statuses == std::set<int>{kClosed}) {
      EXPECT_FALSE(answer.has_value()) << *answer;
    } else if (!answer.has_value()) {
      ADD_FAILURE() << "no answer";
    } else {
      EXPECT_TRUE(row.statuses.count(answer->status) == 1) << *answer;
      EXPECT_NE(answer->body.find(row.body_holds), std::string::npos) << *answer;
      if (row.then_closed) {
        EXPECT_TRUE(connection.ClosedWithin(seconds(5)));
      }
      if (answer->status == 405) {
        EXPECT_EQ(answer->Header("allow"), "POST") << *answer;
      }
    }
    ExpectStillServing(row.name);
  }
}

// A body announced far over the limit is refused from its header: the
// server answers 413 long before the body could have been read, and a
// chunked body that never ends is cut once past the limit.
TEST_F(HostileTest, BodiesOverTheLimitAreRefusedWithoutBeingRead) {
  {
    HttpConnection connection(port());
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                             "\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
                             token_ + "\r\nContent-Length: 104857600\r\n\r\n";
    ASSERT_TRUE(connection.Send(head + std::string(64 << 10, ' ')));
    const std::optional<HttpAnswer> answer = connection.Read(seconds(10));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 413) << *answer;
  }
  ExpectStillServing("100 MiB announced");
  {
    HttpConnection connection(port());
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                             "\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
                             token_ + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_TRUE(connection.Send(head));
    // Chunks of 64 KiB for as long as the server takes them (at most 4 MiB),
    // read beside the writer so that the answer is seen before any reset.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
      for (int i = 0; i < 64 && !stop; ++i) {
        if (!connection.Send(chunk)) break;
      }
    });
    const std::optional<HttpAnswer> answer = connection.Read(seconds(20));
    stop = true;
    ::shutdown(connection.fd(), SHUT_WR);
    writer.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 413) << *answer;
  }
  ExpectStillServing("endless chunked body");
}

TEST_F(HostileTest, ConnectionsFollowTheirVersionAndPipelinedAnswersKeepTheirOrder) {
  const std::string ping(kPing);
  // HTTP/1.0 without keep-alive: answered, then closed.
  {
    HttpConnection connection(port());
    std::string bytes = McpRequest(port(), token_, ping);
    bytes.replace(bytes.find("HTTP/1.1"), 8, "HTTP/1.0");
    const std::optional<HttpAnswer> answer = connection.RoundTrip(bytes);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200) << *answer;
    EXPECT_TRUE(connection.ClosedWithin(seconds(5)));
  }
  // HTTP/1.0 with keep-alive: a second request on the same connection.
  {
    HttpConnection connection(port());
    std::string bytes = McpRequest(port(), token_, ping, {"Connection: keep-alive"});
    bytes.replace(bytes.find("HTTP/1.1"), 8, "HTTP/1.0");
    for (int round = 0; round < 2; ++round) {
      const std::optional<HttpAnswer> answer = connection.RoundTrip(bytes);
      ASSERT_TRUE(answer.has_value()) << "round " << round;
      EXPECT_EQ(answer->status, 200) << *answer;
    }
  }
  // Two requests in one write: two answers, in order.
  {
    HttpConnection connection(port());
    ASSERT_TRUE(connection.Send(
        McpRequest(port(), token_, R"({"jsonrpc":"2.0","id":"first","method":"ping"})") +
        McpRequest(port(), token_, ToolCallMessage(2, "list_entries", "{}"))));
    const std::optional<HttpAnswer> first = connection.Read();
    const std::optional<HttpAnswer> second = connection.Read();
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(first->body.find(R"("id":"first")"), std::string::npos) << *first;
    EXPECT_NE(second->body.find(R"("id":2)"), std::string::npos) << *second;
  }
  // A session ID is ignored: served, and none sent back.
  {
    HttpConnection connection(port());
    const std::optional<HttpAnswer> answer =
        connection.RoundTrip(McpRequest(port(), token_, ping, {"Mcp-Session-Id: abc123"}));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200) << *answer;
    EXPECT_TRUE(answer->Values("mcp-session-id").empty()) << *answer;
  }
}

// Forty clients each sending a request a byte a second, and one stalling
// its chunked body: ordinary calls meanwhile are all answered, the slow
// headers are cut within the header timeout and the stalled body within
// the body timeout (each with some slack for a loaded machine).
TEST_F(HostileTest, SlowClientsAreCutAndHoldUpNobody) {
  constexpr int kSlow = 40;
  const std::string slow_request = McpRequest(port(), token_, kPing);
  std::vector<HttpConnection> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(port());
    ASSERT_TRUE(slow.back().connected());
  }
  HttpConnection stalled(port());
  ASSERT_TRUE(stalled.Send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                           "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token_ +
                           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"jso\r\n"));
  const auto started = SteadyClock::now();

  std::atomic<int> answered{0};
  std::thread caller([&] {
    HttpConnection connection(port());
    for (int i = 0; i < 20; ++i) {
      const std::optional<HttpAnswer> answer = connection.RoundTrip(
          McpRequest(port(), token_, KeyedAddMessage(i, "busy-" + std::to_string(i))), seconds(5));
      if (answer && answer->status == 200 && ToolSucceeded(answer->body)) ++answered;
      std::this_thread::sleep_for(milliseconds(200));
    }
  });

  std::vector<std::optional<SteadyClock::duration>> cut(kSlow);
  size_t sent = 0;
  while (SteadyClock::now() - started < seconds(25)) {
    for (int i = 0; i < kSlow; ++i) {
      if (cut[i]) continue;
      if (sent < slow_request.size()) (void)slow[i].Send(slow_request.substr(sent, 1));
      pollfd p{slow[i].fd(), POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) cut[i] = SteadyClock::now() - started;
    }
    ++sent;
    if (std::all_of(cut.begin(), cut.end(), [](const auto& c) { return c.has_value(); })) break;
    std::this_thread::sleep_for(seconds(1));
  }
  caller.join();
  EXPECT_EQ(answered, 20) << server_->Log();
  for (int i = 0; i < kSlow; ++i) {
    ASSERT_TRUE(cut[i].has_value()) << "slow client " << i << " was never cut";
    EXPECT_LT(*cut[i], seconds(20)) << "slow client " << i;
    EXPECT_GE(*cut[i], seconds(5)) << "slow client " << i << " cut before its header timeout";
    const std::optional<HttpAnswer> answer = slow[i].Read(seconds(1));
    if (answer) {
      EXPECT_EQ(answer->status, 408) << *answer;
    }
  }
  // The body timeout (30 s) runs from the end of the stalled header.
  const auto stall_left =
      std::max<SteadyClock::duration>(seconds(45) - (SteadyClock::now() - started), seconds(1));
  const std::optional<HttpAnswer> stall =
      stalled.Read(std::chrono::duration_cast<milliseconds>(stall_left));
  if (stall) {
    EXPECT_EQ(stall->status, 408) << *stall;
  } else {
    EXPECT_TRUE(stalled.ClosedWithin(seconds(1))) << "the stalled body was never cut";
  }
  ExpectStillServing("slow clients");
}

TEST_F(HostileTest, PastTheConnectionLimitAConnectionGets503) {
  server_.reset();
  std::unique_ptr<ServeProcess> server = Serve(db(), {"--max-connections", "8"});
  ASSERT_GT(server->port(), 0);
  const int limited = server->port();
  std::vector<HttpConnection> held;
  for (int i = 0; i < 8; ++i) {
    held.emplace_back(limited);
    // Each is answered once, so the server has surely taken it in.
    const std::optional<HttpAnswer> answer =
        held.back().RoundTrip(McpRequest(limited, token_, kPing));
    ASSERT_TRUE(answer.has_value()) << "connection " << i;
    ASSERT_EQ(answer->status, 200) << *answer;
  }
  HttpConnection extra(limited);
  const std::optional<HttpAnswer> refused =
      extra.RoundTrip(McpRequest(limited, token_, kPing), seconds(10));
  if (refused) {
    EXPECT_EQ(refused->status, 503) << *refused;
  } else {
    ADD_FAILURE() << "the ninth connection got no 503";
  }
  EXPECT_TRUE(extra.ClosedWithin(seconds(5)));
  // Once one of the eight goes, a new connection is served again.
  held.pop_back();
  std::optional<HttpAnswer> again;
  for (int attempt = 0; attempt < 50 && !(again && again->status == 200); ++attempt) {
    std::this_thread::sleep_for(milliseconds(100));
    HttpConnection next(limited);
    again = next.RoundTrip(McpRequest(limited, token_, kPing), seconds(5));
  }
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 200) << *again;
}

}  // namespace
}  // namespace jot::testing
