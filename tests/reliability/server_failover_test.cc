// Writers adding through a multi-host URI while the primary of a formation
// with a synchronous secondary dies or hangs: each writer retries a failed
// add with the same event key until it succeeds, as a caller of the program
// would. Afterwards the new primary must hold every acknowledged add, under
// the ID that was printed, and no key more than once: a commit that the
// program reported had reached the secondary before it returned.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/status.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"
#include "support/pg_cluster.h"
#include "support/pg_failover.h"

namespace jot::testing {
namespace {

using std::chrono::milliseconds;

constexpr int kWriters = 4;
// How long one add is retried before the writer gives up on it; far beyond
// any failover here, so that giving up is a failure of the test.
constexpr auto kRetryBound = std::chrono::seconds(60);
// Adds each writer must have acknowledged after the failover.
constexpr int kAddsAfterFailover = 8;

struct Fault {
  const char* name;
  // Causes the fault; returns the node it hit.
  std::function<absl::StatusOr<std::string>(PgFailover&)> cause;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

// What one writer saw.
struct WriterLog {
  std::map<std::string, std::string> acknowledged;  // key -> printed ID
  std::vector<std::string> retried;                 // keys that failed at least once
  std::vector<std::string> given_up;
  // The first failed try and the first success after it.
  std::optional<Clock::time_point> first_failure, first_success_after;
  // The longest wait from one acknowledgement to the next: the outage this
  // writer saw, also when its adds hung rather than failed.
  std::optional<Clock::time_point> last_success;
  std::chrono::milliseconds longest_gap{0};
};

class ServerFailoverTest : public ReliabilityTest, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    const absl::Status started = formation_.Start();
    ASSERT_TRUE(started.ok()) << "no formation: " << base::Message(started);
    RecordProperty("formation_start_ms", static_cast<int>(formation_.start_time().count()));
    SetEnv("JOTLINE_DB", formation_.Uri());
  }

  static std::string Input(const std::string& key) {
    return absl::StrFormat(R"({"kind":"deployment","summary":"failover %s","tags":["failover"],)"
                           R"("occurred_at":"2026-11-02T08:15:00Z","event_key":"%s"})",
                           key, key);
  }

  PgFailover formation_;
};

TEST_P(ServerFailoverTest, EveryAcknowledgedAddIsStoredOnce) {
  ExpectOk(Jot({"add", "--no-project"}, Input("warm-up")));

  std::atomic<bool> failed_over{false};
  std::atomic<bool> stop{false};
  std::vector<WriterLog> logs(kWriters);
  std::vector<std::thread> writers;
  std::mutex mu;
  std::vector<std::string> unexpected;  // replies that are neither a status nor a clean error
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      WriterLog& log = logs[w];
      int after = 0;
      for (int i = 0; !stop && after < kAddsAfterFailover; ++i) {
        const std::string key = absl::StrFormat("w%d-%d", w, i);
        const auto deadline = Clock::now() + kRetryBound;
        bool retried = false;
        while (true) {
          const CommandResult r = Jot({"add", "--no-project"}, Input(key));
          const StatusReply reply = r.status == 0 ? ParseStatus(r.out) : StatusReply{};
          if (!reply.id.empty()) {
            log.acknowledged[key] = reply.id;
            const auto now = Clock::now();
            if (log.last_success) {
              log.longest_gap =
                  std::max(log.longest_gap,
                           std::chrono::duration_cast<milliseconds>(now - *log.last_success));
            }
            log.last_success = now;
            if (log.first_failure && !log.first_success_after) {
              log.first_success_after = Clock::now();
            }
            break;
          }
          if (r.status != 1 || !r.out.empty()) {
            std::lock_guard<std::mutex> lock(mu);
            unexpected.push_back(
                absl::StrFormat("%s: status %d, out %s, err %s", key, r.status, r.out, r.err));
          }
          if (!log.first_failure) log.first_failure = Clock::now();
          retried = true;
          if (Clock::now() > deadline) {
            log.given_up.push_back(key);
            break;
          }
          std::this_thread::sleep_for(milliseconds(50));
        }
        if (retried) log.retried.push_back(key);
        if (failed_over) ++after;
      }
    });
  }

  // Writes flow before the fault.
  std::this_thread::sleep_for(milliseconds(1500));
  const absl::StatusOr<std::string> hit = GetParam().cause(formation_);
  const absl::StatusOr<std::string> primary =
      hit.ok() ? formation_.WaitFailover(std::chrono::seconds(60)) : hit.status();
  // Without a new primary the writers would only run into their bound.
  if (!primary.ok()) stop = true;
  failed_over = true;
  for (std::thread& t : writers) t.join();
  ASSERT_TRUE(hit.ok()) << base::Message(hit.status());
  ASSERT_TRUE(primary.ok()) << base::Message(primary.status()) << "\n"
                            << formation_.Status().value_or("");
  EXPECT_NE(*primary, *hit);

  // Read from whichever node takes writes now.
  absl::StatusOr<PgConnection> connection = PgConnection::Open(formation_.Uri());
  ASSERT_TRUE(connection.ok()) << base::Message(connection.status());
  const absl::StatusOr<PgRows> rows =
      connection->Query("SELECT event_key, id FROM entries ORDER BY event_key, id");
  ASSERT_TRUE(rows.ok()) << base::Message(rows.status());
  std::map<std::string, std::vector<std::string>> stored;  // key -> IDs
  for (const PgRow& row : *rows) stored[row[0].value_or("")].push_back(row[1].value_or(""));

  EXPECT_EQ(unexpected, std::vector<std::string>());
  int acknowledged = 0, retried = 0;
  milliseconds first_failure_to_success{0}, longest_gap{0};
  for (const WriterLog& log : logs) {
    EXPECT_EQ(log.given_up, std::vector<std::string>());
    for (const auto& [key, id] : log.acknowledged) {
      SCOPED_TRACE(key);
      EXPECT_EQ(stored[key], std::vector<std::string>{id}) << "acknowledged add not stored once";
      ++acknowledged;
    }
    for (const std::string& key : log.retried) {
      EXPECT_EQ(stored[key].size(), 1u) << "retried key " << key;
      ++retried;
    }
    if (log.first_failure && log.first_success_after) {
      first_failure_to_success = std::max(
          first_failure_to_success,
          std::chrono::duration_cast<milliseconds>(*log.first_success_after - *log.first_failure));
    }
    longest_gap = std::max(longest_gap, log.longest_gap);
  }
  for (const auto& [key, ids] : stored) EXPECT_EQ(ids.size(), 1u) << "key stored twice: " << key;
  EXPECT_GE(acknowledged, kWriters * kAddsAfterFailover);
  EXPECT_GT(retried, 0) << "no writer saw the fault";
  RecordProperty("acknowledged", acknowledged);
  RecordProperty("retried", retried);
  RecordProperty("first_failure_to_success_ms", static_cast<int>(first_failure_to_success.count()));
  RecordProperty("outage_ms", static_cast<int>(longest_gap.count()));
  std::printf(
      "%s: %d adds acknowledged, %d retried; outage %lld ms between acknowledgements, "
      "%lld ms from the first failure to the first success after it\n",
      GetParam().name, acknowledged, retried, static_cast<long long>(longest_gap.count()),
      static_cast<long long>(first_failure_to_success.count()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerFailoverTest,
    ::testing::Values(Fault{"Killed", [](PgFailover& f) { return f.KillPrimary(); }},
                      // Longer than a failover takes, so that the secondary is
                      // promoted while the old primary still holds its clients.
                      Fault{"Frozen",
                            [](PgFailover& f) { return f.FreezePrimary(milliseconds(12000)); }}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jot::testing
