// `jotline serve` on a PostgreSQL journal (a schema of the test's own on
// the run's shared test server) under many concurrent clients, and killed
// and restarted under them: each acknowledged add stored exactly once.
#include <thread>

#include "serve/serve_harness.h"
#include "serve/serve_load.h"

namespace jot::testing {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Servers and tokens use the same journal, uri(), and each Serve call numbers its log file, so a
// server started after a kill writes serve-1.log beside the first one's serve-0.log.
class ServeServerLoadTest : public ServerJournalTest {
 protected:
  std::unique_ptr<ServeProcess> Serve() {
    return std::make_unique<ServeProcess>(std::vector<std::string>{"--db", uri(), "--quiet"},
                                          ChildEnvironment(tmp() + "/home", uri()), cwd(),
                                          tmp() + "/serve-" + std::to_string(logs_++) + ".log");
  }
  std::string Token() {
    return AddToken("load", "write", uri(), ChildEnvironment(tmp() + "/home", uri()), cwd());
  }

 private:
  int logs_ = 0;
};

TEST_F(ServeServerLoadTest, SixtyFourClientsAddEachKeyOnce) {
  LoadOptions options;
  options.token = Token();
  std::unique_ptr<ServeProcess> server = Serve();
  ASSERT_GT(server->port(), 0);
  const std::atomic<int> port{server->port()};
  const LoadOutcome outcome = RunAddLoad(options, port);
  // The default options stop a client at its first failure, so one failed call also leaves the
  // acknowledged total below 12800.
  EXPECT_EQ(outcome.failures, 0) << ::testing::PrintToString(outcome.failure_samples);
  EXPECT_EQ(outcome.acknowledged.size(), 64u * 200u);
  EXPECT_EQ(server->Terminate(), 0);
  const std::map<std::string, Row> stored = ServerEntries();
  EXPECT_EQ(stored.size(), 64u * 200u);
  ExpectEachAddOnce(stored, outcome.acknowledged);
}

TEST_F(ServeServerLoadTest, KilledMidLoadEveryAcknowledgedAddIsStoredOnce) {
  LoadOptions options;
  options.clients = 16;
  options.adds_each = 150;
  options.token = Token();
  options.on_failure = OnFailure::kRetrySameKey;
  std::unique_ptr<ServeProcess> server = Serve();
  ASSERT_GT(server->port(), 0);
  std::atomic<int> port{server->port()};
  std::atomic<int> acked{0};
  LoadOutcome outcome;
  // The thread writes outcome, so nothing may read it before the join below.
  std::thread load([&] { outcome = RunAddLoad(options, port, &acked); });
  const auto waited = SteadyClock::now();
  // 600 of 2400 adds puts the kill a quarter of the way in; the 20 seconds end the wait if the
  // acknowledgements stall.
  while (acked < 600 && SteadyClock::now() - waited < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_LT(acked.load(), 16 * 150) << "the kill came after the load";
  server->Kill();
  std::this_thread::sleep_for(milliseconds(300));
  server = Serve();
  // Until this store the clients keep failing against the old port and retrying with 20 ms pauses;
  // a failed restart leaves that port in place instead of 0.
  if (server->port() > 0) port = server->port();
  load.join();
  EXPECT_TRUE(outcome.unanswered.empty())
      << outcome.unanswered.size() << " adds never acknowledged";
  EXPECT_EQ(outcome.acknowledged.size(), 16u * 150u);
  server->Kill();
  const std::map<std::string, Row> stored = ServerEntries();
  // With every key acknowledged, an add stored before the kill but not answered then has been
  // answered as existing since, so the two counts must match.
  EXPECT_EQ(stored.size(), outcome.acknowledged.size());
  ExpectEachAddOnce(stored, outcome.acknowledged);
}

}  // namespace
}  // namespace jot::testing
