// Adds killed with SIGKILL at random moments: while starting, opening or
// creating the database, inserting, reading back, or checkpointing on the
// way out. Afterwards the database must be sound, hold only whole rows, and
// a retry of every killed add must create the entry or find it: never a
// duplicate, never a conflict.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

constexpr int kKills = 300;
constexpr int kMaxAttempts = 1500;
// Every this many attempts, the add goes to a database that does not exist
// yet, so that some kills land while the file and its schema are made.
constexpr int kFreshEvery = 10;

class KillTest : public ReliabilityTest {
 protected:
  static std::string Input(const std::string& key) { return KillInput("killed ", key); }

  // 20,000 decisions written straight into the journal, enough that an
  // index build takes long enough to be killed part-way.
  static constexpr char kManyDecisions[] =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
      "WHERE i < 20000) INSERT INTO entries (id, occurred_at, timezone, kind, "
      "summary, details) SELECT printf('K%025d', i), "
      "printf('2026-03-01T00:00:%02d.%09dZ', i % 60, i), '+00:00', 'decision', "
      "printf('Decided on option %d for the cache', i), "
      "printf('Details of decision %d: the timeout stays at 30 s.', i) FROM n;";

  // Starts `args` and kills it after a random share of `typical_us`;
  // returns the child's wait status.
  int KillPartWay(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  double typical_us, std::mt19937& random) {
    std::uniform_real_distribution<double> delay_us(0, typical_us);
    const pid_t pid = StartDetached(args, env, cwd(), "");
    EXPECT_GT(pid, 0);
    if (pid <= 0) return 0;
    const timespec ts{0, static_cast<long>(delay_us(random) * 1000)};
    ::nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  }

  // Searches with the index answer as the scan does, and find something.
  void ExpectSearchesMatchTheScan() {
    RunOptions scan;
    scan.env["JOTLINE_SEARCH_INDEX"] = "off";
    for (const std::string search : {"option 12345 ", "OPTION 7", "timeout"}) {
      const CommandResult indexed = Jot({"list", "--search", search, "--limit", "50"});
      ExpectOk(indexed);
      EXPECT_NE(indexed.out, "[]\n");
      EXPECT_EQ(indexed.out, Jot({"list", "--search", search, "--limit", "50"}, scan).out);
    }
  }
};

TEST_F(KillTest, KilledAddsLeaveASoundDatabaseAndRetrySafely) {
  const std::vector<std::string> env = ChildEnvironment(tmp() + "/home", db());
  // The first add makes the database; a few more give the usual duration
  // of a run, which sets the range of kill delays.
  const double typical_us = TypicalAddMicros(Input);

  std::mutex mu;
  std::map<std::string, std::string> keys;  // key -> database path
  std::set<std::string> fresh_dbs;
  KillAtRandom(typical_us, kKills, kMaxAttempts, [&](int attempt) {
    const std::string key = absl::StrFormat("kill-%d", attempt);
    std::string path = db();
    if (attempt % kFreshEvery == 0) path = absl::StrFormat("%s/fresh/%d/log.db", tmp(), attempt);
    {
      std::lock_guard<std::mutex> lock(mu);
      keys[key] = path;
      if (path != db()) fresh_dbs.insert(path);
    }
    return StartDetached({"add", "--no-project", "--db", path}, env, cwd(), Input(key));
  });

  // The killed runs left the files as a crash would: sound, and every row
  // whole.
  EXPECT_EQ(IntegrityCheck(db()), "ok");
  for (const std::string& path : fresh_dbs) {
    if (::access(path.c_str(), F_OK) == 0) {
      EXPECT_EQ(IntegrityCheck(path), "ok") << path;
    }
  }

  // Every add again with the same key and content: created if the kill came
  // before the commit, existing if after; never a conflict or a failure.
  const std::map<std::string, StatusReply> retries = RetryAdds(keys, Input);
  int created = 0, existing = 0;
  for (const auto& [key, reply] : retries) {
    created += reply.status == "created";
    existing += reply.status == "existing";
  }
  RecordProperty("retries_created", created);
  RecordProperty("retries_existing", existing);

  // One row per key, holding exactly what was sent for it.
  std::map<std::string, std::map<std::string, Row>> rows_by_db;
  rows_by_db[db()] = ReadEntries(db());
  for (const std::string& path : fresh_dbs) rows_by_db[path] = ReadEntries(path);
  for (const auto& [path, rows] : rows_by_db) {
    std::map<std::string, int> per_key;
    for (const auto& [id, row] : rows) {
      SCOPED_TRACE(path + " " + id);
      ASSERT_TRUE(row.event_key.has_value());
      ++per_key[*row.event_key];
      ExpectKillRow(row, "killed ", *row.event_key);
    }
    for (const auto& [key, count] : per_key) EXPECT_EQ(count, 1) << path << " " << key;
  }
  for (const auto& [key, path] : keys) {
    const auto& rows = rows_by_db[path];
    const auto row = rows.find(retries.at(key).id);
    ASSERT_NE(row, rows.end()) << key << " retry printed an ID that is not stored";
    EXPECT_EQ(row->second.event_key, key);
  }
  EXPECT_EQ(IntegrityCheck(db()), "ok");
}

// A backup killed part-way must not leave a file at the destination that
// looks like a snapshot: a partial database there would open as an empty
// journal, and the retry would be refused as "backup destination must not
// exist". The snapshot is written under a temporary name beside the
// destination and linked into place only when complete.
TEST_F(KillTest, KilledBackupLeavesNoPartialSnapshot) {
  const std::vector<std::string> env = ChildEnvironment(tmp() + "/home", db());
  constexpr int kEntries = 30;
  for (int i = 0; i < kEntries; ++i) {
    ExpectOk(Jot({"add", "--no-project"}, Input(absl::StrFormat("backup-%d", i))));
  }
  MakeDirs(tmp() + "/b");
  const auto start = Clock::now();
  ExpectOk(Jot({"backup", "--output", tmp() + "/b/timing.db"}));
  const double typical_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> delay_us(0, typical_us);
  for (int n = 0; n < 30; ++n) {
    const std::string path = absl::StrFormat("%s/b/k%d.db", tmp(), n);
    SCOPED_TRACE(path);
    const pid_t pid = StartDetached({"backup", "--output", path}, env, cwd(), "");
    ASSERT_GT(pid, 0);
    const timespec ts{0, static_cast<long>(delay_us(random) * 1000)};
    ::nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    // Either nothing is at the destination (and a retry makes it), or a
    // complete snapshot is.
    if (::access(path.c_str(), F_OK) != 0) {
      ExpectOk(Jot({"backup", "--output", path}));
    }
    EXPECT_EQ(IntegrityCheck(path), "ok");
    EXPECT_EQ(ReadEntries(path).size(), size_t{kEntries});
  }
}

// The index build runs in one transaction: killed part-way it leaves the
// journal as it was, without a half-filled index that searches would
// trust, and the next run builds it whole.
TEST_F(KillTest, KilledIndexBuildLeavesTheJournalAsItWas) {
  const std::vector<std::string> env = ChildEnvironment(tmp() + "/home", db());
  ExpectOk(Jot({"list"}));
  const std::string drop_index =
      "DROP TRIGGER entries_search_insert; DROP TRIGGER entries_search_delete; "
      "DROP TRIGGER entries_search_update; DROP TABLE entries_search;";
  ExecuteSql(db(), drop_index + kManyDecisions);
  const TableRows schema_before = ReadTable(db(), "sqlite_master");
  const std::map<std::string, Row> entries_before = ReadEntries(db());

  const auto start = Clock::now();
  ExpectOk(Jot({"index"}));
  const double typical_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  ExecuteSql(db(), drop_index);
  std::mt19937 random(11);
  int killed_part_way = 0;
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    const int status = KillPartWay({"index"}, env, typical_us, random);
    EXPECT_EQ(IntegrityCheck(db()), "ok");
    EXPECT_EQ(ReadEntries(db()), entries_before);
    // Either no trace of the build (the same tables, triggers and indexes),
    // or, for a run killed after its commit, the whole index.
    if (ReadTable(db(), "sqlite_master") == schema_before) {
      if (WIFSIGNALED(status)) ++killed_part_way;
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) ? WEXITSTATUS(status) == 0 : true);
    const CommandResult present = Jot({"index"});
    EXPECT_EQ(present.out, "{\"entries\":20000,\"status\":\"present\"}\n") << present;
    ExecuteSql(db(), drop_index);
  }
  EXPECT_GT(killed_part_way, 0);

  const CommandResult built = Jot({"index"});
  ExpectOk(built);
  EXPECT_EQ(built.out, "{\"entries\":20000,\"status\":\"built\"}\n");
  ExpectSearchesMatchTheScan();
}

// A rebuild is one transaction too: killed part-way it leaves the damaged
// index it found (which searches do not trust), and finished it leaves a
// sound one.
TEST_F(KillTest, KilledRebuildLeavesTheJournalAsItWas) {
  const std::vector<std::string> env = ChildEnvironment(tmp() + "/home", db());
  ExpectOk(Jot({"list"}));
  ExecuteSql(db(), kManyDecisions);
  const std::string damage = "DROP TRIGGER entries_search_insert;";
  const std::map<std::string, Row> entries_before = ReadEntries(db());

  const auto start = Clock::now();
  ExpectOk(Jot({"index", "--rebuild"}));
  const double typical_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  ExecuteSql(db(), damage);
  std::mt19937 random(12);
  int killed_part_way = 0;
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    const TableRows schema_before = ReadTable(db(), "sqlite_master");
    const int status = KillPartWay({"index", "--rebuild"}, env, typical_us, random);
    EXPECT_EQ(IntegrityCheck(db()), "ok");
    EXPECT_EQ(ReadEntries(db()), entries_before);
    if (ReadTable(db(), "sqlite_master") == schema_before) {
      EXPECT_EQ(Jot({"index"}).out, "{\"entries\":20000,\"status\":\"damaged\"}\n");
      if (WIFSIGNALED(status)) ++killed_part_way;
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) ? WEXITSTATUS(status) == 0 : true);
    const CommandResult present = Jot({"index"});
    EXPECT_EQ(present.out, "{\"entries\":20000,\"status\":\"present\"}\n") << present;
    ExecuteSql(db(), damage);
  }
  EXPECT_GT(killed_part_way, 0);

  ExpectOk(Jot({"index", "--rebuild"}));
  ExpectSearchesMatchTheScan();
}

}  // namespace
}  // namespace jot::testing
