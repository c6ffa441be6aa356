/*
 * Runs the jotline program as a child process and judges what it printed. The fixture's
 * constructor chooses the journal, a file or a schema on a test server, and builds the environment
 * that the children get. Jot goes through RunProgram, which captures both outputs; a run that
 * needs a particular descriptor or a closing pipe as standard output goes through RunWithStdout
 * and SpawnJotline. Either way yields a CommandResult for ExpectOk, ExpectFailure and MustCreate
 * to check. Tests reach the journal as a local file through LocalCopy, and fill it through
 * SeedPath followed by PublishSeed.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <regex>

#include "base/json_reader.h"
#include "base/process.h"
#include "base/status.h"

namespace jot::testing {

std::string JotlineBinary() {
  const char* bin = std::getenv("JOTLINE_BIN");
  if (bin == nullptr || *bin == '\0') {
    ADD_FAILURE() << "JOTLINE_BIN is not set";
    // Callers go on after the recorded failure, so they get a path that should not start anything.
    return "/nonexistent/jotline";
  }
  return bin;
}

// Starts the program without waiting. The caller has to wait for the returned pid and still owns
// the descriptors in streams; -1 means the start failed and was recorded. env is the whole
// environment of the child, not an addition to this process's own.
pid_t SpawnJotline(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& cwd, const ChildStreams& streams) {
  std::vector<std::string> argv_text = {JotlineBinary()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These hold pointers into argv_text and env_text, so neither may change until posix_spawn has
  // returned.
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec. Resetting SIGPIPE gives the child the default
  // action even if the test process ignores it.
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  const std::pair<int, int> wiring[] = {
      {streams.in, STDIN_FILENO}, {streams.out, STDOUT_FILENO}, {streams.err, STDERR_FILENO}};
  // dup2 makes a copy without the close-on-exec flag, so descriptors opened with O_CLOEXEC still
  // reach the child, but only as its standard streams.
  for (const auto& [from, to] : wiring) {
    if (from == ChildStreams::kDevNull) {
      ::posix_spawn_file_actions_addopen(&actions, to, "/dev/null",
                                         to == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    } else if (from != to) {
      ::posix_spawn_file_actions_adddup2(&actions, from, to);
    }
  }
  // Changes the directory of the child alone. It happens before the program is started, so a
  // relative JOTLINE_BIN would be looked up from cwd.
  if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  // posix_spawn returns the error number itself, which is why strerror gets rc and not errno.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
    return -1;
  }
  return pid;
}

// Returns the text of the error object on the last line, or "" after recording a failure. Earlier
// lines are allowed: "note\n{"error":"EOF"}\n" gives EOF.
std::string CommandResult::ErrorMessage() const {
  std::string text = err;
  if (text.empty() || text.back() != '\n') {
    ADD_FAILURE() << "standard error does not end in a newline: " << err;
    return "";
  }
  text.pop_back();
  // The final newline is already gone, so the last one left is the one before the last line.
  const size_t nl = text.rfind('\n');
  const std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
  base::JsonReader reader(line);
  auto value = reader.Next();
  // The order matters: members[0] may be read only once the size is known to be 1. AtEnd refuses
  // anything after the object.
  if (!value.ok() || !reader.AtEnd() || value->type != base::JsonValue::Type::kObject ||
      value->members.size() != 1 || value->members[0].name != "error" ||
      value->members[0].value.type != base::JsonValue::Type::kString) {
    ADD_FAILURE() << "last line of standard error is not a JSON error object: " << line;
    return "";
  }
  return value->members[0].value.text;
}

std::string CommandResult::StatusId(const std::string& status) const {
  // regex_match has to cover all of the output, so an extra line or a missing newline means no
  // match. A mismatch gives "" without a failure, which lets a caller try one status and then
  // another.
  static const std::regex form(R"re(\{"id":"([A-Z2-7]{26})","status":"([a-z]+)"\}\n)re");
  std::smatch m;
  if (!std::regex_match(out, m, form) || m[2] != status) return "";
  return m[1];
}

std::ostream& operator<<(std::ostream& os, const CommandResult& r) {
  // Each stream is cut at 2000 bytes so that a failure with huge output stays readable.
  return os << "status=" << r.status << "\n--- stdout ---\n"
            << r.out.substr(0, 2000) << "\n--- stderr ---\n"
            << r.err.substr(0, 2000);
}

// Decided once per process, at the first call; a later change of the variable has no effect.
bool JotlineTest::OnServer() {
  // CTest passes the argument (a test's environment takes one variable per
  // registration); a person may set the variable instead.
  static const bool on_server = [] {
    const char* backend = std::getenv("JOTLINE_TEST_BACKEND");
    if (backend != nullptr && std::string_view(backend) == "server") return true;
    for (const std::string& arg : ::testing::internal::GetArgvs()) {
      if (arg == "--jotline-backend=server") return true;
    }
    return false;
  }();
  return on_server;
}

JotlineTest::JotlineTest() {
  db_ = tmp_.Join("db/log.db");
#ifdef JOTLINE_NO_SERVER_TESTS
  if (OnServer()) ADD_FAILURE() << "built without the server test support";
#else
  if (OnServer()) {
    absl::StatusOr<PgCluster*> cluster = SharedPgCluster();
    if (!cluster.ok()) {
      // db_ keeps the file path in this case, but the recorded failure already fails the test.
      ADD_FAILURE() << "no test server: " << base::Message(cluster.status());
    } else {
      absl::StatusOr<ScopedPgSchema> schema = ScopedPgSchema::Create(**cluster);
      if (!schema.ok()) {
        ADD_FAILURE() << "no test schema: " << base::Message(schema.status());
      } else {
        // The fixture holds the schema for as long as the test runs, and db_ becomes its URI.
        schema_.emplace(std::move(*schema));
        db_ = schema_->Uri();
      }
    }
  }
#endif
  cwd_ = tmp_.Join("work");
  MakeDirs(cwd_);
  MakeDirs(tmp_.Join("home"));
  const char* path = std::getenv("PATH");
  // Of these entries only PATH comes from the surrounding environment. HOME is a directory under
  // tmp_ and git reads no system or global configuration, so personal settings cannot change a
  // result.
  env_["PATH"] = path ? path : "/usr/bin:/bin";
  env_["HOME"] = tmp_.Join("home");
  env_["JOTLINE_DB"] = db_;
  env_["GIT_CONFIG_NOSYSTEM"] = "1";
  env_["GIT_CONFIG_GLOBAL"] = "/dev/null";
}

bool JotlineTest::JournalExists() {
  if (!OnServer()) return ::access(db_.c_str(), F_OK) == 0;
#ifdef JOTLINE_NO_SERVER_TESTS
  return false;
#else
  if (!schema_) return false;
  absl::StatusOr<PgCluster*> cluster = SharedPgCluster();
  if (!cluster.ok()) return false;
  // The schema is there from the constructor on, so it proves nothing; a table in it shows that a
  // journal was made.
  absl::StatusOr<PgRows> rows = (*cluster)->Query(
      "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = '" + schema_->name() + "'");
  EXPECT_TRUE(rows.ok()) << base::Message(rows.status());
  return rows.ok() && !rows->empty();
#endif
}

std::string JotlineTest::LocalCopy() {
  if (!OnServer()) return db_;
  // A new name for every call, because backup refuses a destination that exists.
  std::string path = tmp() + "/copy-" + std::to_string(++copies_) + ".db";
  const CommandResult r = Jot({"backup", "--output", path});
  EXPECT_EQ(r.status, 0) << r;
  return path;
}

// Running list makes the journal before a test writes to it directly. On a server that is a
// separate seed file, which PublishSeed has to import afterwards; otherwise it is the journal
// itself and PublishSeed has nothing to do.
std::string JotlineTest::SeedPath() {
  std::string path = OnServer() ? tmp() + "/seed.db" : db_;
  const CommandResult r = Jot({"list", "--db", path});
  EXPECT_EQ(r.status, 0) << r;
  return path;
}

void JotlineTest::PublishSeed() {
  if (!OnServer()) return;
  const CommandResult r = Jot({"import", "--from", tmp() + "/seed.db"});
  EXPECT_EQ(r.status, 0) << r;
}

void JotlineTest::SetEnv(const std::string& name, std::optional<std::string> value) {
  // No value removes the variable for later runs, while an empty string leaves it set but empty.
  if (value) {
    env_[name] = *value;
  } else {
    env_.erase(name);
  }
}

CommandResult JotlineTest::Jot(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv = {JotlineBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, options);
}

std::vector<std::string> JotlineTest::Environment(
    const std::map<std::string, std::optional<std::string>>& overrides) const {
  // A copy, so overrides last for one run. An override without a value removes the variable from
  // that run.
  std::map<std::string, std::string> env = env_;
  for (const auto& [name, value] : overrides) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

CommandResult JotlineTest::RunProgram(const std::vector<std::string>& argv,
                                      const RunOptions& options) {
  base::ProcessOptions p;
  p.argv = argv;
  p.env = Environment(options.env);
  p.cwd = options.cwd.empty() ? cwd_ : options.cwd;
  p.stdin_data = options.stdin_data;
  p.capture_stderr = true;
  CommandResult result;
  auto ran = base::RunProcess(p);
  if (!ran.ok()) {
    ADD_FAILURE() << "cannot run jotline: " << base::Message(ran.status());
    return result;
  }
  result.status = ran->exit_code;
  result.out = std::move(ran->stdout_data);
  result.err = std::move(ran->stderr_data);
  return result;
}

CommandResult JotlineTest::Jot(const std::vector<std::string>& args,
                               const std::string& stdin_data) {
  RunOptions options;
  options.stdin_data = stdin_data;
  return Jot(args, options);
}

CommandResult JotlineTest::JotWithStdout(const std::vector<std::string>& args, int out_fd) {
  return RunWithStdout(args, out_fd, -1, 0);
}

CommandResult JotlineTest::JotIntoClosedPipe(const std::vector<std::string>& args,
                                             size_t read_then_close) {
  int fds[2];
  // Without O_CLOEXEC the child would inherit the read end as well. Its own pipe would then still
  // have a reader after the test closed it, and writing would not fail.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  return RunWithStdout(args, fds[1], fds[0], read_then_close);
}

// With pipe_read at -1 the caller keeps out_fd. Otherwise this function takes over both ends of
// the pipe and closes them.
CommandResult JotlineTest::RunWithStdout(const std::vector<std::string>& args, int out_fd,
                                         int pipe_read, size_t read_then_close) {
  CommandResult result;
  // Standard error goes to a file, so the child cannot block on a full pipe while only standard
  // output is being read.
  const std::string err_path = tmp_.Join("stderr-" + std::to_string(++stderr_files_) + ".txt");
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(err_fd, 0) << err_path << ": " << std::strerror(errno);
  ChildStreams streams;
  streams.in = ChildStreams::kDevNull;
  streams.out = out_fd;
  streams.err = err_fd < 0 ? ChildStreams::kDevNull : err_fd;
  const pid_t pid = SpawnJotline(args, Environment({}), cwd_, streams);
  if (err_fd >= 0) ::close(err_fd);
  // While this process held a write end, the read below would never see the end of the output if
  // the child wrote less than asked for.
  if (pipe_read >= 0) ::close(out_fd);
  if (pid > 0 && pipe_read >= 0) {
    std::string received(read_then_close, '\0');
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it repeats until the count is reached, the
    // output ends or an error occurs.
    while (got < read_then_close) {
      const ssize_t n = ::read(pipe_read, received.data() + got, read_then_close - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    received.resize(got);
    result.out = std::move(received);
  }
  // Has to come before waitpid: a child with more output than the pipe holds would otherwise block
  // on it, and both sides would wait forever.
  if (pipe_read >= 0) ::close(pipe_read);
  if (pid <= 0) return result;
  int wstatus = 0;
  EXPECT_EQ(::waitpid(pid, &wstatus, 0), pid);
  // -1 stands for a child ended by a signal, such as SIGPIPE, and cannot be confused with an exit
  // status of 0 to 255.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.err = ReadFile(err_path);
  return result;
}

std::string JotlineTest::MustCreate(const std::vector<std::string>& args, const std::string& json,
                                    const std::string& cwd) {
  RunOptions options;
  options.stdin_data = json;
  options.cwd = cwd;
  const CommandResult r = Jot(args, options);
  ExpectOk(r);
  // Empty if the add reported "existing", so a repeated event_key fails here too.
  std::string id = r.StatusId("created");
  EXPECT_FALSE(id.empty()) << r;
  return id;
}

void JotlineTest::Git(const std::vector<std::string>& args, const std::string& dir) {
  base::ProcessOptions p;
  auto git = base::FindInPath("git", env_["PATH"]);
  // A failed ASSERT leaves only this function; MakeRepo still goes on to its next step.
  ASSERT_TRUE(git.has_value()) << "git is not installed";
  p.argv = {*git, "-C", dir};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.env.emplace();
  for (const auto& [name, value] : env_) p.env->push_back(name + "=" + value);
  // A commit needs an author and a committer, and the configuration that could name them is
  // switched off.
  for (const char* v : {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.com",
                        "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@example.com"}) {
    p.env->push_back(v);
  }
  p.capture_stderr = true;
  auto ran = base::RunProcess(p);
  ASSERT_TRUE(ran.ok()) << base::Message(ran.status());
  ASSERT_EQ(ran->exit_code, 0) << "git failed: " << ran->stderr_data;
}

std::string JotlineTest::MakeRepo(const std::string& path) {
  MakeDirs(path);
  Git({"init", "-q", "-b", "main"}, path);
  WriteFile(path + "/f.txt", "x\n");
  Git({"add", "f.txt"}, path);
  Git({"commit", "-q", "-m", "init"}, path);
  // Links in the path are resolved so that the result equals the top directory git reports.
  // realpath allocates the string, hence the free, which accepts null when it failed.
  char* real = ::realpath(path.c_str(), nullptr);
  std::string out = real ? real : path;
  std::free(real);
  return out;
}

void JotlineTest::ExpectOk(const CommandResult& r) {
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "") << r;
  EXPECT_FALSE(r.out.empty()) << r;
  // back() on an empty string is undefined, and the EXPECT above does not stop the function.
  if (!r.out.empty()) {
    EXPECT_EQ(r.out.back(), '\n') << r;
  }
}

// The message must match in full, but only the last line of standard error is looked at; a test
// that allows just one line has to check that itself.
void JotlineTest::ExpectFailure(const CommandResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "") << r;
  EXPECT_EQ(r.ErrorMessage(), message) << r;
}

}  // namespace jot::testing
