// Server journals that cannot be used as asked: no server, a wrong
// password, a database that is not UTF8, a malformed URI, a database that
// does not exist, tables of someone else's under the journal's names, a
// lock held past the lock timeout, text the server cannot hold, and a
// server that restarts between commands or in the middle of an add. Each
// must end the run with one JSON error line and status 1, show no password,
// and leave nothing half-written.
#include <dirent.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/status.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

const char kEntry[] = R"({"kind":"decision","summary":"kept","event_key":"k"})";

// The names in a directory, "." and ".." aside.
std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

class ServerFaultTest : public ServerJournalTest {
 protected:
  // Every command that opens the journal, pointed at `db`; a backup goes to
  // `scratch`/backup.db and an import copies `local`.
  static std::vector<std::vector<std::string>> Commands(const std::string& db,
                                                        const std::string& scratch,
                                                        const std::string& local) {
    return {{"list", "--db", db},
            {"add", "--no-project", "--db", db},
            {"show", "--db", db, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
            {"export", "--format", "json", "--db", db},
            {"backup", "--db", db, "--output", scratch + "/backup.db"},
            {"import", "--db", db, "--from", local},
            {"todo", "list", "--db", db},
            {"todo", "add", "--db", db, "--no-project", "a todo"}};
  }
};

TEST_F(ServerFaultTest, UnusableServerJournalsFailCleanly) {
  // A local journal for the import to copy from.
  const std::string local = tmp() + "/local.db";
  ExpectOk(Jot({"add", "--no-project", "--db", local}, kEntry));

  // A server that is not running: one of the test's own, stopped.
  PgCluster stopped;
  absl::Status status = stopped.Start();
  ASSERT_TRUE(status.ok()) << base::Message(status);
  status = stopped.StopServer();
  ASSERT_TRUE(status.ok()) << base::Message(status);

  // A role with a password: given a wrong one, or the right one but no
  // right to create the journal's tables.
  const std::string role = UniquePgName("writer");
  const std::string password = "Real-Secret-7f3a";
  const std::string wrong = "Wrong/Guess@91c2";  // percent-encoded in URIs
  status = cluster().CreatePasswordRole(role, password);
  ASSERT_TRUE(status.ok()) << base::Message(status);
  const std::string host = "?host=" + cluster().directory();

  // Databases in other encodings, each to be refused before anything is
  // made in it.
  const std::string ascii_db = UniquePgName("ascii");
  const std::string latin1_db = UniquePgName("latin1");
  for (const auto& [name, encoding] :
       {std::pair{ascii_db, "SQL_ASCII"}, std::pair{latin1_db, "LATIN1"}}) {
    status = cluster().CreateDatabase(name, encoding);
    ASSERT_TRUE(status.ok()) << base::Message(status);
  }

  // Schemas holding tables of someone else's under the journal's names.
  const ScopedPgSchema& other_entries = NewSchema();
  const ScopedPgSchema& other_todos = NewSchema();
  const ScopedPgSchema& entries_view = NewSchema();
  for (const auto& [schema, sql] : std::vector<std::pair<const ScopedPgSchema*, std::string>>{
           {&other_entries, "CREATE TABLE entries (id TEXT PRIMARY KEY, body TEXT)"},
           {&other_todos, "CREATE TABLE todos (id TEXT PRIMARY KEY, note TEXT)"},
           {&entries_view, "CREATE VIEW entries AS SELECT 'x'::text AS id"}}) {
    status = cluster().Execute("SET search_path = \"" + schema->name() + "\"; " + sql);
    ASSERT_TRUE(status.ok()) << base::Message(status);
  }
  const std::vector<std::string> other_entries_before =
      ServerRelations(cluster(), other_entries.name());
  const std::vector<std::string> other_todos_before =
      ServerRelations(cluster(), other_todos.name());
  const std::vector<std::string> entries_view_before =
      ServerRelations(cluster(), entries_view.name());

  const std::string missing_db = UniquePgName("missing");
  const std::string wrong_password_uri =
      cluster().Uri(PgUriOptions{.user = role, .password = wrong, .search_path = ""});
  const std::string right_password_uri =
      cluster().Uri(PgUriOptions{.user = role, .password = password, .search_path = ""});
  // A journal is named by the user, host and database of its URI alone.
  const std::string named = "postgresql://" + role + "@/postgres" + host;

  struct Case {
    std::string name;
    std::string db;
    std::string prefix;    // the message starts with it
    std::string contains;  // and holds this after it
  };
  const std::vector<Case> cases = {
      {"server not running", stopped.Uri(), "connect " + stopped.Uri() + ": ",
       "Is the server running"},
      {"no server at the address", "postgresql://postgres@/postgres?host=" + tmp() + "/nowhere",
       "connect postgresql://postgres@/postgres?host=" + tmp() + "/nowhere: ",
       "No such file or directory"},
      {"wrong password", wrong_password_uri, "connect " + named + ": ",
       "password authentication failed for user \"" + role + "\""},
      {"wrong password as a parameter",
       "postgresql://" + role + "@/postgres" + host + "&password=Wrong%2FGuess%4091c2",
       "connect " + named + ": ", "password authentication failed for user \"" + role + "\""},
      {"right password, no right to create tables", right_password_uri, "open " + named + ": ",
       "permission denied for schema public"},
      {"SQL_ASCII database", cluster().Uri(ascii_db),
       "open " + cluster().Uri(ascii_db) + ": database encoding must be UTF8, not SQL_ASCII", ""},
      {"LATIN1 database", cluster().Uri(latin1_db),
       "open " + cluster().Uri(latin1_db) + ": database encoding must be UTF8, not LATIN1", ""},
      // A URI libpq cannot parse is named by nothing in it.
      {"unclosed IPv6 address", "postgresql://[::1",
       "connect postgresql://***: not a valid connection URI: ", "IPv6 address"},
      {"bad percent-encoding", "postgresql://postgres@/x%zzy" + host,
       "connect postgresql://***: not a valid connection URI: ", "%XX escape"},
      {"unknown parameter", "postgres://postgres@/postgres" + host + "&colour=blue",
       "connect postgres://***: not a valid connection URI: ",
       "a query parameter that libpq does not know"},
      {"port that is not a number", "postgresql://postgres@/postgres" + host + "&port=five",
       "connect postgresql://postgres@/postgres" + host + "&port=five: ",
       "invalid integer value \"five\" for connection option \"port\""},
      {"database that does not exist", cluster().Uri(missing_db),
       "connect " + cluster().Uri(missing_db) + ": ",
       "database \"" + missing_db + "\" does not exist"},
      {"entries with other columns", other_entries.Uri(),
       "open " + cluster().Uri() +
           ": table entries exists with other columns: it has no column \"occurred_at\"",
       ""},
      {"todos with other columns", other_todos.Uri(),
       "open " + cluster().Uri() +
           ": table todos exists with other columns: it has no column \"title\"",
       ""},
      {"entries is a view", entries_view.Uri(),
       "open " + cluster().Uri() + ": \"entries\" exists and is not a table", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string scratch = tmp() + "/case" + std::to_string(i);
    MakeDirs(scratch);
    for (const auto& args : Commands(c.db, scratch, local)) {
      SCOPED_TRACE(c.name + ": " + args[0] + " " + args[1]);
      const CommandResult r = Jot(args, kEntry);
      const std::string message = CleanFailureMessage(r);
      EXPECT_TRUE(message.starts_with(c.prefix)) << message;
      EXPECT_NE(message.find(c.contains, c.prefix.size()), std::string::npos) << message;
      for (const std::string& secret : {password, wrong, std::string("Wrong%2FGuess%4091c2")}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
      }
      // No snapshot, and no temporary file beside it.
      EXPECT_EQ(DirectoryNames(scratch), std::vector<std::string>());
    }
  }

  // Nothing was made where the journal was refused.
  EXPECT_EQ(ServerRelations(cluster(), "public", ascii_db), std::vector<std::string>());
  EXPECT_EQ(ServerRelations(cluster(), "public", latin1_db), std::vector<std::string>());
  EXPECT_EQ(ServerRelations(cluster(), other_entries.name()), other_entries_before);
  EXPECT_EQ(ServerRelations(cluster(), other_todos.name()), other_todos_before);
  EXPECT_EQ(ServerRelations(cluster(), entries_view.name()), entries_view_before);
  absl::StatusOr<PgRows> databases = cluster().Query(
      "SELECT datname FROM pg_catalog.pg_database WHERE datname = '" + missing_db + "'");
  ASSERT_TRUE(databases.ok()) << base::Message(databases.status());
  EXPECT_TRUE(databases->empty());
  for (const std::string& name : {ascii_db, latin1_db}) {
    status = cluster().Execute("DROP DATABASE \"" + name + "\"");
    EXPECT_TRUE(status.ok()) << base::Message(status);
  }
}

// Every table and index is there, so opening does not look at the columns;
// the command that meets a missing one still says which, and stores nothing.
TEST_F(ServerFaultTest, TablesAlteredAfterTheJournalWasMadeAreNamed) {
  ExpectOk(Jot({"todo", "add", "--no-project", "a todo"}));
  const std::string local = tmp() + "/local.db";
  ExpectOk(Jot({"add", "--no-project", "--db", local}, kEntry));
  absl::Status status = cluster().Execute("ALTER TABLE \"" + schema() +
                                          "\".entries DROP COLUMN summary; ALTER TABLE \"" +
                                          schema() + "\".todos RENAME COLUMN title TO name");
  ASSERT_TRUE(status.ok()) << base::Message(status);

  const std::string scratch = tmp() + "/scratch";
  MakeDirs(scratch);
  for (const auto& args : Commands(uri(), scratch, local)) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const std::string message = CleanFailureMessage(Jot(args, kEntry));
    // The first altered table is named, as opening an altered journal does.
    EXPECT_EQ(message, "open " + cluster().Uri() +
                           ": table entries exists with other columns: it has no column "
                           "\"summary\"");
    EXPECT_EQ(DirectoryNames(scratch), std::vector<std::string>());
  }
}

// The unique index is what keeps a retried add from storing a second row:
// a journal found without it gets it back before the command runs.
TEST_F(ServerFaultTest, DroppedIndexesAreMadeAgainByTheNextCommand) {
  ExpectOk(Jot({"list"}));
  const std::vector<std::string> complete = ServerRelations(cluster(), schema());
  absl::Status status =
      cluster().Execute("DROP INDEX \"" + schema() + "\".entries_event; DROP INDEX \"" + schema() +
                        "\".todos_project");
  ASSERT_TRUE(status.ok()) << base::Message(status);
  ASSERT_NE(ServerRelations(cluster(), schema()), complete);

  ExpectOk(Jot({"add", "--no-project"}, kEntry));
  EXPECT_EQ(ServerRelations(cluster(), schema()), complete);
  const CommandResult retried = Jot({"add", "--no-project"}, kEntry);
  EXPECT_EQ(ParseStatus(retried.out).status, "existing") << retried;
  EXPECT_EQ(ServerEntries().size(), 1u);
}

TEST_F(ServerFaultTest, LockHeldLongerThanTheLockTimeout) {
  for (int i = 0; i < 2; ++i) {
    ExpectOk(Jot({"add", "--no-project"},
                 absl::StrFormat(R"({"kind":"release","summary":"entry %d"})", i)));
  }
  absl::StatusOr<PgConnection> holder = PgConnection::Open(uri());
  ASSERT_TRUE(holder.ok()) << base::Message(holder.status());
  absl::Status status = holder->Execute("BEGIN; LOCK TABLE entries IN ACCESS EXCLUSIVE MODE");
  ASSERT_TRUE(status.ok()) << base::Message(status);

  const CommandResult r = Jot({"add", "--no-project"}, kEntry);
  EXPECT_TRUE(CleanFailureMessage(r).starts_with("database is locked")) << r;
  // The todos are not held up by a lock on the entries.
  ExpectOk(Jot({"todo", "list"}));

  status = holder->Execute("ROLLBACK");
  ASSERT_TRUE(status.ok()) << base::Message(status);
  // Nothing of the refused add was kept: its key is still free.
  EXPECT_EQ(ServerEntries().size(), 2u);
  const CommandResult again = Jot({"add", "--no-project"}, kEntry);
  ExpectOk(again);
  EXPECT_EQ(ParseStatus(again.out).status, "created");
}

TEST_F(ServerFaultTest, TextWithANulCharacterIsRefusedAndNothingStored) {
  const CommandResult todo = Jot({"todo", "add", "--no-project", "kept as it is"});
  const std::string todo_id = todo.StatusId("created");
  ASSERT_FALSE(todo_id.empty()) << todo;
  struct Case {
    std::vector<std::string> args;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{"add", "--no-project"}, R"({"kind":"decision","summary":"a\u0000b"})"},
      {{"add", "--no-project"}, R"({"kind":"decision","summary":"s","details":"\u0000"})"},
      {{"add", "--no-project"}, R"({"kind":"decision","summary":"s","event_key":"k\u0000"})"},
      {{"add", "--no-project"}, R"({"kind":"decision","summary":"s","source_ref":"r\u0000"})"},
      {{"todo", "add", "--json", "-"}, R"({"title":"t\u0000"})"},
      {{"todo", "add", "--json", "-"}, R"({"title":"t","details":"\u0000"})"},
      {{"todo", "update", todo_id, "--json", "-"}, R"({"details":"d\u0000"})"},
  };
  const std::string todos_before = Jot({"todo", "list", "--status", "all"}).out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(CleanFailureMessage(Jot(c.args, c.json)),
              "server journals cannot store U+0000 (a NUL character) in text");
  }
  EXPECT_EQ(ServerEntries().size(), 0u);
  EXPECT_EQ(Jot({"todo", "list", "--status", "all"}).out, todos_before);
  // A filter holding it matches nothing rather than failing.
  const CommandResult search = Jot({"list", "--search", std::string("a\0b", 3)});
  EXPECT_EQ(search.status, 0) << search;
}

using ServerRestartFaultTest = OwnServerTest;

TEST_F(ServerRestartFaultTest, ServerRestartedBetweenCommands) {
  const std::string first = MustCreate({"add", "--no-project"}, kEntry);
  for (const StopMode mode : {StopMode::kFast, StopMode::kImmediate}) {
    const absl::Status status = cluster_.Restart(mode);
    ASSERT_TRUE(status.ok()) << base::Message(status);
    // The retry of a stored add still finds it; a new add is created.
    const CommandResult retry = Jot({"add", "--no-project"}, kEntry);
    ExpectOk(retry);
    EXPECT_EQ(retry.StatusId("existing"), first) << retry;
    const std::string key = mode == StopMode::kFast ? "after-fast" : "after-immediate";
    MustCreate({"add", "--no-project"},
               R"({"kind":"decision","summary":"after","event_key":")" + key + "\"}");
  }
  const CommandResult list = Jot({"list"});
  ExpectOk(list);
  EXPECT_EQ(ParseOutput(list.out).items.size(), 3u);
}

TEST_F(ServerRestartFaultTest, ServerKilledWhileAnAddWaitsAndRetriedAfterwards) {
  ExpectOk(Jot({"list"}));  // the tables exist
  absl::StatusOr<PgConnection> holder = PgConnection::Open(cluster_.Uri());
  ASSERT_TRUE(holder.ok()) << base::Message(holder.status());
  absl::Status status = holder->Execute("BEGIN; LOCK TABLE entries IN ACCESS EXCLUSIVE MODE");
  ASSERT_TRUE(status.ok()) << base::Message(status);

  // A connection of its own: inside the holder's transaction the activity
  // view would not change.
  absl::StatusOr<PgConnection> watcher = PgConnection::Open(cluster_.Uri());
  ASSERT_TRUE(watcher.ok()) << base::Message(watcher.status());

  // The add waits on the lock; the server goes down under it.
  CommandResult during;
  std::thread add([&] { during = Jot({"add", "--no-project"}, kEntry); });
  bool waiting = false;
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  while (!waiting && Clock::now() < deadline) {
    absl::StatusOr<std::string> count = watcher->QueryValue(
        "SELECT count(*) FROM pg_catalog.pg_stat_activity "
        "WHERE application_name = 'jotline' AND wait_event_type = 'Lock'");
    waiting = count.ok() && *count == "1";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting) << "the add never waited on the lock";
  status = cluster_.StopServer(StopMode::kImmediate);
  EXPECT_TRUE(status.ok()) << base::Message(status);
  add.join();
  const std::string message = CleanFailureMessage(during);
  EXPECT_TRUE(message.starts_with("server " + cluster_.Uri() + ": ")) << message;

  status = cluster_.StartServer();
  ASSERT_TRUE(status.ok()) << base::Message(status);
  EXPECT_EQ(ReadServerEntries(cluster_, "public").size(), 0u);
  const std::string id = MustCreate({"add", "--no-project"}, kEntry);
  const CommandResult again = Jot({"add", "--no-project"}, kEntry);
  ExpectOk(again);
  EXPECT_EQ(again.StatusId("existing"), id) << again;
  EXPECT_EQ(ReadServerEntries(cluster_, "public").size(), 1u);
}

}  // namespace
}  // namespace jot::testing
