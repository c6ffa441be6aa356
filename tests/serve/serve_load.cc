/*
 * Drives a running server from one thread per client, then checks the journal's rows against what
 * the clients were told. Each client fills sets and counters of its own and merges them under a
 * mutex as it ends; while calls run, the changing state between threads is the port, which the
 * caller may move, and the acknowledgement counter. RunAddLoad joins its threads before it
 * returns, so the acknowledged keys handed to ExpectEachAddOnce are complete.
 */
#include "serve/serve_load.h"

#include <mutex>
#include <thread>
#include <vector>

#include "serve/serve_harness.h"

namespace jot::testing {

using SteadyClock = std::chrono::steady_clock;

LoadOutcome RunAddLoad(const LoadOptions& options, const std::atomic<int>& port,
                       std::atomic<int>* acked) {
  LoadOutcome outcome;
  std::mutex mutex;
  const auto deadline = SteadyClock::now() + options.deadline;
  auto client = [&](int c) {
    std::optional<HttpConnection> connection;
    int connected_port = 0;
    std::set<std::string> mine;
    std::set<std::string> unanswered;
    std::map<std::string, int> samples;
    int failures = 0;
    for (int n = 0; n < options.adds_each; ++n) {
      // The key is fixed before the retry loop, so a call whose answer was lost is repeated under
      // the same key: client 3's fifth add is "c3-4" at each try.
      const std::string key = "c" + std::to_string(c) + "-" + std::to_string(n);
      bool stored = false;
      while (!stored && SteadyClock::now() < deadline) {
        if (!connection || connected_port != port.load()) {
          connected_port = port.load();
          connection.emplace(connected_port);
        }
        const std::optional<HttpAnswer> answer = connection->RoundTrip(
            McpRequest(connected_port, options.token, KeyedAddMessage(n, key)),
            std::chrono::seconds(20));
        // An add stored just before its answer was lost comes back as existing on the retry, which
        // counts as acknowledged too.
        if (answer && answer->status == 200 && ToolSucceeded(answer->body) &&
            (answer->body.find(R"(\"status\":\"created\")") != std::string::npos ||
             answer->body.find(R"("status":"created")") != std::string::npos ||
             answer->body.find("existing") != std::string::npos)) {
          stored = true;
          mine.insert(key);
          if (acked != nullptr) ++*acked;
          break;
        }
        ++failures;
        if (samples.size() < 4) {
          ++samples[answer ? "HTTP " + std::to_string(answer->status) + ": " +
                                 answer->body.substr(0, 300)
                           : std::string("no answer")];
        }
        // A late answer to this call must not be read as the answer to the next one.
        connection.reset();
        if (options.on_failure == OnFailure::kStop) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // After the deadline a retrying client still walks its remaining keys without sending them,
      // and they land here too.
      if (!stored) {
        unanswered.insert(key);
        if (options.on_failure == OnFailure::kStop) break;
      }
    }
    const std::lock_guard<std::mutex> lock(mutex);
    outcome.acknowledged.insert(mine.begin(), mine.end());
    outcome.unanswered.insert(unanswered.begin(), unanswered.end());
    outcome.failures += failures;
    for (const auto& [text, count] : samples) outcome.failure_samples[text] += count;
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(options.clients));
  for (int c = 0; c < options.clients; ++c) threads.emplace_back(client, c);
  for (std::thread& thread : threads) thread.join();
  return outcome;
}

void ExpectEachAddOnce(const std::map<std::string, Row>& stored,
                       const std::set<std::string>& acknowledged) {
  std::map<std::string, int> keys;
  for (const auto& [id, row] : stored) {
    if (!row.event_key) {
      ADD_FAILURE() << "entry " << id << " has no event key: " << row.summary;
      continue;
    }
    // Testing for exactly 2 reports a key once, however many copies there are.
    if (++keys[*row.event_key] == 2) ADD_FAILURE() << "key stored twice: " << *row.event_key;
    EXPECT_EQ(row.summary, "Keyed add " + *row.event_key) << id;
  }
  int missing = 0;
  for (const std::string& key : acknowledged) {
    if (keys.count(key) == 0 && ++missing <= 5) {
      ADD_FAILURE() << "acknowledged add not stored: " << key;
    }
  }
  EXPECT_EQ(missing, 0) << "acknowledged adds not stored";
}

}  // namespace jot::testing
