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

}  // namespace
}  // namespace jot::testing
