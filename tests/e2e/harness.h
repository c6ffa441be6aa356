// Runs the real jotline binary as a child process for command tests: a
// scratch directory per test with its own HOME, working directory and
// database path, a pinned environment, standard input in; exit status,
// standard output and standard error out. Tests that need the child's
// standard streams on descriptors of their own (a full device, a pipe whose
// reader goes away, a long-lived child) start it through SpawnJotline.
#ifndef JOTLINE_TESTS_E2E_HARNESS_H_
#define JOTLINE_TESTS_E2E_HARNESS_H_

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef JOTLINE_NO_SERVER_TESTS
#include "support/pg_cluster.h"
#endif
#include "support/test_support.h"

// Skips a test about the local file itself (its path, its bytes, SQLite's
// own messages) when the tests run against the server backend.
#define JOT_FILE_BACKEND_ONLY()                       \
  do {                                                \
    if (::jot::testing::JotlineTest::OnServer()) {    \
      GTEST_SKIP() << "about the local journal file"; \
    }                                                 \
  } while (false)

namespace jot::testing {

struct CommandResult {
  int status = -1;  // exit status; -1 when the process died from a signal
  std::string out;
  std::string err;

  // The message of the JSON error line, which must be the last line of
  // standard error and an object with the single member "error". Records a
  // test failure and returns "" when it is not.
  std::string ErrorMessage() const;

  // The ID when standard output is exactly the status object
  // {"id":"<26 characters>","status":"<status>"} and a newline, else "".
  std::string StatusId(const std::string& status) const;
};

std::ostream& operator<<(std::ostream& os, const CommandResult& r);

// Base fixture. Each test gets:
//   tmp()  a fresh directory, removed afterwards
//   db()   tmp/db/log.db, passed through JOTLINE_DB; on the server backend
//          a URI naming a schema of the test's own on the shared test
//          server instead (argument --jotline-backend=server, or
//          JOTLINE_TEST_BACKEND=server)
//   cwd()  tmp/work, the working directory of every run
// The same tests run against both backends and expect the same output.
// The environment holds only PATH, HOME (tmp/home), JOTLINE_DB and git
// settings that keep the user's git configuration out. No TZ, no
// JOTLINE_TIMEZONE unless a test sets them with SetEnv.
class JotlineTest : public ::testing::Test {
 protected:
  JotlineTest();

  const std::string& tmp() const { return tmp_.path(); }
  const std::string& db() const { return db_; }
  const std::string& cwd() const { return cwd_; }

  // True when this run of the tests uses the server backend.
  static bool OnServer();

  // Whether the journal exists yet: the file, or the tables on the server.
  bool JournalExists();

  // A local journal file holding what the journal holds now, for reading it
  // with SQLite: db() itself, or a fresh backup of the server journal.
  std::string LocalCopy();

  // A local journal file to write rows into directly (db() itself, or a
  // scratch file), created with the schema; PublishSeed() then makes its
  // rows the journal's (on the server through `jotline import`).
  std::string SeedPath();
  void PublishSeed();

  // Sets (or, with nullopt, removes) a variable for every later run.
  void SetEnv(const std::string& name, std::optional<std::string> value);

  struct RunOptions {
    std::string stdin_data;
    std::string cwd;                                        // empty: cwd()
    std::map<std::string, std::optional<std::string>> env;  // per-run overrides
  };
  CommandResult Jot(const std::vector<std::string>& args, const RunOptions& options);
  CommandResult Jot(const std::vector<std::string>& args, const std::string& stdin_data = "");
  // Runs any program (argv[0] an absolute path) in the same environment.
  CommandResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options);

  // Runs the binary like Jot with no input, its standard output on `out_fd`
  // (a descriptor of this process, left open here), such as /dev/full.
  CommandResult JotWithStdout(const std::vector<std::string>& args, int out_fd);
  // Runs the binary like Jot with no input, its standard output into a pipe
  // whose reader takes the first `read_then_close` bytes (the result's
  // `out`) and then closes its end, so that later writes find no reader.
  CommandResult JotIntoClosedPipe(const std::vector<std::string>& args, size_t read_then_close);

  // Runs git with a fixed identity in `dir`; fails the test on error.
  void Git(const std::vector<std::string>& args, const std::string& dir);
  // A new repository at `path` with one commit; returns its real path.
  std::string MakeRepo(const std::string& path);

  // Runs `args` (an add command line) with `json` on standard input and
  // returns the printed ID; fails the test unless the entry was created.
  std::string MustCreate(const std::vector<std::string>& args, const std::string& json,
                         const std::string& cwd = "");

  // Assertion helpers. ExpectOk: status 0, empty stderr, stdout ends in a
  // newline. ExpectFailure: status 1, empty stdout, the JSON error line
  // holds `message` exactly.
  static void ExpectOk(const CommandResult& r);
  static void ExpectFailure(const CommandResult& r, const std::string& message);

 private:
  // The environment of a run, "NAME=value" each: the fixture's with the
  // run's overrides.
  std::vector<std::string> Environment(
      const std::map<std::string, std::optional<std::string>>& overrides) const;
  // JotWithStdout and JotIntoClosedPipe: with `pipe_read` not -1, `out_fd`
  // is the write end of a pipe (closed here once the child has it) and
  // `pipe_read` its read end.
  CommandResult RunWithStdout(const std::vector<std::string>& args, int out_fd, int pipe_read,
                              size_t read_then_close);

  TempDir tmp_;
#ifndef JOTLINE_NO_SERVER_TESTS
  std::optional<ScopedPgSchema> schema_;
#endif
  int copies_ = 0;
  int stderr_files_ = 0;
  std::string db_;
  std::string cwd_;
  std::map<std::string, std::string> env_;
};

// The path of the binary under test ($JOTLINE_BIN).
std::string JotlineBinary();

// The standard streams of a child started by SpawnJotline: each a descriptor
// of this process, which the child gets as its own (it stays open here), or
// kDevNull. By default the child shares this process's streams.
struct ChildStreams {
  static constexpr int kDevNull = -1;
  int in = STDIN_FILENO;
  int out = STDOUT_FILENO;
  int err = STDERR_FILENO;
};

// Starts the binary under test with `args`, exactly the environment `env`
// ("NAME=value" each), the working directory `cwd` (empty: this process's)
// and its standard streams on `streams`, with SIGPIPE at its default action.
// Other descriptors are inherited unless close-on-exec, so those a test opens
// for a child must be. Returns the pid, which the caller waits for, or -1
// after failing the test.
pid_t SpawnJotline(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& cwd, const ChildStreams& streams);

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_E2E_HARNESS_H_
