// Shared pieces of the reliability tests: reading the database behind the
// program's back (integrity, rows), reading the program's JSON replies,
// starting the program as a child that a test may kill at any moment, and
// the steps the file and server tests take alike (killing adds at random,
// retrying them, writers with readers and backups beside them); for server
// journals, a journal or a whole server of the test's own, and what the
// server holds, read directly.
#ifndef JOTLINE_TESTS_RELIABILITY_RELIABILITY_H_
#define JOTLINE_TESTS_RELIABILITY_RELIABILITY_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "e2e/harness.h"
#include "support/sqlite_file.h"

namespace jot::testing {

using Clock = std::chrono::steady_clock;

// One stored entry row, as the tests compare it.
struct Row {
  std::string id, occurred_at, timezone, project, tags, kind, summary, details, source_ref;
  std::optional<std::string> event_key;
  bool operator==(const Row&) const = default;
};

// Every row of `entries`, by id; fails the test (and returns what it has)
// when the file cannot be read.
std::map<std::string, Row> ReadEntries(const std::string& path);

// Every row of `table` with every column as text (nullopt for NULL), sorted,
// and the names of its columns in their declared order: two journals hold
// the same rows when these are equal. Fails the test (and returns what it
// has) when the file cannot be read.
struct TableRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  bool operator==(const TableRows&) const = default;
};
TableRows ReadTable(const std::string& path, const std::string& table);

// Runs `sql` (one or more statements) on the existing file at `path` with
// SQLite, for writing rows behind the program's back; fails the test when
// it fails.
void ExecuteSql(const std::string& path, const std::string& sql);

// The message of a run that failed cleanly: status 1, nothing on standard
// output, and standard error exactly one line, a JSON error object. Records
// a test failure when the run did anything else.
std::string CleanFailureMessage(const CommandResult& r);

// The whole JSON value of a command's standard output (one value and a
// newline); fails the test and returns a null value when it is not.
base::JsonValue ParseOutput(const std::string& out);

// The `id` and `status` members of a status object line; empty texts when
// the line is not one.
struct StatusReply {
  std::string id;
  std::string status;
};
StatusReply ParseStatus(const std::string& out);

// A JSON string literal of `text`, for building inputs.
std::string JsonText(const std::string& text);

// The environment of a child run of the program: PATH, HOME and the
// database, nothing from the user's git or zone settings.
std::vector<std::string> ChildEnvironment(const std::string& home, const std::string& db);

// Starts the program with `args`, standard input fed from `input` (written
// in full before this returns, so it fits in a pipe buffer: keep it under
// 64 KiB), standard output and error discarded. Returns the pid, or -1 and
// fails the test.
pid_t StartDetached(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& cwd, const std::string& input);

// Runs of the program killed with SIGKILL at random moments, on two threads
// at once so that some kills land while the other run holds a lock or is
// writing. `start(attempt)` starts run number `attempt` (counted across both
// threads) and returns its pid, or -1 to stop that thread; it must be safe
// to call from both. Stops once `kills` runs were killed or `max_attempts`
// were started. The delays follow the speed of the machine as it changes
// (other tests may run beside this one): they begin below `typical_us`, a
// run that finishes before its kill narrows the range and a kill widens it
// a little, so most runs die part-way. A run that finished first must have
// succeeded. Expects `kills` kills and records the counts as the test's
// properties `kills` and `finished_before_kill`.
void KillAtRandom(double typical_us, int kills, int max_attempts,
                  const std::function<pid_t(int attempt)>& start);

// The input of the kill tests' add of `key`: its content follows from the
// key alone, so a retry sends exactly what the first try sent. The summary
// is `summary` followed by the key.
std::string KillInput(const std::string& summary, const std::string& key);

// Checks that `row`, whose event key is `key`, holds what
// KillInput(summary, key) sent.
void ExpectKillRow(const Row& row, const std::string& summary, const std::string& key);

// Runs add(w, i) for i from 0 to adds_each - 1 on each of `writers` threads
// (w from 0), and each of `alongside` on a thread of its own, given the
// number of writers still running so that it can stop when they are done.
// Returns when every thread has finished.
void RunWriters(
    int writers, int adds_each, const std::function<void(int w, int i)>& add,
    const std::vector<std::function<void(const std::atomic<int>& writers_left)>>& alongside);

// A backup taken while writers run, and when it began: it must hold every
// entry whose add had finished by then.
struct BackupRecord {
  std::string path;
  Clock::time_point started;
};

// The base fixture of the reliability tests: the command fixture, with the
// steps that the tests of both backends take alike.
class ReliabilityTest : public JotlineTest {
 protected:
  // Adds input("first"), which makes the journal, then five more (keys
  // timing-0 to timing-4), each to succeed; the median time of those five,
  // in microseconds, is the usual length of an add.
  double TypicalAddMicros(const std::function<std::string(const std::string& key)>& input);

  // Adds each key of `dbs` (key -> the --db of its add) again with
  // input(key), two at a time: each run must succeed and print the entry as
  // created or existing. Returns each key's reply.
  std::map<std::string, StatusReply> RetryAdds(
      const std::map<std::string, std::string>& dbs,
      const std::function<std::string(const std::string& key)>& input);

  // Backs the journal up to dir/b0.db, dir/b1.db, ... one after another
  // while `writers_left` is above zero, `most` at the most; each must
  // succeed and print its path as created. Expects at least one and records
  // their number as the test's property `backups`.
  std::vector<BackupRecord> BackUpWhileWriting(const std::string& dir, int most,
                                               const std::atomic<int>& writers_left);
};

#ifndef JOTLINE_NO_SERVER_TESTS
// Every entry row of the journal kept in `schema` of `database`, by id, read
// straight from the server; fails the test (and returns what it has) when
// it cannot be read.
std::map<std::string, Row> ReadServerEntries(const PgCluster& cluster, const std::string& schema,
                                             const std::string& database = "postgres");

// What `schema` of `database` holds, one "name kind" text per relation
// (kind as in pg_class.relkind: r a table, i an index), sorted.
std::vector<std::string> ServerRelations(const PgCluster& cluster, const std::string& schema,
                                         const std::string& database = "postgres");

// The relations a new server journal holds, in ServerRelations' form:
// three tables, their primary keys, six indexes and the search index.
const std::vector<std::string>& JournalRelations();

// A journal of the test's own on the run's shared test server: a fresh
// schema, named by JOTLINE_DB for every run. The schema is dropped after the
// test.
class ServerJournalTest : public ReliabilityTest {
 protected:
  void SetUp() override;

  PgCluster& cluster() const { return *cluster_; }
  const std::string& schema() const { return schema_->name(); }
  const std::string& uri() const { return uri_; }
  // A further empty schema of the test's own, dropped after the test. When
  // none can be made the test fails and gets the schema of uri() instead.
  const ScopedPgSchema& NewSchema();
  // ReadServerEntries of the test's schema.
  std::map<std::string, Row> ServerEntries() const;

 private:
  PgCluster* cluster_ = nullptr;
  std::optional<ScopedPgSchema> schema_;
  std::deque<ScopedPgSchema> more_schemas_;  // a deque keeps references valid
  std::string uri_;
};

// A server of the test's own, for tests that stop or restart it; its
// `postgres` database is JOTLINE_DB for every run, so the journal lives in
// its public schema.
class OwnServerTest : public ReliabilityTest {
 protected:
  void SetUp() override;

  PgCluster cluster_;
};
#endif

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_RELIABILITY_RELIABILITY_H_
