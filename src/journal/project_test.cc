#include "journal/project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/status.h"
#include "journal/entry_add.h"
#include "journal/project_naming.h"
#include "journal/sqlite/store.h"
#include "journal/todo.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using jot::testing::MakeDirs;
using jot::testing::ReadFile;
using jot::testing::ScopedEnv;
using jot::testing::TempDir;
using jot::testing::WriteFile;

// A stand-in for git that appends its arguments, each ended by a NUL, and a
// blank record after the call to $FAKE_GIT_LOG, then answers each of the
// three questions from the environment.
constexpr char kFakeGit[] = R"(#!/bin/sh
for a in "$@"; do printf '%s\0' "$a"; done >>"$FAKE_GIT_LOG"
printf '\0' >>"$FAKE_GIT_LOG"
echo "noise on standard error" >&2
if [ "$3" = config ]; then printf '%b' "$FAKE_REMOTES"; exit "${FAKE_REMOTES_RC:-0}"; fi
case "$4" in
  --path-format=absolute) printf '%s' "$FAKE_COMMON"; exit "${FAKE_COMMON_RC:-0}" ;;
  --show-toplevel) printf '%s' "$FAKE_TOP"; exit "${FAKE_TOP_RC:-0}" ;;
esac
exit 2
)";

class ProjectPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    std::optional<std::string> git = base::FindInPath("git", path ? path : "");
    if (!git.has_value()) GTEST_SKIP() << "no git on PATH";
    git_ = *git;
    // Keep the machine's and the user's Git settings out, and stop Git from
    // finding a repository above the scratch directory.
    env_.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_NOSYSTEM", "1"));
    env_.push_back(std::make_unique<ScopedEnv>("GIT_CONFIG_GLOBAL", "/dev/null"));
    env_.push_back(std::make_unique<ScopedEnv>("GIT_CEILING_DIRECTORIES", tmp_.path().c_str()));
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE"}) {
      env_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) {
      env_.push_back(std::make_unique<ScopedEnv>(name, "Test"));
    }
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
      env_.push_back(std::make_unique<ScopedEnv>(name, "test@example.com"));
    }
  }

  void TearDown() override {
    // Newest first, so that each variable gets back the value it had.
    while (!env_.empty()) env_.pop_back();
  }

  void SetEnv(const char* name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }

  // Runs the real git in `dir`; the test fails when it does.
  void Git(const std::string& dir, std::vector<std::string> args) {
    base::ProcessOptions options;
    options.argv = {git_, "-C", dir};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.capture_stderr = true;
    absl::StatusOr<base::ProcessResult> ran = base::RunProcess(options);
    ASSERT_TRUE(ran.ok()) << base::Message(ran.status());
    ASSERT_EQ(ran->exit_code, 0) << "git " << args[0] << ": " << ran->stderr_data;
  }

  // A repository at `dir` with one commit, so that it can be cloned and
  // given worktrees.
  void MakeRepo(const std::string& dir) {
    MakeDirs(dir);
    Git(dir, {"init", "-q", "-b", "main"});
    WriteFile(dir + "/README", "hello\n");
    Git(dir, {"add", "README"});
    Git(dir, {"commit", "-q", "-m", "first"});
  }

  // Puts the recording fake git alone on PATH.
  void UseFakeGit() {
    const std::string bin = tmp_.Join("fakebin");
    MakeDirs(bin);
    WriteFile(bin + "/git", kFakeGit);
    ASSERT_EQ(::chmod((bin + "/git").c_str(), 0755), 0);
    log_ = tmp_.Join("git.log");
    SetEnv("FAKE_GIT_LOG", log_);
    SetEnv("PATH", bin);
  }

  // The calls the fake git received, each as its argument list.
  std::vector<std::vector<std::string>> FakeGitCalls() {
    std::vector<std::vector<std::string>> calls;
    if (::access(log_.c_str(), F_OK) != 0) return calls;
    const std::string log = ReadFile(log_);
    std::vector<std::string> call;
    size_t start = 0;
    for (size_t nul; (nul = log.find('\0', start)) != std::string::npos; start = nul + 1) {
      if (nul == start) {
        calls.push_back(call);
        call.clear();
      } else {
        call.push_back(log.substr(start, nul - start));
      }
    }
    return calls;
  }

  static std::vector<std::string> CommonDirCall(const std::string& dir) {
    return {"-C", dir, "rev-parse", "--path-format=absolute", "--git-common-dir"};
  }
  static std::vector<std::string> TopLevelCall(const std::string& dir) {
    return {"-C", dir, "rev-parse", "--show-toplevel"};
  }
  static std::vector<std::string> RemotesCall(const std::string& dir) {
    return {"-C",
            dir,
            "config",
            "--show-scope",
            "-z",
            "--get-regexp",
            "^(remote\\..+\\.url|url\\..+\\.insteadof)$"};
  }

  TempDir tmp_;
  std::string git_;
  std::string log_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

std::string MustResolve(std::string_view explicit_path, std::string_view base) {
  absl::StatusOr<std::string> got = ProjectPath(explicit_path, base);
  EXPECT_TRUE(got.ok()) << "explicit=" << explicit_path << " base=" << base << ": "
                        << base::Message(got.status());
  return got.ok() ? *got : "";
}

TEST_F(ProjectPathTest, InfersFromRealRepositories) {
  const std::string repo = tmp_.Join("repo");
  MakeRepo(repo);
  MakeDirs(repo + "/src/deep");
  const std::string worktree = tmp_.Join("linked");
  Git(repo, {"worktree", "add", "-q", worktree});
  MakeDirs(worktree + "/inner");

  const std::string library = tmp_.Join("library");
  MakeRepo(library);
  const std::string super = tmp_.Join("super");
  MakeRepo(super);
  Git(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library, "mods/lib"});
  MakeDirs(super + "/mods/lib/inside");

  const std::string bare = tmp_.Join("bare.git");
  MakeDirs(bare);
  Git(bare, {"init", "-q", "--bare", "-b", "main"});

  const std::string plain = tmp_.Join("plain/dir");
  MakeDirs(plain);

  // A link into the repository: inference starts from the real path.
  ASSERT_EQ(::symlink((repo + "/src").c_str(), tmp_.Join("to-src").c_str()), 0);

  struct Case {
    std::string base;
    std::string want;
  };
  const std::vector<Case> cases = {
      {repo, repo},
      {repo + "/src/deep", repo},
      {repo + "/src/deep/../", repo},
      {repo + "/.git", repo},  // inside the Git directory itself
      {worktree, repo},
      {worktree + "/inner", repo},
      {super + "/mods/lib", super + "/mods/lib"},
      {super + "/mods/lib/inside", super + "/mods/lib"},
      {super + "/mods", super},
      {bare, bare},
      {plain, plain},
      {tmp_.Join("to-src"), repo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("base=" + c.base);
    EXPECT_EQ(MustResolve("", c.base), c.want);
  }
}

TEST_F(ProjectPathTest, NoGitOnPathGivesTheDirectory) {
  const std::string repo = tmp_.Join("repo");
  MakeRepo(repo);
  MakeDirs(repo + "/sub");
  const std::string empty_bin = tmp_.Join("empty-bin");
  MakeDirs(empty_bin);
  for (const char* path : {"", ":", "/nonexistent-dir"}) {
    SCOPED_TRACE(std::string("PATH=") + path);
    ScopedEnv env("PATH", path);
    EXPECT_EQ(MustResolve("", repo + "/sub"), repo + "/sub");
  }
  ScopedEnv env("PATH", empty_bin.c_str());
  EXPECT_EQ(MustResolve("", repo + "/sub"), repo + "/sub");
  ScopedEnv unset("PATH", nullptr);
  EXPECT_EQ(MustResolve("", repo + "/sub"), repo + "/sub");
}

TEST_F(ProjectPathTest, GitOnlyInRelativePathEntryIsNotRun) {
  UseFakeGit();
  const std::string start = tmp_.Join("start");
  MakeDirs(start);
  SetEnv("FAKE_COMMON", "/elsewhere/.git\n");
  // "fakebin" and "." both find the fake from the scratch directory.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  {
    ScopedEnv path("PATH", "fakebin::.");
    EXPECT_EQ(MustResolve("", start), start);
  }
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_TRUE(FakeGitCalls().empty());
}

TEST_F(ProjectPathTest, GitRepliesAreTrimmedAndChecked) {
  UseFakeGit();
  const std::string start = tmp_.Join("start");
  MakeDirs(start);
  struct Case {
    std::string common;
    std::string common_rc;
    std::string top;
    std::string top_rc;
    std::string want;  // "" for the starting directory
    bool asks_top;
  };
  const std::vector<Case> cases = {
      {"/r/.git\n", "0", "", "0", "/r", false},
      {"  /r/.git \t\n\n", "0", "", "0", "/r", false},
      {"/r/.git\xC2\xA0\xE3\x80\x80\n", "0", "", "0", "/r", false},  // Unicode spaces
      {"/r/.git/\n", "0", "", "0", "/r", false},
      {"/r//a/../.git\n", "0", "", "0", "/r", false},
      {"/.git\n", "0", "", "0", "/", false},
      {"/r/.github\n", "0", "/r/top \n", "0", "/r/top", true},
      {"/r/.git/modules/lib\n", "0", "/r/lib\n\n", "0", "/r/lib", true},
      {"/r/.git/modules/lib\n", "0", "/r/lib/\n", "0", "/r/lib", true},
      {"/r/bare.git\n", "0", "", "128", "", true},
      {"/r/.git\n", "128", "", "0", "", false},  // the exit status decides
      {"", "1", "", "0", "", false},
      {"", "0", "", "0", "", false},                      // no answer
      {".git\n", "0", "", "0", "", false},                // not absolute
      {"/r/modules/lib\n", "0", "\n", "0", "", true},     // empty top
      {"/r/modules/lib\n", "0", "lib\n", "0", "", true},  // relative top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("common=" + c.common + " rc=" + c.common_rc + " top=" + c.top + " rc=" + c.top_rc);
    ::unlink(log_.c_str());
    ScopedEnv common("FAKE_COMMON", c.common.c_str());
    ScopedEnv common_rc("FAKE_COMMON_RC", c.common_rc.c_str());
    ScopedEnv top("FAKE_TOP", c.top.c_str());
    ScopedEnv top_rc("FAKE_TOP_RC", c.top_rc.c_str());
    EXPECT_EQ(MustResolve("", start), c.want.empty() ? start : c.want);
    std::vector<std::vector<std::string>> want_calls = {CommonDirCall(start)};
    if (c.asks_top) want_calls.push_back(TopLevelCall(start));
    EXPECT_EQ(FakeGitCalls(), want_calls);
  }
}

TEST_F(ProjectPathTest, AwkwardDirectoryReachesGitAsOneArgument) {
  UseFakeGit();
  SetEnv("FAKE_COMMON", "/r/modules/x\n");
  SetEnv("FAKE_TOP", "/r/x\n");
  const std::string odd = tmp_.Join("-n two words \"dq\" 'sq' $HOME *\nnext line");
  MakeDirs(odd);
  EXPECT_EQ(MustResolve("", odd), "/r/x");
  const std::vector<std::vector<std::string>> want = {CommonDirCall(odd), TopLevelCall(odd)};
  EXPECT_EQ(FakeGitCalls(), want);
}

TEST_F(ProjectPathTest, ExplicitPaths) {
  // Git is faked so that any question asked of it would show.
  UseFakeGit();
  SetEnv("FAKE_COMMON", "/wrong/.git\n");
  const std::string repo = tmp_.Join("repo");
  MakeDirs(repo + "/.git");
  MakeDirs(repo + "/sub/dir");
  MakeDirs(tmp_.Join("other"));
  MakeDirs(tmp_.Join("real/target"));
  WriteFile(repo + "/file", "x");
  ASSERT_EQ(::symlink(tmp_.Join("real/target").c_str(), tmp_.Join("abs-link").c_str()), 0);
  ASSERT_EQ(::symlink("../real", (repo + "/rel-link").c_str()), 0);
  ASSERT_EQ(::symlink("loop-b", tmp_.Join("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", tmp_.Join("loop-b").c_str()), 0);
  ASSERT_EQ(::symlink("file", (repo + "/file-link").c_str()), 0);

  struct Case {
    std::string explicit_path;
    std::string base;
    std::string want;   // the project, or
    std::string error;  // the exact message
  };
  const std::vector<Case> cases = {
      {"sub/dir", repo, repo + "/sub/dir", ""},
      {"sub/dir/", repo, repo + "/sub/dir", ""},
      {"./sub//dir/.", repo, repo + "/sub/dir", ""},
      {".", repo + "/sub", repo + "/sub", ""},
      {"..", repo + "/sub/dir", repo + "/sub", ""},
      {"../other", repo, tmp_.Join("other"), ""},
      {repo + "/sub", "/", repo + "/sub", ""},
      {repo + "/sub", tmp_.Join("other"), repo + "/sub", ""},
      {tmp_.Join("abs-link"), repo, tmp_.Join("real/target"), ""},
      {"rel-link/target", repo, tmp_.Join("real/target"), ""},
      {"/", repo, "/", ""},
      {"file", repo, "", "project must be a directory"},
      {"file-link", repo, "", "project must be a directory"},
      {"/dev/null", repo, "", "project must be a directory"},
      {"missing", repo, "",
       "resolve project: lstat " + repo + "/missing: no such file or directory"},
      {"missing/deeper", repo, "",
       "resolve project: lstat " + repo + "/missing: no such file or directory"},
      {"file/x", repo, "", "resolve project: lstat " + repo + "/file/x: not a directory"},
      {tmp_.Join("loop-a"), repo, "",
       "resolve project: " + tmp_.Join("loop-a") + ": too many links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("explicit=" + c.explicit_path + " base=" + c.base);
    absl::StatusOr<std::string> got = ProjectPath(c.explicit_path, c.base);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << base::Message(got.status());
      EXPECT_EQ(*got, c.want);
      // A resolved project resolves to itself.
      EXPECT_EQ(MustResolve(*got, c.base), *got);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(base::Message(got.status()), c.error);
    }
  }
  EXPECT_TRUE(FakeGitCalls().empty());
}

TEST_F(ProjectPathTest, MissingBaseWhenInferring) {
  const std::string gone = tmp_.Join("gone");
  absl::StatusOr<std::string> got = ProjectPath("", gone);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(base::Message(got.status()),
            "resolve project: lstat " + gone + ": no such file or directory");
}

TEST_F(ProjectPathTest, WithoutBaseRelativePathsReadFromCurrentDirectory) {
  UseFakeGit();
  SetEnv("FAKE_COMMON", "/inferred/.git\n");
  const std::string here = tmp_.Join("here");
  MakeDirs(here + "/sub");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(here.c_str()), 0);
  const std::string relative = MustResolve("sub", "");
  const std::string relative_base = MustResolve("..", "sub");
  const std::string inferred = MustResolve("", "");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(relative, here + "/sub");
  EXPECT_EQ(relative_base, here);
  EXPECT_EQ(inferred, "/inferred");
}

// --- Naming by repository ---

std::string MustResolveIn(ProjectNaming naming, std::string_view explicit_project,
                          std::string_view base) {
  absl::StatusOr<std::string> got = ResolveProject(naming, explicit_project, base);
  EXPECT_TRUE(got.ok()) << "explicit=" << explicit_project << " base=" << base << ": "
                        << base::Message(got.status());
  return got.ok() ? *got : "";
}

// `got` is the project `want`, or with `error` set, fails with that message.
void ExpectProject(const absl::StatusOr<std::string>& got, const std::string& want,
                   const std::string& error) {
  if (error.empty()) {
    ASSERT_TRUE(got.ok()) << base::Message(got.status());
    EXPECT_EQ(*got, want);
  } else {
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(base::Message(got.status()), error);
  }
}

// The remote's spellings through a real git, each in a repository of its
// own: the name comes from origin, or the only remote, as configured when
// that has a host name, else after git's own rewrites; without one the path
// rules answer.
TEST_F(ProjectPathTest, RepositoryNamingReadsTheRemoteAsGitShowsIt) {
  SetEnv("HOME", tmp_.Join("home"));
  const std::string include = tmp_.Join("rewrites.gitconfig");
  WriteFile(include, "[url \"git@github.com:\"]\n\tinsteadOf = corp:\n");
  struct Case {
    std::vector<std::vector<std::string>> setup;  // git commands in the repository
    std::string want;                             // "" for the repository's path
  };
  const std::string webapp = "github.com/acme/webapp";
  const std::vector<Case> cases = {
      {{{"remote", "add", "origin", "git@github.com:acme/webapp.git"}}, webapp},
      {{{"remote", "add", "origin", "ssh://git@github.com:22/acme/webapp"}}, webapp},
      {{{"remote", "add", "origin", "https://alice:TOKEN@GitHub.com/acme/webapp/"}}, webapp},
      {{{"remote", "add", "origin", "https://github.com/acme/webapp.git/"}}, webapp},
      {{{"remote", "add", "origin", "https://GITHUB.COM/Acme/WebApp"}}, "github.com/Acme/WebApp"},
      {{{"config", "url.https://github.com/.insteadOf", "gh:"},
        {"remote", "add", "origin", "gh:acme/webapp"}},
       webapp},
      {{{"config", "include.path", include}, {"remote", "add", "origin", "corp:acme/webapp.git"}},
       webapp},
      // A rule that sends the fetches of a named remote elsewhere (a mirror,
      // a local copy) leaves its name; the longest matching rule rewrites.
      {{{"config", "url./srv/mirror/webapp.git.insteadOf", "git@github.com:acme/webapp.git"},
        {"remote", "add", "origin", "git@github.com:acme/webapp.git"}},
       webapp},
      {{{"config", "url.https://github.com/.insteadOf", "git@corpgit:"},
        {"config", "url.https://example.com/.insteadOf", "git@corp"},
        {"remote", "add", "origin", "git@corpgit:acme/webapp"}},
       webapp},
      {{{"config", "url.https://github.com/acme/.insteadOf", "/srv/git/"},
        {"remote", "add", "origin", "/srv/git/webapp.git"}},
       webapp},
      {{{"config", "url./srv/other/.insteadOf", "/srv/git/"},
        {"remote", "add", "origin", "/srv/git/webapp.git"}},
       "/srv/git/webapp"},
      {{{"remote", "add", "my.fork", "myhost:acme/webapp"}}, "myhost/acme/webapp"},
      {{{"remote", "add", "origin", "file:///srv/git/webapp.git"}}, "/srv/git/webapp"},
      {{{"remote", "add", "origin", "/srv/git/webapp.git"}}, "/srv/git/webapp"},
      {{}, ""},
      {{{"remote", "add", "upstream", "git@github.com:acme/upstream.git"},
        {"remote", "add", "origin", "git@github.com:alice/webapp.git"}},
       "github.com/alice/webapp"},
      {{{"remote", "add", "upstream", "git@github.com:acme/upstream.git"},
        {"remote", "add", "fork", "git@github.com:alice/webapp.git"}},
       ""},
      {{{"remote", "add", "upstream", "git@github.com:acme/webapp.git"}}, webapp},
      {{{"remote", "add", "origin", "../webapp.git"}}, ""},
      {{{"remote", "add", "origin", "ext::ssh -i key host %S repo"}}, ""},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string repo = tmp_.Join("case" + std::to_string(++number));
    MakeDirs(repo + "/sub/deeper");
    Git(repo, {"init", "-q"});
    for (const std::vector<std::string>& command : c.setup) Git(repo, command);
    SCOPED_TRACE(repo);
    const std::string want = c.want.empty() ? repo : c.want;
    EXPECT_EQ(MustResolveIn(ProjectNaming::kRepository, "", repo + "/sub/deeper"), want);
    EXPECT_EQ(MustResolveIn(ProjectNaming::kRepository, "sub", repo),
              c.want.empty() ? repo + "/sub" : c.want);
    // The token of a remote never reaches a name.
    EXPECT_EQ(want.find("TOKEN"), std::string::npos);
  }
}

TEST_F(ProjectPathTest, RepositoryNamingFollowsWorktreesLinksAndSubmodules) {
  SetEnv("HOME", tmp_.Join("home"));
  const std::string repo = tmp_.Join("repo");
  MakeRepo(repo);
  Git(repo, {"remote", "add", "origin", "git@example.com:team/app.git"});
  const std::string worktree = tmp_.Join("linked");
  Git(repo, {"worktree", "add", "-q", worktree});
  MakeDirs(repo + "/src");
  ASSERT_EQ(::symlink((repo + "/src").c_str(), tmp_.Join("to-src").c_str()), 0);

  const std::string library = tmp_.Join("library");
  MakeRepo(library);
  Git(library, {"remote", "add", "origin", "https://example.com/team/library.git"});
  const std::string super = tmp_.Join("super");
  MakeRepo(super);
  Git(super, {"remote", "add", "origin", "https://example.com/team/super.git"});
  Git(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library, "mods/lib"});
  const std::string local = tmp_.Join("local");
  MakeRepo(local);
  // A partial clone lists its filter after the fetch URL.
  const std::string partial = tmp_.Join("partial");
  Git(tmp_.path(), {"-c", "protocol.file.allow=always", "clone", "-q", "--filter=blob:none",
                    "file://" + super, partial});

  const struct {
    std::string base;
    std::string want;
  } cases[] = {
      {repo, "example.com/team/app"},
      {repo + "/src", "example.com/team/app"},
      {worktree, "example.com/team/app"},
      {tmp_.Join("to-src"), "example.com/team/app"},
      {super, "example.com/team/super"},
      // A submodule is named by its own remote: here, the local library.
      {super + "/mods/lib", library},
      {super + "/mods", "example.com/team/super"},
      {local, local},
      {partial, super},
      {tmp_.path(), tmp_.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("base=" + c.base);
    EXPECT_EQ(MustResolveIn(ProjectNaming::kRepository, "", c.base), c.want);
    // Path naming is untouched by any remote.
    EXPECT_EQ(MustResolveIn(ProjectNaming::kPath, "", c.base), MustResolve("", c.base));
  }
}

// One more git run at most: a remote with a name answers alone; without
// one, the path rules ask what they ask in path naming.
TEST_F(ProjectPathTest, RepositoryNamingAsksGitOnceMore) {
  UseFakeGit();
  const std::string start = tmp_.Join("start");
  MakeDirs(start);
  SetEnv("FAKE_COMMON", "/r/.git\n");
  const struct {
    std::string remotes;
    std::string rc;
    std::string want;
    bool asks_path;
  } cases[] = {
      {"local\\0remote.origin.url\\ngit@github.com:acme/webapp.git\\0", "0",
       "github.com/acme/webapp", false},
      // The first URL of a remote is the one it is fetched from.
      {"local\\0remote.origin.url\\nhttps://github.com/acme/"
       "webapp\\0local\\0remote.origin.url\\ngit@other:x/y\\0",
       "0", "github.com/acme/webapp", false},
      {"local\\0remote.up.url\\nhttps://h.example/a/b\\0", "0", "h.example/a/b", false},
      // Dots in a remote's name and a base; the rule is read from the same run.
      {"local\\0remote.my.fork.url\\ngh:a/b\\0local\\0url.https://h.example/.insteadof\\ngh:\\0",
       "0", "h.example/a/b", false},
      {"local\\0url.https://h.example/.insteadof\\ngh:\\0local\\0remote.origin.url\\ngh:a/b\\0",
       "0", "h.example/a/b", false},
      {"local\\0remote.origin.url\\n/srv/a/b\\0local\\0url.https://h.example/.insteadof\\n/srv/\\0",
       "0", "h.example/a/b", false},
      {"local\\0remote.a.url\\nhttps://h.example/a/b\\0local\\0remote.b.url\\nhttps://h.example/c/"
       "d\\0",
       "0", "/r", true},
      {"local\\0remote.origin.url\\nrelative/path\\0", "0", "/r", true},
      {"local\\0remote.origin.url\\0", "0", "/r", true},
      {"", "1", "/r", true},
      {"local\\0remote.origin.url\\nhttps://h.example/a/b\\0", "128", "/r", true},
      // A remote only from the repository's own configuration; a rule from any.
      {"global\\0remote.origin.url\\nhttps://h.example/a/b\\0", "0", "/r", true},
      {"worktree\\0remote.origin.url\\nhttps://h.example/a/b\\0", "0", "h.example/a/b", false},
      {"global\\0url.https://h.example/.insteadof\\ngh:\\0local\\0remote.origin.url\\ngh:a/b\\0",
       "0", "h.example/a/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remotes + " rc=" + c.rc);
    ::unlink(log_.c_str());
    ScopedEnv remotes("FAKE_REMOTES", c.remotes.c_str());
    ScopedEnv rc("FAKE_REMOTES_RC", c.rc.c_str());
    EXPECT_EQ(MustResolveIn(ProjectNaming::kRepository, "", start), c.want);
    std::vector<std::vector<std::string>> want_calls = {RemotesCall(start)};
    if (c.asks_path) want_calls.push_back(CommonDirCall(start));
    EXPECT_EQ(FakeGitCalls(), want_calls);
  }
  // Path naming asks only what it always asked.
  ::unlink(log_.c_str());
  EXPECT_EQ(MustResolveIn(ProjectNaming::kPath, "", start), "/r");
  EXPECT_EQ(FakeGitCalls(), std::vector<std::vector<std::string>>{CommonDirCall(start)});
}

// A remote in the user's own configuration file belongs to no repository:
// a directory outside every repository keeps its path.
TEST_F(ProjectPathTest, RepositoryNamingIgnoresRemotesOutsideTheRepository) {
  const std::string global = tmp_.Join("gitconfig");
  WriteFile(global,
            "[remote \"origin\"]\n\turl = https://github.com/acme/everything.git\n"
            "[url \"git@github.com:\"]\n\tinsteadOf = gh:\n");
  SetEnv("GIT_CONFIG_GLOBAL", global);
  const std::string plain = tmp_.Join("plain");
  MakeDirs(plain);
  EXPECT_EQ(MustResolveIn(ProjectNaming::kRepository, "", plain), plain);
  // The rewrite rule of the same file still names a repository's alias.
  const std::string repo = tmp_.Join("repo");
  MakeRepo(repo);
  Git(repo, {"remote", "add", "origin", "gh:acme/webapp"});
  EXPECT_EQ(MustResolveIn(ProjectNaming::kRepository, "", repo), "github.com/acme/webapp");
}

TEST_F(ProjectPathTest, RepositoryNamingOfExplicitValues) {
  UseFakeGit();  // no remotes anywhere
  const std::string work = tmp_.Join("work");
  MakeDirs(work + "/plain");
  MakeDirs(work + "/github.com/acme/webapp");
  WriteFile(work + "/afile", "x");
  const struct {
    std::string value;
    std::string want;   // the project, or
    std::string error;  // the exact message
  } cases[] = {
      {"plain", work + "/plain", ""},
      {work + "/plain", work + "/plain", ""},
      // An existing directory is a directory, whatever its name looks like.
      {"github.com/acme/webapp", work + "/github.com/acme/webapp", ""},
      {"gitlab.com/acme/webapp", "gitlab.com/acme/webapp", ""},
      {"GitLab.com/acme/webapp.git/", "gitlab.com/acme/webapp", ""},
      {"localhost/team/notes", "localhost/team/notes", ""},
      {"missing", "", "resolve project: lstat " + work + "/missing: no such file or directory"},
      {"acme/webapp", "", "resolve project: lstat " + work + "/acme: no such file or directory"},
      {"/gitlab.com/acme/webapp", "",
       "resolve project: lstat /gitlab.com: no such file or directory"},
      {"afile", "", "project must be a directory"},
      {"afile.com/x/y", "afile.com/x/y", ""},
      {"afile/x.com/y", "", "resolve project: lstat " + work + "/afile/x.com: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ExpectProject(ResolveProject(ProjectNaming::kRepository, c.value, work), c.want, c.error);
    if (!c.error.empty()) {
      // Path naming gives the same failure.
      EXPECT_EQ(base::Message(ResolveProject(ProjectNaming::kPath, c.value, work).status()),
                c.error);
    }
  }
}

TEST_F(ProjectPathTest, FilterValuesByEitherNaming) {
  UseFakeGit();
  const std::string work = tmp_.Join("work");
  const std::string named = tmp_.Join("named");
  MakeDirs(work + "/plain");
  MakeDirs(named + "/sub");
  SetEnv("FAKE_COMMON", work + "/.git\n");
  // Only the directory `named` (and below it) has a remote.
  const std::string script = tmp_.Join("fakebin/git");
  std::string fake = ReadFile(script);
  fake.insert(
      fake.find("if [ \"$3\" = config ]"),
      "case \"$2\" in " + named +
          "*) printf 'local\\0remote.origin.url\\nhttps://h.example/team/named\\0'; exit 0 ;; "
          "esac\n");
  WriteFile(script, fake);
  const std::string missing = "resolve project: lstat " + work + "/gone: no such file or directory";
  const struct {
    ProjectNaming naming;
    FilterPaths paths;
    std::string value;
    std::string want;  // the filter, or
    std::string error;
  } cases[] = {
      {ProjectNaming::kPath, FilterPaths::kResolved, "", "", ""},
      {ProjectNaming::kPath, FilterPaths::kResolved, ".", work, ""},
      {ProjectNaming::kPath, FilterPaths::kResolved, "plain", work + "/plain", ""},
      {ProjectNaming::kPath, FilterPaths::kResolved, "gone", "", missing},
      {ProjectNaming::kPath, FilterPaths::kResolved, named, named, ""},
      {ProjectNaming::kPath, FilterPaths::kResolved, "/stored//path/", "/stored//path/", ""},
      {ProjectNaming::kPath, FilterPaths::kResolved, "h.example/x/y", "",
       "resolve project: lstat " + work + "/h.example: no such file or directory"},
      {ProjectNaming::kPath, FilterPaths::kLexical, "gone/../x", work + "/x", ""},
      {ProjectNaming::kPath, FilterPaths::kLexical, "/stored//path/", "/stored/path", ""},
      {ProjectNaming::kRepository, FilterPaths::kResolved, "", "", ""},
      {ProjectNaming::kRepository, FilterPaths::kResolved, ".", work, ""},
      {ProjectNaming::kRepository, FilterPaths::kResolved, "plain", work + "/plain", ""},
      {ProjectNaming::kRepository, FilterPaths::kResolved, "gone", "", missing},
      {ProjectNaming::kRepository, FilterPaths::kResolved, "h.example/x/y.git", "h.example/x/y",
       ""},
      {ProjectNaming::kRepository, FilterPaths::kResolved, named, "h.example/team/named", ""},
      {ProjectNaming::kRepository, FilterPaths::kResolved, named + "/sub", "h.example/team/named",
       ""},
      {ProjectNaming::kRepository, FilterPaths::kResolved, "../named", "h.example/team/named", ""},
      {ProjectNaming::kRepository, FilterPaths::kResolved, work + "/plain/", work + "/plain/", ""},
      {ProjectNaming::kRepository, FilterPaths::kResolved, "/stored//path/", "/stored//path/", ""},
      {ProjectNaming::kRepository, FilterPaths::kLexical, "gone/../x", work + "/x", ""},
      {ProjectNaming::kRepository, FilterPaths::kLexical, "h.example/x/y", "h.example/x/y", ""},
      {ProjectNaming::kRepository, FilterPaths::kLexical, "../named", "h.example/team/named", ""},
      {ProjectNaming::kRepository, FilterPaths::kLexical, "/stored//path/", "/stored/path", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ProjectNamingText(c.naming)) + " " + c.value);
    ExpectProject(FilterProject(c.naming, c.value, work, c.paths), c.want, c.error);
  }
}

// A caller on another machine names its projects: whatever the journal's
// naming, the value is stored and looked for as given, even when it is a
// directory or a repository on this machine, and git never runs.
TEST_F(ProjectPathTest, NamesAreTakenAsGivenByEitherNaming) {
  const std::string repo = tmp_.Join("repo");
  MakeRepo(repo);
  UseFakeGit();
  SetEnv("FAKE_REMOTES", "local\\0remote.origin.url\\ngit@github.com:acme/webapp.git\\0");
  MakeDirs(tmp_.Join("work"));
  const std::string refused =
      "project . names a working directory's project, and this caller has none: give the "
      "project's name";
  const std::vector<std::string> values = {
      "github.com/acme/webapp", "/etc", "../x", "relative/dir", repo, repo + "/", "A", " A "};
  for (const ProjectNaming naming : {ProjectNaming::kPath, ProjectNaming::kRepository}) {
    SCOPED_TRACE(std::string(ProjectNamingText(naming)) + " journal");
    TempDir journal_dir;
    auto store = SqliteStore::Open(journal_dir.Join("log.db"));
    ASSERT_TRUE(store.ok()) << base::Message(store.status());
    ASSERT_TRUE(WriteProjectNaming(**store, naming).ok());
    CommandNaming names(**store, ProjectValues::kNames);
    for (const std::string& value : values) {
      SCOPED_TRACE("value=" + value);
      // Even against a directory to read it from, nothing is joined.
      absl::StatusOr<std::string> resolved = ResolveProject(names, value, repo);
      ASSERT_TRUE(resolved.ok()) << base::Message(resolved.status());
      EXPECT_EQ(*resolved, value);
      for (const FilterPaths paths : {FilterPaths::kResolved, FilterPaths::kLexical}) {
        absl::StatusOr<std::string> filter = FilterProject(names, value, repo, paths);
        ASSERT_TRUE(filter.ok()) << base::Message(filter.status());
        EXPECT_EQ(*filter, value);
      }
      Input input;
      input.kind = "decision";
      input.summary = "named";
      input.project = value;
      absl::StatusOr<AddResult> added = Add(**store, "", input, ProjectValues::kNames);
      ASSERT_TRUE(added.ok()) << base::Message(added.status());
      EXPECT_EQ(added->entry.project, value);
      absl::StatusOr<Todo> todo =
          AddTodo(**store, "t", "", value, {}, "", TodoProject::kGiven, ProjectValues::kNames);
      ASSERT_TRUE(todo.ok()) << base::Message(todo.status());
      EXPECT_EQ(todo->project, value);
      TodoPatch moved;
      moved.project = value + "-moved";
      absl::StatusOr<Todo> updated =
          UpdateTodo(**store, todo->id, moved, "", ProjectValues::kNames);
      ASSERT_TRUE(updated.ok()) << base::Message(updated.status());
      EXPECT_EQ(updated->project, value + "-moved");
    }
    // Nothing is inferred from a working directory, a repository's included.
    absl::StatusOr<Todo> inferred =
        AddTodo(**store, "t", "", "", {}, repo, TodoProject::kInferred, ProjectValues::kNames);
    ASSERT_TRUE(inferred.ok()) << base::Message(inferred.status());
    EXPECT_EQ(inferred->project, "");
    // "." stands for a working directory, which a name-reading caller has not.
    EXPECT_EQ(base::Message(ResolveProject(names, ".", repo).status()), refused);
    EXPECT_EQ(base::Message(FilterProject(names, ".", repo).status()), refused);
    Input dot;
    dot.kind = "decision";
    dot.summary = "dot";
    dot.project = ".";
    EXPECT_EQ(base::Message(Add(**store, "", dot, ProjectValues::kNames).status()), refused);
    EXPECT_EQ(base::Message(
                  AddTodo(**store, "t", "", ".", {}, "", TodoProject::kGiven, ProjectValues::kNames)
                      .status()),
              refused);
  }
  EXPECT_TRUE(FakeGitCalls().empty());
  // The same values read as places do ask git, so its silence above counts.
  auto store = SqliteStore::Open(tmp_.Join("places.db"));
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(WriteProjectNaming(**store, ProjectNaming::kRepository).ok());
  CommandNaming places(**store);
  absl::StatusOr<std::string> place = ResolveProject(places, repo, "/");
  ASSERT_TRUE(place.ok()) << base::Message(place.status());
  EXPECT_EQ(*place, "github.com/acme/webapp");
  EXPECT_FALSE(FakeGitCalls().empty());
}

}  // namespace
}  // namespace jot::journal
