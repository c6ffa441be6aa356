// `jotline serve` on a PostgreSQL journal whose server stops and comes
// back: /healthz says unavailable (and nothing more) while it is down, the
// calls meanwhile fail without taking the HTTP server down, and once the
// database is back the same server answers and stores again.
#include <thread>

#include "serve/serve_harness.h"

namespace jot::testing {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

using ServeOutageTest = OwnServerTest;

// GET /healthz on a connection of its own; status 0 without an answer.
HttpAnswer Health(int port) {
  HttpConnection connection(port);
  std::optional<HttpAnswer> answer =
      connection.RoundTrip(RequestBytes("GET", "/healthz", port, {}), std::chrono::seconds(20));
  return answer.value_or(HttpAnswer{});
}

TEST_F(ServeOutageTest, HealthFollowsTheDatabaseAndCallsResumeAfterIt) {
  const std::string db = cluster_.Uri();
  const std::vector<std::string> env = ChildEnvironment(tmp() + "/home", db);
  const std::string token = AddToken("ci", "write", db, env, cwd());
  ServeProcess server({"--db", db}, env, cwd(), tmp() + "/serve.log");
  ASSERT_GT(server.port(), 0);
  const int port = server.port();
  HttpConnection caller(port);
  auto add = [&](const std::string& key) {
    std::optional<HttpAnswer> answer = caller.RoundTrip(
        McpRequest(port, token, KeyedAddMessage(1, key)), std::chrono::seconds(30));
    if (!answer) caller = HttpConnection(port);
    return answer.value_or(HttpAnswer{});
  };
  const HttpAnswer healthy = Health(port);
  EXPECT_EQ(healthy.status, 200) << healthy;
  EXPECT_EQ(healthy.body, R"({"status":"ok"})");
  ASSERT_TRUE(ToolSucceeded(add("before").body));

  ASSERT_TRUE(cluster_.StopServer(StopMode::kImmediate).ok());
  const HttpAnswer down = Health(port);
  EXPECT_EQ(down.status, 503) << down;
  EXPECT_EQ(down.body, R"({"status":"unavailable"})");
  const HttpAnswer failed = add("during");
  EXPECT_FALSE(ToolSucceeded(failed.body)) << failed;
  // Nothing of the server's connection string reaches the caller.
  EXPECT_EQ(failed.body.find(cluster_.directory()), std::string::npos) << failed;

  ASSERT_TRUE(cluster_.StartServer().ok());
  HttpAnswer back;
  for (const auto until = SteadyClock::now() + std::chrono::seconds(20);
       SteadyClock::now() < until && back.status != 200;) {
    back = Health(port);
    if (back.status != 200) std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(back.status, 200) << back;
  const HttpAnswer after = add("after");
  EXPECT_TRUE(ToolSucceeded(after.body)) << after;
  EXPECT_EQ(server.Terminate(), 0);
}

}  // namespace
}  // namespace jot::testing
