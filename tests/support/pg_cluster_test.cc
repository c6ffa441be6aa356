/*
 * Checks the throw-away PostgreSQL cluster, its connections and its schemas against a real server.
 * The fixture starts a private cluster for each of its tests and drops it afterwards, so those
 * tests may stop the server or use fixed names. The lifetime tests build clusters by hand to see
 * what becomes of the directory on destruction, on sudden death of the process and on a refused
 * start. The shared-cluster and connection tests use the process-wide server, which has to stay up
 * for other tests. The last test drives the sandbox script directly.
 */
#include "support/pg_cluster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/status.h"
#include "support/test_support.h"

namespace jot::testing {
namespace {

using base::Message;

// Evaluates `expr` once and returns from the enclosing function on failure, so it fits only
// functions returning void. The do-while makes it one statement, usable after an unbraced if.
#define ASSERT_OK(expr)                                  \
  do {                                                   \
    const absl::Status assert_ok_ = (expr);              \
    ASSERT_TRUE(assert_ok_.ok()) << Message(assert_ok_); \
  } while (false)

// The value of `expr` (a StatusOr); a failure ends the test. `lhs` is a
// declaration, so it cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ASSERT_OK_AND_ASSIGN(lhs, expr)                      \
  auto JOT_CONCAT_(statusor_, __LINE__) = (expr);            \
  ASSERT_TRUE(JOT_CONCAT_(statusor_, __LINE__).ok())         \
      << Message(JOT_CONCAT_(statusor_, __LINE__).status()); \
  lhs = *std::move(JOT_CONCAT_(statusor_, __LINE__))
// NOLINTEND(bugprone-macro-parentheses)

bool Exists(const std::string& path) {
  // The error_code overload does not throw; a path that cannot be examined counts as absent.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A cluster of the test's own, for what the shared one must not do.
class PgClusterTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the bodies may take a running
  // server for granted.
  void SetUp() override { ASSERT_OK(cluster_.Start()); }

  // One query on a fresh superuser connection to `database`.
  std::string Value(const std::string& sql, const std::string& database = "postgres") {
    // Connecting anew on each call lets this work after a restart and shows only what other
    // sessions have committed. EXPECT is used because ASSERT cannot return from a function with a
    // result; a failure still fails the test, which then runs on.
    absl::StatusOr<PgConnection> connection = cluster_.Connect(database);
    EXPECT_TRUE(connection.ok()) << Message(connection.status());
    if (!connection.ok()) return "";
    absl::StatusOr<std::string> value = connection->QueryValue(sql);
    EXPECT_TRUE(value.ok()) << sql << ": " << Message(value.status());
    return value.ok() ? *value : "";
  }

  // googletest builds a new fixture object per test, so names such as `team_a` or `writer` cannot
  // collide between tests, and the destructor cleans up even when a test ends early.
  PgCluster cluster_;
};

TEST_F(PgClusterTest, ServerListensOnItsSocketOnly) {
  EXPECT_EQ(Value("SHOW listen_addresses"), "");
  EXPECT_EQ(Value("SHOW unix_socket_directories"), cluster_.directory());
  // A connection over TCP would have a server address.
  EXPECT_EQ(Value("SELECT coalesce(host(inet_server_addr()), 'socket')"), "socket");
  // PostgreSQL names the socket file after its port. Clusters can share the number 5432 because
  // each has a directory of its own.
  EXPECT_TRUE(Exists(cluster_.directory() + "/.s.PGSQL.5432"));
}

TEST_F(PgClusterTest, Settings) {
  EXPECT_EQ(Value("SHOW server_encoding"), "UTF8");
  EXPECT_EQ(Value("SHOW lc_collate"), "C");
  EXPECT_EQ(Value("SHOW fsync"), "off");
  EXPECT_GE(std::stoi(Value("SHOW max_connections")), 100);
  EXPECT_EQ(Value("SELECT current_user"), "postgres");
  // The cast spells the boolean out as "true"; without it the server would send "t".
  EXPECT_EQ(Value("SELECT rolsuper::text FROM pg_roles WHERE rolname = current_user"), "true");
}

TEST_F(PgClusterTest, ServerNeverRunsAsRoot) {
  struct stat data;
  // PostgreSQL refuses a data directory that belongs to another user, so the owner of data/ tells
  // which user the server runs as.
  ASSERT_EQ(::stat((cluster_.directory() + "/data").c_str(), &data), 0);
  if (::geteuid() == 0) {
    EXPECT_NE(data.st_uid, 0u);
  } else {
    EXPECT_EQ(data.st_uid, ::geteuid());
  }
}

TEST_F(PgClusterTest, CreateDatabaseWithEncoding) {
  for (const std::string encoding : {"UTF8", "SQL_ASCII", "LATIN1"}) {
    SCOPED_TRACE(encoding);
    const std::string name = "db_" + encoding;
    ASSERT_OK(cluster_.CreateDatabase(name, encoding));
    // Asked from inside the new database, so it also proves that the database accepts connections.
    // For LATIN1 the expected text is "LATIN1 C".
    EXPECT_EQ(Value("SELECT pg_encoding_to_char(encoding) || ' ' || datcollate FROM pg_database "
                    "WHERE datname = current_database()",
                    name),
              encoding + " C");
  }
  // The first round of the loop already made `db_UTF8`, so this is a duplicate.
  const absl::Status again = cluster_.CreateDatabase("db_UTF8");
  EXPECT_NE(Message(again).find("already exists"), std::string_view::npos) << Message(again);
}

// Names that need quoting in SQL and percent-encoding in the URI.
TEST_F(PgClusterTest, UriCarriesAnyNames) {
  // The third name holds the characters that delimit parts of a URI, "100%" a percent sign that is
  // not an escape, and the last one both SQL quote characters.
  const std::vector<std::string> names = {"plain", "Two Words",   "a/b?c&d=e#f",
                                          "100%",  "caf\xC3\xA9", "quote\"and'apostrophe"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_OK(cluster_.CreateDatabase(name));
    // Database and schema get the same name, so the one query below checks both ways the name
    // travels in the URI.
    ASSERT_OK(cluster_.CreateSchema(name, name));
    PgUriOptions options;
    options.database = name;
    // search_path takes SQL identifiers: quote it, doubling quotes inside.
    std::string identifier;
    for (const char c : name) identifier += c == '"' ? std::string("\"\"") : std::string(1, c);
    // For the last name this gives "quote""and'apostrophe", outer quotes included. Unquoted, `Two
    // Words` would not parse as one identifier.
    options.search_path = "\"" + identifier + "\"";
    ASSERT_OK_AND_ASSIGN(PgConnection connection, PgConnection::Open(cluster_.Uri(options)));
    ASSERT_OK_AND_ASSIGN(const PgRows rows,
                         connection.Query("SELECT current_database(), current_schema()"));
    // current_schema() skips schemas that do not exist, so a mangled search_path would give NULL
    // or another name here.
    EXPECT_EQ(rows, (PgRows{{name, name}}));
  }
}

TEST_F(PgClusterTest, SchemaInSearchPathTakesNewTables) {
  ASSERT_OK(cluster_.CreateSchema("team_a"));
  ASSERT_FALSE(cluster_.CreateSchema("team_a").ok());
  PgUriOptions options;
  options.search_path = "team_a";
  ASSERT_OK_AND_ASSIGN(PgConnection connection, PgConnection::Open(cluster_.Uri(options)));
  ASSERT_OK(connection.Execute("CREATE TABLE entries (id text)"));
  // pg_tables covers every schema of the database, so the answer does not depend on this
  // connection's own search_path. QueryValue also insists on exactly one such table.
  EXPECT_EQ(Value("SELECT schemaname FROM pg_tables WHERE tablename = 'entries'"), "team_a");
}

TEST_F(PgClusterTest, PasswordRoleNeedsItsPassword) {
  // Several of these characters would end or split the user part of a URI if they were not
  // percent-encoded.
  const std::string password = "p@ss:w/rd %&?";
  ASSERT_OK(cluster_.CreatePasswordRole("writer", password));
  ASSERT_OK(cluster_.CreatePasswordRole("reader", "other"));  // the group exists by then
  struct Case {
    std::string user;
    std::string password;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"writer", password, true},     {"writer", "wrong", false}, {"writer", "", false},
      {"reader", "other", true},      {"postgres", "", true},  // everyone else is trusted
      {"postgres", "anything", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " / " + c.password);
    PgUriOptions options;
    options.user = c.user;
    options.password = c.password;
    const absl::StatusOr<PgConnection> connection = PgConnection::Open(cluster_.Uri(options));
    EXPECT_EQ(connection.ok(), c.connects) << Message(connection.status());
    // With no password to send, libpq gives up by itself with different wording, so the server's
    // message is expected only when a wrong one was sent.
    if (!c.connects && !c.password.empty()) {
      EXPECT_NE(Message(connection.status()).find("password authentication failed"),
                std::string_view::npos)
          << Message(connection.status());
    }
  }
}

TEST_F(PgClusterTest, RestartKeepsDataAndDropsConnections) {
  // Both rounds use the same cluster, so the table from the first is still there in the second.
  // Each adds one row, which makes the final count 2.
  for (const StopMode mode : {StopMode::kFast, StopMode::kImmediate}) {
    SCOPED_TRACE(mode == StopMode::kFast ? "fast" : "immediate");
    ASSERT_OK_AND_ASSIGN(PgConnection before, cluster_.Connect());
    ASSERT_OK(
        before.Execute("CREATE TABLE IF NOT EXISTS kept (n int); INSERT INTO kept VALUES (1)"));
    // The start time identifies the server process; a changed value proves that a new one is
    // answering.
    const std::string started = Value("SELECT pg_postmaster_start_time()::text");

    ASSERT_OK(cluster_.Restart(mode));
    // libpq does not reconnect by itself, so a handle to the old server stays broken though the
    // new one is up.
    EXPECT_FALSE(before.Execute("SELECT 1").ok());
    EXPECT_NE(Value("SELECT pg_postmaster_start_time()::text"), started);
    EXPECT_EQ(Value("SHOW listen_addresses"), "");
  }
  EXPECT_EQ(Value("SELECT count(*) FROM kept"), "2");
}

TEST_F(PgClusterTest, ServerDownAndUpAgain) {
  ASSERT_OK(cluster_.StopServer());
  const absl::StatusOr<PgConnection> down = cluster_.Connect();
  ASSERT_FALSE(down.ok());
  // libpq names the socket path it tried, and that path lies in the cluster's directory.
  EXPECT_NE(Message(down.status()).find(cluster_.directory()), std::string_view::npos)
      << Message(down.status());
  EXPECT_FALSE(cluster_.StopServer().ok());  // not running

  ASSERT_OK(cluster_.StartServer());
  EXPECT_EQ(Value("SELECT 1"), "1");
  EXPECT_FALSE(cluster_.StartServer().ok());  // running already
}

TEST_F(PgClusterTest, StopRemovesEverything) {
  // Both are copied first, because Stop empties the cluster's own directory.
  const std::string directory = cluster_.directory();
  const std::string uri = cluster_.Uri();
  ASSERT_OK(cluster_.Stop());
  EXPECT_FALSE(cluster_.started());
  EXPECT_FALSE(Exists(directory));
  EXPECT_FALSE(PgConnection::Open(uri).ok());
  ASSERT_OK(cluster_.Stop());  // nothing left to stop

  ASSERT_OK(cluster_.Start());  // and a new one
  EXPECT_NE(cluster_.directory(), directory);
  EXPECT_EQ(Value("SELECT 1"), "1");
}

TEST_F(PgClusterTest, AttachedClusterIsNotStopped) {
  PgCluster attached;
  ASSERT_OK(attached.Attach(cluster_.directory()));
  EXPECT_EQ(attached.Uri(), cluster_.Uri());
  ASSERT_OK_AND_ASSIGN(const PgRows rows, attached.Query("SELECT 1"));
  EXPECT_EQ(rows, (PgRows{{"1"}}));
  // The braced list makes all three calls, in this order, before the loop body first runs.
  for (const absl::Status& refused :
       {attached.Restart(), attached.StopServer(), attached.StartServer()}) {
    EXPECT_FALSE(refused.ok());
  }
  // This also detaches the object, which the Attach below requires.
  ASSERT_OK(attached.Stop());
  EXPECT_EQ(Value("SELECT 1"), "1");
  EXPECT_TRUE(Exists(cluster_.directory()));

  TempDir plain;
  EXPECT_FALSE(attached.Attach(plain.path()).ok());
}

TEST(PgClusterLifetime, DestructorRemovesEverything) {
  std::string directory;
  {
    PgCluster cluster;
    ASSERT_OK(cluster.Start());
    // Copied out, since directory() returns a reference into an object that dies with this block.
    directory = cluster.directory();
    ASSERT_TRUE(Exists(directory));
  }
  EXPECT_FALSE(Exists(directory));
}

// A test process killed by a time-out never runs its destructors; the
// sandbox must still go.
TEST(PgClusterLifetime, RemovedWhenItsProcessDies) {
  // The pipe carries the directory's name from the child to this process.
  int pipe_fds[2];
  // Close-on-exec, so that the server and the watcher do not hold it open.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto* cluster = new PgCluster;  // never destroyed: the process just ends
    // When Start fails the child writes nothing, which the parent sees as an empty name.
    const std::string directory = cluster->Start().ok() ? cluster->directory() : "";
    ssize_t written = ::write(pipe_fds[1], directory.data(), directory.size());
    ::_exit(written == static_cast<ssize_t>(directory.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string directory;
  char buffer[512];
  // read returns 0 only once every write end is closed, which is why the parent closes its own
  // copy first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    directory.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  // Reaping the child before the clock starts means the deadline counts from its death.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(directory.empty()) << "the child could not start a cluster";

  // The watcher looks once a second; give a loaded machine ample time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Exists(directory) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(Exists(directory));
}

// The socket path goes into the server's settings and must fit a socket
// address; a directory that cannot work is refused before anything starts.
TEST(PgClusterLifetime, RefusedTemporaryDirectories) {
  struct Case {
    std::string tmpdir;
    std::string message;
  };
  // The second name alone has 100 characters; "/.s.PGSQL.5432" adds 14 more, and 114 exceeds the
  // 107 that a Linux socket address holds besides its terminator.
  const std::vector<Case> cases = {
      {"with space", "only letters, digits"},
      {std::string(100, 'd'), "too long for a socket path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    TempDir tmp;
    MakeDirs(tmp.Join(c.tmpdir));
    // Lasts for one round. Destruction runs in reverse, so the cluster goes before the variable is
    // restored and the directory removed.
    ScopedEnv env("TMPDIR", tmp.Join(c.tmpdir).c_str());
    PgCluster cluster;
    const absl::Status status = cluster.Start();
    ASSERT_FALSE(status.ok());
    EXPECT_NE(Message(status).find(c.message), std::string_view::npos) << Message(status);
    EXPECT_FALSE(cluster.started());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Join(c.tmpdir))) << "left behind";
  }
}

TEST(PgClusterShared, OneClusterPerProcessSchemaPerTest) {
  ASSERT_OK_AND_ASSIGN(PgCluster* const cluster, SharedPgCluster());
  ASSERT_OK_AND_ASSIGN(PgCluster* const again, SharedPgCluster());
  EXPECT_EQ(cluster, again);
  // Other tests are using it, whether this process started it or not.
  EXPECT_FALSE(cluster->Restart().ok());
  EXPECT_FALSE(cluster->StopServer().ok());

  std::string name;
  {
    ASSERT_OK_AND_ASSIGN(ScopedPgSchema schema, ScopedPgSchema::Create(*cluster));
    ASSERT_OK_AND_ASSIGN(ScopedPgSchema other, ScopedPgSchema::Create(*cluster));
    EXPECT_NE(schema.name(), other.name());
    // Kept for the lookup after the block. There the connection closes before the schemas are
    // dropped, being declared after them.
    name = schema.name();
    ASSERT_OK_AND_ASSIGN(PgConnection connection, PgConnection::Open(schema.Uri()));
    ASSERT_OK_AND_ASSIGN(const std::string current,
                         connection.QueryValue("SELECT current_schema()"));
    EXPECT_EQ(current, name);
  }
  // pg_namespace lists the schemas of one database; this asks `postgres`, the default that Create
  // used as well.
  ASSERT_OK_AND_ASSIGN(
      const PgRows left,
      cluster->Query("SELECT nspname FROM pg_namespace WHERE nspname = '" + name + "'"));
  EXPECT_TRUE(left.empty()) << "schema not dropped";
}

TEST(PgConnectionTest, QueriesAndErrors) {
  ASSERT_OK_AND_ASSIGN(PgCluster* const cluster, SharedPgCluster());
  ASSERT_OK_AND_ASSIGN(PgConnection connection, cluster->Connect());
  // Tab, newline and a two-byte character must survive the text format, and NULL must stay
  // distinct from an empty string.
  ASSERT_OK_AND_ASSIGN(const PgRows rows,
                       connection.Query("SELECT $1::text, NULL::text UNION ALL SELECT '', 'x'",
                                        {std::string("a\tb\n\xC3\xA9")}));
  EXPECT_EQ(rows, (PgRows{{"a\tb\n\xC3\xA9", std::nullopt}, {"", "x"}}));

  const absl::Status missing = connection.Execute("SELECT * FROM no_such_table");
  EXPECT_EQ(Message(missing), "relation \"no_such_table\" does not exist (SQLSTATE 42P01)");
  // Too many columns, no row, and a NULL: each breaks the one-value rule in its own way.
  for (const char* not_one : {"SELECT 1, 2", "SELECT 1 WHERE false", "SELECT NULL"}) {
    EXPECT_FALSE(connection.QueryValue(not_one).ok()) << not_one;
  }
  EXPECT_FALSE(PgConnection::Open(cluster->Uri("no_such_database")).ok());
}

// scripts/pg-sandbox removes directories; it must never remove one it did not make.
TEST(PgSandboxScript, LeavesForeignDirectoriesAlone) {
  TempDir tmp;
  WriteFile(tmp.Join("keep"), "mine");
  // All four commands run on the same directory, so the file has to survive each in turn.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"stop", tmp.path()},
           {"stop-server", tmp.path()},
           {"start", tmp.path()},
           {"start", "--replace", tmp.path()},
       }) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    base::ProcessOptions options;
    options.argv = {JOTLINE_PG_SANDBOX};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.capture_stderr = true;
    ASSERT_OK_AND_ASSIGN(const base::ProcessResult result, base::RunProcess(options));
    EXPECT_EQ(result.exit_code, 1) << result.stderr_data;
    EXPECT_TRUE(result.stdout_data.empty());
    EXPECT_EQ(ReadFile(tmp.Join("keep")), "mine");
  }
}

}  // namespace
}  // namespace jot::testing
