/*
 * Gives the reliability tests their means to read a journal without going through the program, to
 * run the program as a child that may be killed, and to load it from several threads. A kill test
 * can take its delay range from TypicalAddMicros, let KillAtRandom launch and kill runs made with
 * StartDetached, then send the same inputs again with RetryAdds; KillInput and ExpectKillRow agree
 * on one content per key. Most helpers report trouble as a test failure and still return a usable
 * value, so a caller goes on after a failed read. Threads share only atomic counters and one map
 * behind a mutex. The server half reads the same rows over its own connections, and its fixtures
 * point JOTLINE_DB at the journal under test.
 */
#include "reliability/reliability.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "e2e/harness.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

// NULL and the empty text come out alike, so use this only where the difference does not matter.
std::string Text(const std::optional<std::string>& value) { return value.value_or(""); }

}  // namespace

std::map<std::string, Row> ReadEntries(const std::string& path) {
  std::map<std::string, Row> rows;
  std::optional<SqliteFile> file = SqliteFile::OpenOrFail(path);
  if (!file) return rows;
  absl::StatusOr<SqlRows> read = file->Query(
      "SELECT id, occurred_at, timezone, project, tags, kind, summary, details, source_ref, "
      "event_key FROM entries");
  if (!read.ok()) {
    ADD_FAILURE() << "cannot read " << path << ": " << read.status();
    return rows;
  }
  for (const SqlRow& c : *read) {
    // The fields are filled by position: the SELECT list must keep the order of Row's members.
    // Nearly all are strings, so a swap would still compile. Only event_key is passed on as it is,
    // which keeps NULL apart from an empty key.
    Row r{Text(c[0]), Text(c[1]), Text(c[2]), Text(c[3]), Text(c[4]),
          Text(c[5]), Text(c[6]), Text(c[7]), Text(c[8]), c[9]};
    rows[r.id] = r;
  }
  return rows;
}

TableRows ReadTable(const std::string& path, const std::string& table) {
  TableRows result;
  std::optional<SqliteFile> file = SqliteFile::OpenOrFail(path);
  if (!file) return result;
  // Here the table name is an ordinary value and can be bound. In the SELECT below it is an
  // identifier, which SQLite cannot bind, so it is quoted into the text and must hold no double
  // quote itself. For an unknown table this query just finds no columns; the SELECT is what fails.
  absl::StatusOr<SqlRows> columns =
      file->Query("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table});
  absl::StatusOr<SqlRows> rows = file->Query("SELECT * FROM \"" + table + "\"");
  if (!columns.ok() || !rows.ok()) {
    ADD_FAILURE() << "cannot read " << table << " of " << path << ": "
                  << (columns.ok() ? rows.status() : columns.status());
    return result;
  }
  for (const SqlRow& column : *columns) result.columns.push_back(Text(column[0]));
  result.rows = std::move(*rows);
  // The SELECT sets no order, so sorting makes the result independent of how the rows are stored.
  // A NULL sorts before any text, and duplicate rows all stay.
  std::sort(result.rows.begin(), result.rows.end());
  return result;
}

void ExecuteSql(const std::string& path, const std::string& sql) {
  std::optional<SqliteFile> file = SqliteFile::OpenOrFail(path);
  // A fatal assertion leaves only this function: the calling test goes on unless it checks for the
  // failure itself.
  ASSERT_TRUE(file.has_value());
  const absl::Status done = file->Execute(sql);
  EXPECT_TRUE(done.ok()) << done << "\n" << sql;
}

// The checks are non-fatal so that the message is still returned and the caller's comparison also
// shows what the run said.
std::string CleanFailureMessage(const CommandResult& r) {
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "") << r;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r;
  return r.ErrorMessage();
}

base::JsonValue ParseOutput(const std::string& out) {
  base::JsonReader reader(out);
  absl::StatusOr<base::JsonValue> value = reader.Next();
  // The first newline must also be the last character: "{}\n" has size 3 and its newline at 2,
  // which passes, while output spread over two lines fails. The test for empty output has to come
  // before back(), which is undefined on an empty string.
  if (!value.ok() || !reader.AtEnd() || out.empty() || out.back() != '\n' ||
      out.find('\n') != out.size() - 1) {
    ADD_FAILURE() << "standard output is not one JSON value and a newline: " << out.substr(0, 300);
    return {};
  }
  return *std::move(value);
}

StatusReply ParseStatus(const std::string& out) {
  const base::JsonValue value = ParseOutput(out);
  StatusReply reply;
  const base::JsonValue* id = value.LastMember("id");
  const base::JsonValue* status = value.LastMember("status");
  // Two members in all, with both names found, means one of each: an extra or repeated member is
  // rejected too.
  if (value.members.size() != 2 || id == nullptr || status == nullptr) {
    ADD_FAILURE() << "not a status object: " << out;
    return reply;
  }
  reply.id = id->text;
  reply.status = status->text;
  return reply;
}

std::string JsonText(const std::string& text) {
  std::string out;
  base::AppendJsonString(&out, text);
  return out;
}

std::vector<std::string> ChildEnvironment(const std::string& home, const std::string& db) {
  const char* path = std::getenv("PATH");
  // PATH may be unset, and adding a null pointer to a string is undefined, hence the fallback.
  return {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"), "HOME=" + home,
          "JOTLINE_DB=" + db, "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null"};
}

pid_t StartDetached(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& cwd, const std::string& input) {
  // Close-on-exec matters because two threads may start children at once. A copy of the write end
  // leaked into the other child would keep this one from seeing the end of its input.
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return -1;
  }
  // A killed child must not take the test with it: writes to its closed
  // pipe fail instead of raising SIGPIPE. The child gets the default back.
  ::signal(SIGPIPE, SIG_IGN);
  ChildStreams streams;
  streams.in = in[0];
  streams.out = ChildStreams::kDevNull;
  streams.err = ChildStreams::kDevNull;
  // The parent's read end is closed before the write, so once the child is dead the pipe has no
  // reader left and the write fails instead of filling a buffer nobody reads.
  const pid_t pid = SpawnJotline(args, env, cwd, streams);
  ::close(in[0]);
  if (pid <= 0) {
    ::close(in[1]);
    return -1;
  }
  // The input fits in the pipe buffer, so this never waits for the child;
  // a child killed early makes it fail with EPIPE (SIGPIPE is ignored in
  // the test process), which is fine.
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  // The child is not waited for here: the caller has to reap the pid.
  return pid;
}

void KillAtRandom(double typical_us, int kills, int max_attempts,
                  const std::function<pid_t(int attempt)>& start) {
  // These counters are shared by both workers; the random generator and the delay range belong to
  // each worker alone.
  std::atomic<int> attempts{0}, killed{0}, finished{0};
  const auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);  // fixed: the same sequence of draws each run
    std::uniform_real_distribution<double> fraction(0, 1);
    double range_us = typical_us;
    // Both workers can pass this check with one kill still to go and both then succeed, so the
    // total may end one above `kills`.
    while (killed < kills) {
      const int attempt = attempts++;
      if (attempt >= max_attempts) return;
      const pid_t pid = start(attempt);
      if (pid <= 0) return;
      // The seconds field stays zero, so a delay must be under one second. A draw of 0.5 from a
      // range of 8000 microseconds sleeps 4,000,000 nanoseconds.
      const timespec ts{0, static_cast<long>(fraction(random) * range_us * 1000)};
      ::nanosleep(&ts, nullptr);
      ::kill(pid, SIGKILL);
      // Until waitpid reaps the child its pid cannot be reused, so the kill above cannot hit
      // another process even when the run has already finished. The wait status, not the result of
      // kill, tells which came first.
      int status = 0;
      EXPECT_EQ(::waitpid(pid, &status, 0), pid);
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        ++killed;
        range_us *= 1.03;
      } else {
        // It finished first: then it must have succeeded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << attempt;
        ++finished;
        // One early finish outweighs several kills: a range of 10000 drops to 8000, and it takes
        // eight kills at 1.03 to pass 10000 again.
        range_us *= 0.8;
      }
    }
  };
  {
    // Different seeds give the two workers different delays. The draws repeat from run to run, but
    // where each kill lands still depends on timing.
    std::thread a(worker, 20261215u), b(worker, 1512u);
    a.join();
    b.join();
  }
  EXPECT_GE(killed.load(), kills) << "finished before the kill: " << finished.load();
  ::testing::Test::RecordProperty("kills", killed.load());
  ::testing::Test::RecordProperty("finished_before_kill", finished.load());
}

// Both arguments go into the JSON unescaped, so they must hold no quotes, backslashes or control
// characters. KillInput("Run ", "k3") has the summary "Run k3", the tags "kill" and "k3", and the
// event key "k3".
std::string KillInput(const std::string& summary, const std::string& key) {
  return absl::StrFormat(R"({"kind":"milestone","summary":"%s%s","tags":["kill","%s"],)"
                         R"("details":"%s","event_key":"%s"})",
                         summary, key, key, std::string(2000, 'd'), key);
}

void ExpectKillRow(const Row& row, const std::string& summary, const std::string& key) {
  EXPECT_EQ(row.kind, "milestone");
  EXPECT_EQ(row.summary, summary + key);
  EXPECT_EQ(row.details, std::string(2000, 'd'));
  std::vector<std::string> tags = {"kill", key};
  // Tags are expected in sorted order, not as sent: the key "a1" is stored before "kill", the key
  // "k3" also before it, and "timing-0" after it.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(row.tags, base::JsonStringArray(tags));
  // The input names no time, so only the length of the stored one can be checked.
  EXPECT_EQ(row.occurred_at.size(), 30u);
}

void RunWriters(
    int writers, int adds_each, const std::function<void(int w, int i)>& add,
    const std::vector<std::function<void(const std::atomic<int>& writers_left)>>& alongside) {
  // Set to the full count before any thread starts, so that a function running alongside cannot
  // see zero while writers are still being launched.
  std::atomic<int> writers_left{writers};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    // `w` is copied because the loop goes on changing it. The references stay valid because every
    // thread is joined before this function returns.
    threads.emplace_back([&, w] {
      for (int i = 0; i < adds_each; ++i) add(w, i);
      --writers_left;
    });
  }
  for (const auto& run : alongside) threads.emplace_back([&] { run(writers_left); });
  for (std::thread& t : threads) t.join();
}

double ReliabilityTest::TypicalAddMicros(
    const std::function<std::string(const std::string& key)>& input) {
  // This add is left out of the timing because it also makes the journal.
  ExpectOk(Jot({"add", "--no-project"}, input("first")));
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    ExpectOk(Jot({"add", "--no-project"}, input(absl::StrFormat("timing-%d", i))));
    runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  // With five runs this is the third smallest: 9, 10, 11, 12 and 60 ms give 11 ms, so one slow run
  // does not stretch the result.
  return runs[runs.size() / 2];
}

std::map<std::string, StatusReply> ReliabilityTest::RetryAdds(
    const std::map<std::string, std::string>& dbs,
    const std::function<std::string(const std::string& key)>& input) {
  std::mutex mu;
  std::map<std::string, StatusReply> replies;
  const std::vector<std::pair<std::string, std::string>> pending(dbs.begin(), dbs.end());
  std::atomic<size_t> next{0};
  const auto retry = [&] {
    // Each thread claims the next index in the condition itself, so no key is retried twice; with
    // no keys both threads stop at once.
    for (size_t i; (i = next++) < pending.size();) {
      const auto& [key, db] = pending[i];
      const CommandResult r = Jot({"add", "--no-project", "--db", db}, input(key));
      ExpectOk(r);
      const StatusReply reply = ParseStatus(r.out);
      EXPECT_TRUE(reply.status == "created" || reply.status == "existing") << key << ": " << r;
      // The lock covers only the map, taken after the run has ended, so the two adds can really
      // overlap.
      std::lock_guard<std::mutex> lock(mu);
      replies[key] = reply;
    }
  };
  {
    std::thread a(retry), b(retry);
    a.join();
    b.join();
  }
  return replies;
}

std::vector<BackupRecord> ReliabilityTest::BackUpWhileWriting(
    const std::string& dir, int most, const std::atomic<int>& writers_left) {
  std::vector<BackupRecord> backups;
  for (int n = 0; writers_left > 0 && n < most; ++n) {
    const std::string path = absl::StrFormat("%s/b%d.db", dir, n);
    // Taken before the command starts: a later time would demand entries whose adds finished only
    // after the backup had read the journal.
    const auto started = Clock::now();
    const CommandResult r = Jot({"backup", "--output", path});
    ExpectOk(r);
    EXPECT_EQ(r.out, "{\"path\":" + JsonText(path) + ",\"status\":\"created\"}\n");
    backups.push_back({path, started});
  }
  // Fails when the writers were done before the first pass of the loop, since such a test would
  // have checked no backup.
  EXPECT_GT(backups.size(), 0u);
  RecordProperty("backups", static_cast<int>(backups.size()));
  return backups;
}

#ifndef JOTLINE_NO_SERVER_TESTS
namespace {

// The rows of `sql` run on `database`; fails the test, naming `what` could
// not be read, and returns no rows when it cannot connect or the query
// fails.
PgRows QueryServer(const PgCluster& cluster, const std::string& database, const std::string& what,
                   const std::string& sql, const std::vector<std::string>& params = {}) {
  absl::StatusOr<PgConnection> connection = cluster.Connect(database);
  if (!connection.ok()) {
    ADD_FAILURE() << "cannot connect: " << base::Message(connection.status());
    return {};
  }
  absl::StatusOr<PgRows> found = connection->Query(sql, params);
  if (!found.ok()) {
    ADD_FAILURE() << "cannot read " << what << ": " << base::Message(found.status());
    return {};
  }
  return *std::move(found);
}

}  // namespace

std::map<std::string, Row> ReadServerEntries(const PgCluster& cluster, const std::string& schema,
                                             const std::string& database) {
  std::map<std::string, Row> rows;
  const PgRows found = QueryServer(
      cluster, database, schema + ".entries",
      "SELECT id, occurred_at, timezone, project, tags, kind, summary, details, source_ref, "
      "event_key FROM \"" +
          schema + "\".entries");
  for (const PgRow& row : found) {
    Row r;
    // The order must match the first nine columns of the SELECT. Unlike ReadEntries, a NULL in one
    // of them fails the test; event_key, the tenth, may be NULL and is copied as it is.
    std::string* fields[] = {&r.id,   &r.occurred_at, &r.timezone, &r.project,   &r.tags,
                             &r.kind, &r.summary,     &r.details,  &r.source_ref};
    for (size_t i = 0; i < std::size(fields); ++i) {
      EXPECT_TRUE(row[i].has_value()) << "NULL in column " << i << " of " << row[0].value_or("?");
      *fields[i] = row[i].value_or("");
    }
    r.event_key = row[9];
    rows[r.id] = r;
  }
  return rows;
}

std::vector<std::string> ServerRelations(const PgCluster& cluster, const std::string& schema,
                                         const std::string& database) {
  std::vector<std::string> relations;
  const PgRows found =
      QueryServer(cluster, database, "the catalog",
                  "SELECT c.relname::text || ' ' || c.relkind::text FROM pg_catalog.pg_class c "
                  "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1",
                  {schema});
  for (const PgRow& row : found) relations.push_back(row[0].value_or("NULL"));
  // Sorted here by bytes, not by the server's collation, so that the result can be compared with a
  // fixed list.
  std::sort(relations.begin(), relations.end());
  return relations;
}

// The list must itself be in byte order to equal a sorted result: a space comes before an
// underscore, so "entries r" precedes "entries_event i".
const std::vector<std::string>& JournalRelations() {
  static const std::vector<std::string> relations = {
      "entries r",          "entries_event i", "entries_pkey i", "entries_project_time i",
      "entries_search i",   "entries_time i",  "recaps r",       "recaps_date i",
      "recaps_pkey i",      "todos r",         "todos_pkey i",   "todos_project i",
      "todos_status_time i"};
  return relations;
}

void ServerJournalTest::SetUp() {
  absl::StatusOr<PgCluster*> cluster = SharedPgCluster();
  ASSERT_TRUE(cluster.ok()) << "no test server: " << base::Message(cluster.status());
  cluster_ = *cluster;
  absl::StatusOr<ScopedPgSchema> schema = ScopedPgSchema::Create(*cluster_);
  ASSERT_TRUE(schema.ok()) << "no test schema: " << base::Message(schema.status());
  // A fatal failure above keeps the test body from running, so there schema_ and cluster_ are
  // always set.
  schema_.emplace(*std::move(schema));
  uri_ = schema_->Uri();
  SetEnv("JOTLINE_DB", uri_);
}

const ScopedPgSchema& ServerJournalTest::NewSchema() {
  absl::StatusOr<ScopedPgSchema> schema = ScopedPgSchema::Create(*cluster_);
  EXPECT_TRUE(schema.ok()) << "no test schema: " << base::Message(schema.status());
  // JOTLINE_DB keeps naming the first schema in either case, so a run meant for the new one needs
  // its URI passed explicitly.
  if (!schema.ok()) return *schema_;
  return more_schemas_.emplace_back(*std::move(schema));
}

std::map<std::string, Row> ServerJournalTest::ServerEntries() const {
  return ReadServerEntries(*cluster_, schema());
}

void OwnServerTest::SetUp() {
  const absl::Status started = cluster_.Start();
  ASSERT_TRUE(started.ok()) << "no test server: " << base::Message(started);
  // The address is known to be usable only after Start succeeds, and it is put into the
  // environment just this once.
  SetEnv("JOTLINE_DB", cluster_.Uri());
}
#endif

}  // namespace jot::testing
