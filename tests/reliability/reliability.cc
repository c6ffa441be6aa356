#include "reliability/reliability.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json_writer.h"
#include "base/status.h"
#include "e2e/harness.h"

namespace jot::testing {
namespace {

// One connection to an existing file, closed on destruction. No file is
// created: a missing path fails.
class Connection {
 public:
  explicit Connection(const std::string& path) {
    const int rc = ::sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      error_ = db_ != nullptr ? ::sqlite3_errmsg(db_) : ::sqlite3_errstr(rc);
      ::sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~Connection() { ::sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }
  const std::string& error() const { return error_; }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

std::string Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = ::sqlite3_column_text(stmt, column);
  return text == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(::sqlite3_column_bytes(stmt, column)));
}

}  // namespace

std::string IntegrityCheck(const std::string& path) {
  Connection c(path);
  if (c.db() == nullptr) return "cannot open: " + c.error();
  sqlite3_stmt* stmt = nullptr;
  if (::sqlite3_prepare_v2(c.db(), "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
    return std::string("cannot check: ") + ::sqlite3_errmsg(c.db());
  }
  std::string report;
  int rc;
  while ((rc = ::sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!report.empty()) report += "\n";
    report += Text(stmt, 0);
  }
  if (rc != SQLITE_DONE) report += std::string(" (step: ") + ::sqlite3_errmsg(c.db()) + ")";
  ::sqlite3_finalize(stmt);
  return report;
}

std::map<std::string, Row> ReadEntries(const std::string& path) {
  std::map<std::string, Row> rows;
  Connection c(path);
  if (c.db() == nullptr) {
    ADD_FAILURE() << "cannot open " << path << ": " << c.error();
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "SELECT id, occurred_at, timezone, project, tags, kind, summary, details, source_ref, "
      "event_key FROM entries";
  if (::sqlite3_prepare_v2(c.db(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot read " << path << ": " << ::sqlite3_errmsg(c.db());
    return rows;
  }
  int rc;
  while ((rc = ::sqlite3_step(stmt)) == SQLITE_ROW) {
    Row r{Text(stmt, 0), Text(stmt, 1), Text(stmt, 2), Text(stmt, 3), Text(stmt, 4),
          Text(stmt, 5), Text(stmt, 6), Text(stmt, 7), Text(stmt, 8), std::nullopt};
    if (::sqlite3_column_type(stmt, 9) != SQLITE_NULL) r.event_key = Text(stmt, 9);
    rows[r.id] = r;
  }
  EXPECT_EQ(rc, SQLITE_DONE) << ::sqlite3_errmsg(c.db());
  ::sqlite3_finalize(stmt);
  return rows;
}

base::JsonValue ParseOutput(const std::string& out) {
  base::JsonReader reader(out);
  absl::StatusOr<base::JsonValue> value = reader.Next();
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
  return {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"), "HOME=" + home,
          "JOTLINE_DB=" + db, "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null"};
}

pid_t StartDetached(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& cwd, const std::string& input) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return -1;
  }
  std::vector<std::string> argv_text = {JotlineBinary()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A killed child must not take the test with it: writes to its closed
  // pipe fail instead of raising SIGPIPE. The child gets the default back.
  ::signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    ADD_FAILURE() << "spawn: " << std::strerror(rc);
    return -1;
  }
  // The input fits in the pipe buffer, so this never waits for the child;
  // a child killed early makes it fail with EPIPE (SIGPIPE is ignored in
  // the test process), which is fine.
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  return pid;
}

}  // namespace jot::testing
