// The load the serve reliability tests put on `jotline serve`: many clients,
// each adding keyed entries one after another over a kept-alive connection,
// following the server to a new port when it is restarted; and the check
// that a journal holds each acknowledged add exactly once.
#ifndef JOTLINE_TESTS_SERVE_SERVE_LOAD_H_
#define JOTLINE_TESTS_SERVE_SERVE_LOAD_H_

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "reliability/reliability.h"

namespace jot::testing {

// What a client does when a call gets no successful answer.
enum class OnFailure {
  kStop,          // count it and stop that client
  kRetrySameKey,  // reconnect (to the port as it is then) and send the same add again
};

struct LoadOptions {
  int clients = 64;
  int adds_each = 200;
  std::string token;
  OnFailure on_failure = OnFailure::kStop;
  // The whole load gives up at this point; retries stop then.
  std::chrono::seconds deadline{55};
};

struct LoadOutcome {
  std::set<std::string> acknowledged;          // keys whose add was answered created or existing
  std::set<std::string> unanswered;            // keys sent without an answer (kStop)
  int failures = 0;                            // calls without a successful answer
  std::map<std::string, int> failure_samples;  // a few descriptions, counted
};

// Runs the load against `port` (read again at every reconnect, so a test
// may point it at a restarted server). Keys are "c<client>-<n>". `acked`
// (when not null) counts the acknowledgements as they come, for a test
// that acts while the load runs.
LoadOutcome RunAddLoad(const LoadOptions& options, const std::atomic<int>& port,
                       std::atomic<int>* acked = nullptr);

// Expects every entry of `stored` to carry an event key, no key twice, and
// every key of `acknowledged` among them.
void ExpectEachAddOnce(const std::map<std::string, Row>& stored,
                       const std::set<std::string>& acknowledged);

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_SERVE_SERVE_LOAD_H_
