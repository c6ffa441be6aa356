// Adds against a server journal that do not finish: the client killed with
// SIGKILL at random moments (while starting, connecting, creating the
// schema or inserting), and the server itself stopped and restarted while
// writers run. Afterwards every row must be whole, no key stored twice,
// and a retry of each add must create the entry once or find it.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/status.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

// The add of `key`: its content follows from the key alone, so a retry
// sends exactly what the first try sent.
std::string Input(const std::string& key) { return KillInput("added ", key); }

// A stored row holds exactly what Input(key) sent.
void ExpectWhole(const Row& row) {
  SCOPED_TRACE(row.id);
  ASSERT_TRUE(row.event_key.has_value());
  EXPECT_EQ(row.project, "");
  ExpectKillRow(row, "added ", *row.event_key);
}

constexpr int kKills = 120;
constexpr int kMaxAttempts = 400;
// Every this many attempts, the add goes to a schema that is still empty,
// so that some kills land while the tables and indexes are created.
constexpr int kFreshEvery = 8;

using ServerKillTest = ServerJournalTest;

TEST_F(ServerKillTest, KilledAddsLeaveWholeRowsAndRetrySafely) {
  // The server finishes a statement whose client was killed on its own
  // time; the killed runs carry a name of their own so that the test can
  // wait for the server to be done with them before it looks.
  const std::string application = UniquePgName("killed");
  const auto killable = [&](const std::string& uri) {
    return uri + "&application_name=" + application;
  };
  const std::vector<std::string> env = ChildEnvironment(tmp() + "/home", uri());
  // The first add makes the schema; a few more give the usual duration of
  // a run, which sets the range of kill delays.
  const double typical_us = TypicalAddMicros(Input);

  std::vector<const ScopedPgSchema*> fresh;
  for (int i = 0; i < kMaxAttempts / kFreshEvery; ++i) fresh.push_back(&NewSchema());

  std::mutex mu;
  std::map<std::string, std::string> keys;  // key -> the schema it went to
  std::map<std::string, std::string> dbs;   // key -> the journal it went to
  std::set<std::string> used_fresh;
  KillAtRandom(typical_us, kKills, kMaxAttempts, [&](int attempt) {
    const std::string key = absl::StrFormat("kill-%d", attempt);
    const ScopedPgSchema* target = nullptr;
    if (attempt % kFreshEvery == 0) target = fresh[attempt / kFreshEvery];
    const std::string schema = target != nullptr ? target->name() : this->schema();
    const std::string db = target != nullptr ? target->Uri() : uri();
    {
      std::lock_guard<std::mutex> lock(mu);
      keys[key] = schema;
      dbs[key] = db;
      if (target != nullptr) used_fresh.insert(schema);
    }
    return StartDetached({"add", "--no-project", "--db", killable(db)}, env, cwd(), Input(key));
  });
  {
    absl::StatusOr<PgConnection> watcher = cluster().Connect();
    ASSERT_TRUE(watcher.ok()) << base::Message(watcher.status());
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      absl::StatusOr<std::string> left = watcher->QueryValue(
          "SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE application_name = $1",
          {application});
      ASSERT_TRUE(left.ok()) << base::Message(left.status());
      if (*left == "0") break;
      ASSERT_LT(Clock::now(), deadline) << *left << " killed runs still connected";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // What the killed runs left: whole rows only, at most one per key. A
  // fresh schema whose every run was killed early may have no tables yet.
  std::map<std::string, std::map<std::string, Row>> before;  // schema -> rows
  before[schema()] = ServerEntries();
  for (const std::string& name : used_fresh) {
    const std::vector<std::string> relations = ServerRelations(cluster(), name);
    if (std::find(relations.begin(), relations.end(), "entries r") != relations.end()) {
      before[name] = ReadServerEntries(cluster(), name);
    }
  }
  for (const auto& [name, rows] : before) {
    std::set<std::string> seen;
    for (const auto& [id, row] : rows) {
      ExpectWhole(row);
      if (row.event_key) {
        EXPECT_TRUE(seen.insert(*row.event_key).second) << *row.event_key;
      }
    }
  }

  // Every add again with the same key and content: created if the kill came
  // before the commit, existing if after; never a conflict or a failure.
  std::map<std::string, StatusReply> retries = RetryAdds(dbs, Input);

  // Each retry printed the ID of the one stored row of its key; a row that
  // was there before the retry kept its ID, and a retry that created its
  // entry found none.
  std::map<std::string, std::map<std::string, Row>> after;
  after[schema()] = ServerEntries();
  for (const std::string& name : used_fresh) after[name] = ReadServerEntries(cluster(), name);
  int created = 0;
  for (const auto& [key, schema] : keys) {
    SCOPED_TRACE(key);
    const StatusReply& reply = retries[key];
    const auto& rows = after[schema];
    int stored = 0;
    for (const auto& [id, row] : rows) stored += row.event_key == key;
    EXPECT_EQ(stored, 1);
    const auto row = rows.find(reply.id);
    ASSERT_NE(row, rows.end()) << "the retry printed an ID that is not stored";
    EXPECT_EQ(row->second.event_key, key);
    ExpectWhole(row->second);
    const bool was_there = before[schema].count(reply.id) == 1;
    EXPECT_EQ(reply.status, was_there ? "existing" : "created");
    created += reply.status == "created";
  }
  RecordProperty("retries_created", created);
  // The schemas whose first run was killed were completed by a later one.
  // The search index is made only along with the entries table, so a run
  // killed between the two leaves a journal without one: complete all the
  // same, its searches scan.
  const auto without_search_index = [](std::vector<std::string> relations) {
    std::erase(relations, "entries_search i");
    return relations;
  };
  for (const std::string& name : used_fresh) {
    EXPECT_EQ(without_search_index(ServerRelations(cluster(), name)),
              without_search_index(JournalRelations()))
        << name;
  }
}

// The server stops (as in a crash: clients are cut off) and comes back
// while writers keep adding: runs fail cleanly while it is away, and
// retries afterwards create each entry once.
using ServerRestartTest = OwnServerTest;

struct Attempt {
  std::string key;
  CommandResult result;
  std::chrono::milliseconds took;
};

TEST_F(ServerRestartTest, ServerStoppedAndRestartedUnderLoad) {
  constexpr int kWriters = 4;
  const std::string uri = cluster_.Uri();
  ExpectOk(Jot({"add", "--no-project"}, Input("first")));

  std::mutex mu;
  std::vector<Attempt> attempts;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        const std::string key = absl::StrFormat("w%d-%d", w, i);
        const auto start = Clock::now();
        CommandResult r = Jot({"add", "--no-project"}, Input(key));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::lock_guard<std::mutex> lock(mu);
        attempts.push_back({key, std::move(r), took});
      }
    });
  }
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
  pause();
  // Down for a while, then back; then a restart with hardly a gap.
  absl::Status status = cluster_.StopServer(StopMode::kImmediate);
  EXPECT_TRUE(status.ok()) << base::Message(status);
  pause();
  status = cluster_.StartServer();
  EXPECT_TRUE(status.ok()) << base::Message(status);
  pause();
  status = cluster_.Restart(StopMode::kImmediate);
  EXPECT_TRUE(status.ok()) << base::Message(status);
  pause();
  stop = true;
  for (std::thread& t : writers) t.join();

  // Each run succeeded, or failed with one JSON error line that names the
  // server (its URI) and nothing on standard output; none crashed, none
  // waited on a dead server for longer than the connect timeout.
  std::map<std::string, int> created;  // key -> runs that printed created
  std::map<std::string, std::string> ids;
  int failed = 0;
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.key);
    EXPECT_LT(a.took, std::chrono::seconds(12));
    if (a.result.status == 0) {
      ExpectOk(a.result);
      const std::string id = a.result.StatusId("created");
      EXPECT_FALSE(id.empty()) << a.result;
      ++created[a.key];
      ids[a.key] = id;
      continue;
    }
    ++failed;
    const std::string message = CleanFailureMessage(a.result);
    EXPECT_TRUE(message.starts_with("connect " + uri + ": ") ||
                message.starts_with("open " + uri + ": ") ||
                message.starts_with("server " + uri + ": "))
        << message;
  }
  EXPECT_GT(failed, 0) << "no run saw the server away";
  RecordProperty("attempts", static_cast<int>(attempts.size()));
  RecordProperty("failed", failed);

  // Nothing half-written, then every add once more: a run that failed may
  // still have committed, so its retry finds the entry; otherwise the retry
  // creates it.
  const std::map<std::string, Row> before = ReadServerEntries(cluster_, "public");
  for (const auto& [id, row] : before) ExpectWhole(row);
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.key);
    const CommandResult r = Jot({"add", "--no-project"}, Input(a.key));
    ExpectOk(r);
    const StatusReply reply = ParseStatus(r.out);
    if (reply.status == "created") {
      ++created[a.key];
      ids[a.key] = reply.id;
    } else {
      EXPECT_EQ(reply.status, "existing");
      if (ids.count(a.key)) {
        EXPECT_EQ(reply.id, ids[a.key]);
      }
      ids[a.key] = reply.id;
    }
  }
  const std::map<std::string, Row> rows = ReadServerEntries(cluster_, "public");
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.key);
    EXPECT_LE(created[a.key], 1);
    int stored = 0;
    for (const auto& [id, row] : rows) stored += row.event_key == a.key;
    EXPECT_EQ(stored, 1);
    ASSERT_EQ(rows.count(ids[a.key]), 1u);
    ExpectWhole(rows.at(ids[a.key]));
  }
  EXPECT_EQ(rows.size(), attempts.size() + 1);
}

}  // namespace
}  // namespace jot::testing
