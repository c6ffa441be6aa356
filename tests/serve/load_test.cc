// `jotline serve` on a file journal under many concurrent clients, killed
// and restarted under them, and stopped by SIGTERM under them: every add it
// acknowledged is stored exactly once, whatever happened to the process.
#include <thread>

#include "serve/serve_harness.h"
#include "serve/serve_load.h"

namespace jot::testing {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

using ServeLoadTest = ServeTest;

TEST_F(ServeLoadTest, SixtyFourClientsAddEachKeyOnce) {
  LoadOptions options;
  options.token = Token(db(), "load", "write");
  std::unique_ptr<ServeProcess> server = Serve(db(), {"--quiet"});
  ASSERT_GT(server->port(), 0);
  const std::atomic<int> port{server->port()};
  const LoadOutcome outcome = RunAddLoad(options, port);
  EXPECT_EQ(outcome.failures, 0) << ::testing::PrintToString(outcome.failure_samples);
  EXPECT_EQ(outcome.acknowledged.size(), 64u * 200u);
  RecordProperty("peak_rss_kib", std::to_string(server->PeakRssKib()));
  EXPECT_EQ(server->Terminate(), 0);
  const std::map<std::string, Row> stored = ReadEntries(db());
  EXPECT_EQ(stored.size(), 64u * 200u);
  ExpectEachAddOnce(stored, outcome.acknowledged);
}

// Killed twice mid-load and started again on the same journal (each time on
// a new port, which the clients follow); the clients send every add they
// saw no answer to again, with its key.
TEST_F(ServeLoadTest, KilledMidLoadEveryAcknowledgedAddIsStoredOnce) {
  LoadOptions options;
  options.clients = 16;
  options.adds_each = 150;
  options.token = Token(db(), "load", "write");
  options.on_failure = OnFailure::kRetrySameKey;
  std::unique_ptr<ServeProcess> server = Serve(db(), {"--quiet"});
  ASSERT_GT(server->port(), 0);
  std::atomic<int> port{server->port()};
  std::atomic<int> acked{0};
  LoadOutcome outcome;
  std::thread load([&] { outcome = RunAddLoad(options, port, &acked); });
  for (const int kill_at : {400, 1200}) {
    const auto waited = SteadyClock::now();
    while (acked < kill_at && SteadyClock::now() - waited < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_LT(acked.load(), 16 * 150) << "the kill came after the load";
    server->Kill();
    std::this_thread::sleep_for(milliseconds(300));
    server = Serve(db(), {"--quiet"});
    if (server->port() > 0) port = server->port();
  }
  load.join();
  EXPECT_TRUE(outcome.unanswered.empty())
      << outcome.unanswered.size() << " adds never acknowledged";
  EXPECT_EQ(outcome.acknowledged.size(), 16u * 150u);
  RecordProperty("failed_calls", std::to_string(outcome.failures));
  server->Kill();
  const std::map<std::string, Row> stored = ReadEntries(db());
  EXPECT_EQ(stored.size(), outcome.acknowledged.size());
  ExpectEachAddOnce(stored, outcome.acknowledged);
}

// SIGTERM under load: the server drains and exits 0, and every add it
// answered is stored, none twice.
TEST_F(ServeLoadTest, TerminatedMidLoadExitsCleanlyWithEveryAnsweredAddStored) {
  LoadOptions options;
  options.clients = 16;
  options.adds_each = 5000;
  options.token = Token(db(), "load", "write");
  std::unique_ptr<ServeProcess> server = Serve(db(), {});
  ASSERT_GT(server->port(), 0);
  const std::atomic<int> port{server->port()};
  std::atomic<int> acked{0};
  LoadOutcome outcome;
  std::thread load([&] { outcome = RunAddLoad(options, port, &acked); });
  const auto waited = SteadyClock::now();
  while (acked < 500 && SteadyClock::now() - waited < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(server->Terminate(), 0) << server->Log().substr(0, 4000);
  load.join();
  EXPECT_GE(outcome.acknowledged.size(), 500u);
  const std::map<std::string, Row> stored = ReadEntries(db());
  ExpectEachAddOnce(stored, outcome.acknowledged);
  // Nothing but what was sent: each stored key was acknowledged or in doubt.
  for (const auto& [id, row] : stored) {
    if (row.event_key && outcome.acknowledged.count(*row.event_key) == 0) {
      EXPECT_EQ(outcome.unanswered.count(*row.event_key), 1u) << *row.event_key;
    }
  }
}

// SIGTERM with a kept-alive connection waiting for its next request and
// one whose request header is half sent: the waiting one is closed at once,
// the half-sent one is answered 408 or closed, and the server exits 0
// within the drain time (10 s) and some slack.
TEST_F(ServeLoadTest, TerminatedWithIdleAndHalfSentConnectionsExitsWithinTheDrain) {
  const std::string token = Token(db(), "ci", "write");
  std::unique_ptr<ServeProcess> server = Serve(db(), {});
  ASSERT_GT(server->port(), 0);
  const std::string ping =
      McpRequest(server->port(), token, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  HttpConnection idle(server->port());
  ASSERT_TRUE(idle.RoundTrip(ping).has_value());
  HttpConnection half(server->port());
  ASSERT_TRUE(half.Send(ping.substr(0, 30)));
  std::this_thread::sleep_for(milliseconds(200));
  const auto terminated = SteadyClock::now();
  std::atomic<int> status{-3};
  std::thread stopper([&] { status = server->Terminate(std::chrono::seconds(20)); });
  EXPECT_TRUE(idle.ClosedWithin(std::chrono::seconds(2))) << "the idle connection stayed open";
  stopper.join();
  EXPECT_EQ(status, 0);
  EXPECT_LT(SteadyClock::now() - terminated, std::chrono::seconds(13));
  const std::optional<HttpAnswer> cut = half.Read(std::chrono::seconds(1));
  if (cut) {
    EXPECT_EQ(cut->status, 408) << *cut;
  }
}

}  // namespace
}  // namespace jot::testing
