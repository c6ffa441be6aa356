// Runs the real jotline binary as a child process for command tests: a
// scratch directory per test with its own HOME, working directory and
// database path, a pinned environment, standard input in; exit status,
// standard output and standard error out.
#ifndef JOTLINE_TESTS_E2E_HARNESS_H_
#define JOTLINE_TESTS_E2E_HARNESS_H_

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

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
//   db()   tmp/db/log.db, passed through JOTLINE_DB
//   cwd()  tmp/work, the working directory of every run
// The environment holds only PATH, HOME (tmp/home), JOTLINE_DB and git
// settings that keep the user's git configuration out. No TZ, no
// JOTLINE_TIMEZONE unless a test sets them with SetEnv.
class JotlineTest : public ::testing::Test {
 protected:
  JotlineTest();

  const std::string& tmp() const { return tmp_.path(); }
  const std::string& db() const { return db_; }
  const std::string& cwd() const { return cwd_; }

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
  TempDir tmp_;
  std::string db_;
  std::string cwd_;
  std::map<std::string, std::string> env_;
};

// The path of the binary under test ($JOTLINE_BIN).
std::string JotlineBinary();

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_E2E_HARNESS_H_
