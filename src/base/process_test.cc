#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "support/test_support.h"

namespace jot::base {
namespace {

using jot::testing::TempDir;

// Runs a shell script; extra arguments become $1, $2, ...
ProcessOptions Shell(const std::string& script, std::vector<std::string> args = {}) {
  ProcessOptions options;
  options.argv = {"/bin/sh", "-c", script, "sh"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}

ProcessResult MustRun(const ProcessOptions& options) {
  absl::StatusOr<ProcessResult> result = RunProcess(options);
  EXPECT_TRUE(result.ok()) << Message(result.status());
  return result.ok() ? *std::move(result) : ProcessResult{};
}

void MakeExecutable(const std::string& path, const std::string& content) {
  jot::testing::WriteFile(path, content);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

TEST(RunProcessTest, ExitCodes) {
  for (int code : {0, 1, 3, 127, 255}) {
    SCOPED_TRACE(code);
    const ProcessResult r = MustRun(Shell("exit " + std::to_string(code)));
    EXPECT_EQ(r.exit_code, code);
    EXPECT_EQ(r.signal, 0);
  }
}

TEST(RunProcessTest, EndedBySignal) {
  const ProcessResult r = MustRun(Shell("kill -TERM $$; sleep 5"));
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.signal, SIGTERM);
}

TEST(RunProcessTest, ArgumentsArriveIntact) {
  const std::vector<std::string> args = {
      "plain",       "two words",
      "\"double\"",  "'single'",
      "line\nbreak", "-n",
      "--flag",      "",
      "$HOME",       "*",
      "back\\slash", "tab\there",
      "\xC3\xA9",    " lead and trail ",
      ";true",       "`id`",
  };
  // NUL-separated so that every byte of every argument shows.
  const ProcessResult r = MustRun(Shell(R"(for a in "$@"; do printf '%s\0' "$a"; done)", args));
  std::vector<std::string> got;
  size_t start = 0;
  for (size_t nul; (nul = r.stdout_data.find('\0', start)) != std::string::npos; start = nul + 1) {
    got.push_back(r.stdout_data.substr(start, nul - start));
  }
  EXPECT_EQ(got, args);
  EXPECT_EQ(start, r.stdout_data.size());
}

TEST(RunProcessTest, StdinFedAndStdoutCaptured) {
  ProcessOptions options;
  options.argv = {"/bin/cat"};
  options.stdin_data = std::string("hello\0world\n", 12);
  const ProcessResult r = MustRun(options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_data, options.stdin_data);
}

TEST(RunProcessTest, EmptyStdinIsEndOfInputAtOnce) {
  const ProcessResult r = MustRun(Shell("if read line; then echo got; else echo eof; fi"));
  EXPECT_EQ(r.stdout_data, "eof\n");
}

TEST(RunProcessTest, StderrCapturedOrDiscarded) {
  ProcessOptions options = Shell("echo out; echo err >&2");
  ProcessResult r = MustRun(options);
  EXPECT_EQ(r.stdout_data, "out\n");
  EXPECT_EQ(r.stderr_data, "");

  options.capture_stderr = true;
  r = MustRun(options);
  EXPECT_EQ(r.stdout_data, "out\n");
  EXPECT_EQ(r.stderr_data, "err\n");
}

TEST(RunProcessTest, DiscardedStderrIsWritable) {
  // Writing to a closed descriptor would fail; /dev/null takes it.
  const ProcessResult r = MustRun(Shell("echo err >&2 && echo written"));
  EXPECT_EQ(r.stdout_data, "written\n");
}

TEST(RunProcessTest, LargeDataBothWaysWithoutDeadlock) {
  // The child fills both output pipes before it reads a byte of its input,
  // then echoes the input: anything but concurrent feeding and draining
  // blocks forever here.
  const size_t size = 6 << 20;
  ProcessOptions options = Shell(
      "head -c 4194304 /dev/zero; head -c 3145728 /dev/zero >&2; cat; "
      "head -c 1048576 /dev/zero >&2");
  options.capture_stderr = true;
  options.stdin_data.reserve(size);
  for (size_t i = 0; i < size; ++i) options.stdin_data.push_back(static_cast<char>('a' + i % 26));
  const ProcessResult r = MustRun(options);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.stdout_data.size(), (4u << 20) + size);
  EXPECT_EQ(r.stdout_data.substr(0, 4u << 20), std::string(4u << 20, '\0'));
  EXPECT_TRUE(r.stdout_data.substr(4u << 20) == options.stdin_data);
  EXPECT_EQ(r.stderr_data, std::string(4u << 20, '\0'));
}

TEST(RunProcessTest, ChildThatClosesItsInputDoesNotKillUs) {
  // SIGPIPE at its default action: a write to the dead pipe raised
  // unprotected would end this test binary.
  struct sigaction old_action, default_action = {};
  default_action.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &default_action, &old_action), 0);

  for (const char* script :
       {"exec 0<&-; echo closed", "echo closed", "head -c 10 >/dev/null; echo closed"}) {
    SCOPED_TRACE(script);
    ProcessOptions options = Shell(script);
    options.stdin_data = std::string(8 << 20, 'x');
    const ProcessResult r = MustRun(options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_data, "closed\n");
  }

  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "SIGPIPE left pending";
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "SIGPIPE left blocked";
  ::sigaction(SIGPIPE, &old_action, nullptr);
}

TEST(RunProcessTest, ChildGetsDefaultSigpipeEvenWhenWeIgnoreIt) {
  // With SIGPIPE ignored, `yes` would see a write error and complain on
  // standard error; at the default action it ends quietly.
  struct sigaction old_action, ignore = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_action), 0);
  ProcessOptions options = Shell("yes | head -n 1");
  options.capture_stderr = true;
  const ProcessResult r = MustRun(options);
  ::sigaction(SIGPIPE, &old_action, nullptr);
  EXPECT_EQ(r.stdout_data, "y\n");
  EXPECT_EQ(r.stderr_data, "");
}

TEST(RunProcessTest, EnvironmentReplacedOrInherited) {
  ProcessOptions options;
  options.argv = {"/usr/bin/env"};
  options.env = std::vector<std::string>{"ONE=a b", "TWO=x=y\nz"};
  EXPECT_EQ(MustRun(options).stdout_data, "ONE=a b\nTWO=x=y\nz\n");

  options.env = std::vector<std::string>{};
  EXPECT_EQ(MustRun(options).stdout_data, "");

  jot::testing::ScopedEnv env("JOT_PROCESS_TEST_VALUE", "inherited value");
  ProcessOptions inherit = Shell(R"(printf %s "$JOT_PROCESS_TEST_VALUE")");
  EXPECT_EQ(MustRun(inherit).stdout_data, "inherited value");
}

TEST(RunProcessTest, WorkingDirectory) {
  TempDir dir;
  const std::string sub = dir.Join("with space");
  jot::testing::MakeDirs(sub);
  ProcessOptions options;
  options.argv = {"/bin/pwd", "-P"};
  options.cwd = sub;
  EXPECT_EQ(MustRun(options).stdout_data, sub + "\n");

  options.cwd = dir.Join("missing");
  absl::StatusOr<ProcessResult> r = RunProcess(options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(Message(r.status()), "chdir " + options.cwd + ": no such file or directory");
}

TEST(RunProcessTest, ProgramThatCannotStart) {
  TempDir dir;
  const std::string plain = dir.Join("not-executable");
  jot::testing::WriteFile(plain, "#!/bin/sh\necho hi\n");
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::string program;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir.Join("missing"), "run " + dir.Join("missing") + ": no such file or directory"},
      {plain, "run " + plain + ": permission denied"},
      {dir.path(), "run " + dir.path() + ": permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ProcessOptions options;
    options.argv = {c.program};
    absl::StatusOr<ProcessResult> r = RunProcess(options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(Message(r.status()), c.message);
  }
  EXPECT_FALSE(RunProcess(ProcessOptions{}).ok());
}

TEST(RunProcessTest, ManyRunsLeakNoDescriptors) {
  // Count our own open descriptors through a child that is given none of
  // them: every pipe end must be closed after each run.
  auto open_count = [] {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) count += ::fcntl(fd, F_GETFD) != -1;
    return count;
  };
  const int before = open_count();
  for (int i = 0; i < 50; ++i) {
    ProcessOptions options = Shell("cat; echo err >&2");
    options.stdin_data = "x";
    options.capture_stderr = i % 2 == 0;
    MustRun(options);
  }
  MustRun(Shell("exit 1"));
  EXPECT_EQ(open_count(), before);
}

TEST(RunProcessTest, ChildInheritsOnlyTheStandardStreams) {
  // A descriptor of ours without close-on-exec would show as open here; the
  // pipes we made for the child must not, or a child holding its own input's
  // write end would never see end of input.
  ProcessOptions options = Shell(
      "for fd in 3 4 5 6 7 8 9; do if { true <&$fd; } 2>/dev/null || { true >&$fd; } 2>/dev/null;"
      " then echo open $fd; fi; done");
  options.stdin_data = "x";
  options.capture_stderr = true;
  // Descriptors that this test binary inherited from whoever started it would
  // show as well, so compare with what we have open ourselves.
  std::string expected;
  for (int fd = 3; fd <= 9; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) expected += "open " + std::to_string(fd) + "\n";
  }
  EXPECT_EQ(MustRun(options).stdout_data, expected);
}

TEST(FindInPathTest, Lookup) {
  TempDir dir;
  const std::string good = dir.Join("good");
  const std::string other = dir.Join("other");
  const std::string plain = dir.Join("plain");
  const std::string folder = dir.Join("folder");
  const std::string links = dir.Join("links");
  for (const std::string& d : {good, other, plain, folder + "/tool", links}) {
    jot::testing::MakeDirs(d);
  }
  MakeExecutable(good + "/tool", "#!/bin/sh\n");
  MakeExecutable(other + "/tool", "#!/bin/sh\n");
  jot::testing::WriteFile(plain + "/tool", "#!/bin/sh\n");
  ASSERT_EQ(::symlink((good + "/tool").c_str(), (links + "/tool").c_str()), 0);

  // A relative entry that would find the program from the test's directory.
  jot::testing::MakeDirs(dir.Join("rel"));
  MakeExecutable(dir.Join("rel/tool"), "#!/bin/sh\n");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);

  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"tool", good, good + "/tool"},
      {"tool", good + "/", good + "/tool"},
      {"tool", other + ":" + good, other + "/tool"},
      {"tool", plain + ":" + good, good + "/tool"},     // not executable
      {"tool", folder + ":" + other, other + "/tool"},  // a directory
      {"tool", "::" + good + ":", good + "/tool"},      // empty entries
      {"tool", links, links + "/tool"},                 // a link to a program
      {"tool", "rel", std::nullopt},                    // relative only
      {"tool", "rel:.:" + plain, std::nullopt},
      {"tool", "", std::nullopt},
      {"tool", ":", std::nullopt},
      {"missing", good, std::nullopt},
      {"", good, std::nullopt},
      {"good/tool", dir.path(), std::nullopt},  // not a bare name
      {"../good/tool", other, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name=" + c.name + " path=" + c.path);
    EXPECT_EQ(FindInPath(c.name, c.path), c.want);
  }
  ASSERT_EQ(::chdir(cwd), 0);
}

}  // namespace
}  // namespace jot::base
