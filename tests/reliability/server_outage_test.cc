// A server journal whose server misbehaves: one that is read-only (a
// standby), one that does not answer a statement, one that drops the
// connection after an add or a todo change was sent, a multi-host URI whose
// first host never answers, and a session that must carry nothing from one
// transaction to the next (a transaction pooler hands its connection on).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "e2e/harness.h"
#include "journal/pg/store.h"
#include "journal/store.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

const char kEntry[] = R"({"kind":"decision","summary":"kept","event_key":"k"})";
const char kReadOnly[] =
    ": the server is read-only (a standby); add target_session_attrs=read-write to the URI to "
    "reach the primary";

// Waits up to 4 s for `count_sql` to answer "1"; whether it did.
bool WaitForOne(PgConnection& watcher, const std::string& count_sql) {
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  while (Clock::now() < deadline) {
    absl::StatusOr<std::string> count = watcher.QueryValue(count_sql);
    if (count.ok() && *count == "1") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A Unix socket at `directory`/.s.PGSQL.5432 that listens and never
// accepts: a host that takes the connection and never answers.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& directory) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory + "/.s.PGSQL.5432";
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
          ::listen(fd_, 16) == 0;
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// `args` with --db `db` after the command's words ("todo" and its verb).
std::vector<std::string> WithDb(std::vector<std::string> args, const std::string& db) {
  const auto at = args.begin() + (args[0] == "todo" ? 2 : 1);
  args.insert(at, {"--db", db});
  return args;
}

// `uri` with its host= list replaced by `hosts`.
std::string WithHosts(const std::string& uri, const std::string& hosts) {
  const size_t begin = uri.find("host=") + 5;
  const size_t end = uri.find('&', begin);
  return uri.substr(0, begin) + hosts + (end == std::string::npos ? "" : uri.substr(end));
}

using ServerOutageTest = ServerJournalTest;

// A database that is read-only by default stands for a standby: a journal
// without tables reads as empty, as a fresh one does; writes name the fix.
TEST_F(ServerOutageTest, ReadOnlyServerReadsAsEmptyAndRefusesWrites) {
  const std::string empty_db = UniquePgName("standby");
  const std::string full_db = UniquePgName("standby");
  for (const std::string& db : {empty_db, full_db}) {
    absl::Status status = cluster().CreateDatabase(db);
    ASSERT_TRUE(status.ok()) << base::Message(status);
  }
  const std::string stored =
      MustCreate({"add", "--no-project", "--db", cluster().Uri(full_db)}, kEntry);
  for (const std::string& db : {empty_db, full_db}) {
    absl::Status status =
        cluster().Execute("ALTER DATABASE \"" + db + "\" SET default_transaction_read_only = on");
    ASSERT_TRUE(status.ok()) << base::Message(status);
  }

  // Reads of the journal without tables answer as a fresh journal does.
  const std::vector<std::vector<std::string>> reads = {
      {"list"},
      {"show", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"todo", "list"},
      {"todo", "show", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"export", "--format", "json"},
      {"export", "--format", "markdown"}};
  for (const auto& read : reads) {
    SCOPED_TRACE(Joined(read));
    const CommandResult standby = Jot(WithDb(read, cluster().Uri(empty_db)));
    const CommandResult fresh = Jot(read);  // the test's own empty schema
    EXPECT_EQ(standby.status, fresh.status) << standby;
    EXPECT_EQ(standby.out, fresh.out);
    EXPECT_EQ(standby.err, fresh.err);
  }
  EXPECT_EQ(ServerRelations(cluster(), "public", empty_db), std::vector<std::string>());

  // Reads of a journal that is there work; every write is refused with the
  // hint, on both.
  const CommandResult list = Jot({"list", "--db", cluster().Uri(full_db)});
  ExpectOk(list);
  EXPECT_EQ(ParseOutput(list.out).items.size(), 1u);
  for (const std::string& db : {empty_db, full_db}) {
    for (const auto& write :
         std::vector<std::vector<std::string>>{{"add", "--no-project"},
                                               {"todo", "add", "--no-project", "a todo"},
                                               {"todo", "done", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}}) {
      SCOPED_TRACE(db + ": " + Joined(write));
      EXPECT_EQ(CleanFailureMessage(Jot(WithDb(write, cluster().Uri(db)),
                                        R"({"kind":"decision","summary":"new"})")),
                "server " + cluster().Uri(db) + kReadOnly);
    }
  }
  EXPECT_EQ(ReadServerEntries(cluster(), "public", full_db).size(), 1u);
  EXPECT_EQ(ReadServerEntries(cluster(), "public", full_db).begin()->first, stored);
  for (const std::string& db : {empty_db, full_db}) {
    absl::Status status = cluster().Execute("DROP DATABASE \"" + db + "\"");
    EXPECT_TRUE(status.ok()) << base::Message(status);
  }
}

// A read held up by a lock past the answer timeout is cancelled, and
// nothing of it stays on the server.
TEST_F(ServerOutageTest, StatementWithoutAnAnswerIsCancelled) {
  ExpectOk(Jot({"add", "--no-project"}, kEntry));
  absl::StatusOr<PgConnection> holder = PgConnection::Open(uri());
  ASSERT_TRUE(holder.ok()) << base::Message(holder.status());
  absl::Status status = holder->Execute("BEGIN; LOCK TABLE entries IN ACCESS EXCLUSIVE MODE");
  ASSERT_TRUE(status.ok()) << base::Message(status);
  absl::StatusOr<std::string> holder_pid = holder->QueryValue("SELECT pg_backend_pid()");
  ASSERT_TRUE(holder_pid.ok()) << base::Message(holder_pid.status());

  SetEnv("JOTLINE_SERVER_TIMEOUT", "2");
  const auto started = Clock::now();
  const CommandResult r = Jot({"list"});
  const auto took = Clock::now() - started;
  EXPECT_EQ(CleanFailureMessage(r),
            "server " + cluster().Uri() + ": no answer within 2 s; the statement was cancelled");
  // The answer timeout ended it, not the lock wait.
  EXPECT_LT(took, std::chrono::milliseconds(journal::kLockWaitMs));

  absl::StatusOr<PgConnection> watcher = PgConnection::Open(cluster().Uri());
  ASSERT_TRUE(watcher.ok()) << base::Message(watcher.status());
  EXPECT_TRUE(WaitForOne(*watcher,
                         "SELECT (count(*) = 0)::int FROM pg_catalog.pg_stat_activity "
                         "WHERE " +
                             *holder_pid + " = ANY(pg_blocking_pids(pid))"))
      << "a statement still waits behind the lock";
  status = holder->Execute("ROLLBACK");
  ASSERT_TRUE(status.ok()) << base::Message(status);
  ExpectOk(Jot({"list"}));
}

TEST_F(ServerOutageTest, AnswerTimeoutOutOfRangeIsRefused) {
  for (const char* value : {"0", "-1", "1.5", "2s", "abc", "86401", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    SetEnv("JOTLINE_SERVER_TIMEOUT", value);
    EXPECT_EQ(CleanFailureMessage(Jot({"list"})),
              "JOTLINE_SERVER_TIMEOUT: not a whole number of seconds from 1 to 86400");
  }
  for (const char* value : {"", "1", "86400"}) {
    SetEnv("JOTLINE_SERVER_TIMEOUT", value);
    ExpectOk(Jot({"list"}));
  }
}

// The server ends the session of a write that waits on a lock: the write
// may or may not have been stored, and the message says so and what to do.
TEST_F(ServerOutageTest, ConnectionLostAfterAWriteWasSentSaysItMayBeStored) {
  const CommandResult todo = Jot({"todo", "add", "--no-project", "a todo"});
  const std::string todo_id = todo.StatusId("created");
  ASSERT_FALSE(todo_id.empty()) << todo;
  struct Case {
    std::string table;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"entries",
       {"add", "--no-project"},
       "server connection lost after the add was sent: it may have been stored; retry with the "
       "same event_key"},
      {"todos",
       {"todo", "done", todo_id},
       "server connection lost after the todo change was sent: it may have been stored; check "
       "with todo list before retrying"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    absl::StatusOr<PgConnection> holder = PgConnection::Open(uri());
    ASSERT_TRUE(holder.ok()) << base::Message(holder.status());
    absl::Status status =
        holder->Execute("BEGIN; LOCK TABLE " + c.table + " IN ACCESS EXCLUSIVE MODE");
    ASSERT_TRUE(status.ok()) << base::Message(status);
    absl::StatusOr<std::string> holder_pid = holder->QueryValue("SELECT pg_backend_pid()");
    ASSERT_TRUE(holder_pid.ok()) << base::Message(holder_pid.status());
    absl::StatusOr<PgConnection> watcher = PgConnection::Open(cluster().Uri());
    ASSERT_TRUE(watcher.ok()) << base::Message(watcher.status());

    CommandResult during;
    std::thread write([&] { during = Jot(c.args, kEntry); });
    // Only the backend this test's lock holds up: other tests share the server.
    const std::string blocked =
        "FROM pg_catalog.pg_stat_activity WHERE " + *holder_pid + " = ANY(pg_blocking_pids(pid))";
    EXPECT_TRUE(WaitForOne(*watcher, "SELECT count(*) " + blocked)) << "the write never waited";
    status = watcher->Execute("SELECT pg_terminate_backend(pid) " + blocked);
    EXPECT_TRUE(status.ok()) << base::Message(status);
    write.join();
    EXPECT_EQ(CleanFailureMessage(during), "server " + cluster().Uri() + ": " + c.message);
    status = holder->Execute("ROLLBACK");
    ASSERT_TRUE(status.ok()) << base::Message(status);
  }
  // The retry with the same key stores one row.
  const CommandResult retry = Jot({"add", "--no-project"}, kEntry);
  ExpectOk(retry);
  EXPECT_EQ(ParseStatus(retry.out).status, "created") << retry;
  EXPECT_EQ(ServerEntries().size(), 1u);
  const CommandResult again = Jot({"add", "--no-project"}, kEntry);
  EXPECT_EQ(ParseStatus(again.out).status, "existing") << again;
  EXPECT_EQ(ServerEntries().size(), 1u);
}

// Each host of a multi-host URI gets connect_timeout of its own: a first
// host that takes the connection and never answers costs that long, and
// the second is reached. With no host answering, each is named.
TEST_F(ServerOutageTest, EachHostGetsAConnectTimeoutOfItsOwn) {
  const std::string silent_dir = tmp() + "/silent";
  const std::string other_dir = tmp() + "/other";
  MakeDirs(silent_dir);
  MakeDirs(other_dir);
  SilentSocket silent(silent_dir);
  ASSERT_TRUE(silent.ok());
  SilentSocket other(other_dir);
  ASSERT_TRUE(other.ok());

  const std::string reachable =
      WithHosts(uri(), silent_dir + "," + cluster().directory()) + "&connect_timeout=2";
  const auto started = Clock::now();
  MustCreate({"add", "--no-project", "--db", reachable}, kEntry);
  EXPECT_GE(Clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(ServerEntries().size(), 1u);

  const std::string unreachable =
      WithHosts(uri(), silent_dir + "," + other_dir) + "&connect_timeout=2";
  const std::string message = CleanFailureMessage(Jot({"list", "--db", unreachable}));
  EXPECT_NE(message.find(silent_dir + " port 5432: timeout expired; " + other_dir +
                         " port 5432: timeout expired"),
            std::string::npos)
      << message;
}

using ServerLossTest = OwnServerTest;

// A lost connection is kUnavailable, and the store it happened to does not
// pretend to work afterwards; failures of another kind keep their codes.
TEST_F(ServerLossTest, LostConnectionIsUnavailableForEveryLaterCall) {
  const std::string db = cluster_.Uri();
  absl::StatusOr<std::unique_ptr<journal::PgStore>> store = journal::PgStore::Open(db);
  ASSERT_TRUE(store.ok()) << base::Message(store.status());
  journal::Entry entry;
  absl::StatusOr<bool> found = (*store)->FindEntry("ABCDEFGHIJKLMNOPQRSTUVWXYZ", &entry);
  ASSERT_TRUE(found.ok()) << base::Message(found.status());

  absl::Status status = cluster_.Restart(StopMode::kImmediate);
  ASSERT_TRUE(status.ok()) << base::Message(status);
  found = (*store)->FindEntry("ABCDEFGHIJKLMNOPQRSTUVWXYZ", &entry);
  EXPECT_EQ(found.status().code(), absl::StatusCode::kUnavailable) << found.status();
  EXPECT_TRUE(base::Message(found.status()).starts_with("server " + db + ": "));
  // The server is back, but this store's connection is not.
  std::vector<journal::Todo> todos;
  status = (*store)->ReadTodos(journal::TodoQueryPlan{}, &todos);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(base::Message(status), "server " + db +
                                       ": the connection to the server was lost earlier; open "
                                       "the journal again");
  // A new store works.
  store = journal::PgStore::Open(db);
  ASSERT_TRUE(store.ok()) << base::Message(store.status());

  // A server that is down is unavailable; one that answers and refuses is not.
  const absl::StatusOr<std::unique_ptr<journal::PgStore>> missing =
      journal::PgStore::Open(cluster_.Uri(UniquePgName("missing")));
  EXPECT_NE(missing.status().code(), absl::StatusCode::kUnavailable) << missing.status();
  EXPECT_FALSE(missing.ok());
  status = cluster_.StopServer();
  ASSERT_TRUE(status.ok()) << base::Message(status);
  const absl::StatusOr<std::unique_ptr<journal::PgStore>> down = journal::PgStore::Open(db);
  EXPECT_EQ(down.status().code(), absl::StatusCode::kUnavailable) << down.status();
}

using ServerSessionTest = OwnServerTest;

// What the server was sent by jotline, one statement a line, from the
// server's log (log_statement = all, each line prefixed with the
// application's name and "|").
std::vector<std::string> JotlineStatements(const std::string& log) {
  std::ifstream in(log);
  std::vector<std::string> statements;
  static const std::regex kStatement("^jotline\\|.*LOG:  (?:statement|execute [^:]*): (.*)$");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kStatement)) statements.push_back(match[1]);
  }
  return statements;
}

// Nothing a command sends outlives its transaction: no session-wide SET or
// set_config, no named prepared statement, no advisory lock, so a pooler may
// hand each transaction's server connection to any client.
TEST_F(ServerSessionTest, CommandsLeaveNothingInTheSession) {
  for (const char* sql : {"ALTER SYSTEM SET log_statement = 'all'",
                          "ALTER SYSTEM SET log_line_prefix = '%a|'", "SELECT pg_reload_conf()"}) {
    const absl::Status status = cluster_.Execute(sql);
    ASSERT_TRUE(status.ok()) << base::Message(status);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reload is asynchronous
  const std::string log = cluster_.directory() + "/server.log";

  ExpectOk(Jot({"list"}));  // makes the journal
  const std::string todo_id = Jot({"todo", "add", "--no-project", "a todo"}).StatusId("created");
  ASSERT_FALSE(todo_id.empty());
  const std::vector<std::vector<std::string>> commands = {
      {"add", "--no-project"},
      {"add", "--no-project"},  // created, then existing
      {"list"},
      {"show", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"todo", "done", todo_id},
      {"todo", "list"},
      {"export", "--format", "json"},
      {"backup", "--output", tmp() + "/backup.db"},
      {"index", "--rebuild"}};
  static const std::regex kSessionState(
      "^(SET|RESET|PREPARE|DISCARD|LISTEN) |set_config\\([^)]*, *false\\)|pg_advisory",
      std::regex::icase);
  for (const auto& args : commands) {
    SCOPED_TRACE(Joined(args));
    const size_t before = JotlineStatements(log).size();
    const CommandResult r = Jot(args, kEntry);
    if (args[0] != "show") ExpectOk(r);
    std::vector<std::string> sent = JotlineStatements(log);
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_FALSE(sent.empty());
    std::string property = "statements";
    for (const std::string& arg : args) property += "_" + arg.substr(0, 8);
    RecordProperty(property, static_cast<int>(sent.size()));
    for (const std::string& statement : sent) {
      EXPECT_FALSE(std::regex_search(statement, kSessionState)) << statement;
    }
  }
}

}  // namespace
}  // namespace jot::testing
