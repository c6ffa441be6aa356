#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/status.h"
#include "support/test_support.h"

namespace jot::base {
namespace {

using jot::testing::TempDir;

TEST(CleanPathTest, Table) {
  struct Case {
    std::string in, want;
  };
  // Among the rows, "../../a/.." keeps its two leading ".." elements, then "a" is pushed and
  // popped, leaving "../..".
  const std::vector<Case> cases = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a/b/", "/a/b"},
      {"a//b", "a/b"},
      {"./a/./b/.", "a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"../../a/..", "../.."},
      {"/a/b/c/../../d", "/a/d"},
      {"a b/ c", "a b/ c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.want) << "in=" << c.in;
  }
}

TEST(JoinPathTest, Table) {
  EXPECT_EQ(JoinPath("/base", "sub/dir"), "/base/sub/dir");
  EXPECT_EQ(JoinPath("/base", "../other"), "/other");
  EXPECT_EQ(JoinPath("/base", "."), "/base");
  // The joined text is "/base/", and cleaning drops the trailing separator.
  EXPECT_EQ(JoinPath("/base", ""), "/base");
  EXPECT_EQ(JoinPath("/base", "/abs//x/"), "/abs/x");
  EXPECT_EQ(JoinPath("/", "a"), "/a");
}

TEST(AbsolutePathTest, RelativeToCurrentDirectory) {
  TempDir dir;
  char cwd[4096];
  // The old directory is recorded first, because chdir affects the whole process.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  absl::StatusOr<std::string> rel = AbsolutePath("a/../b");
  absl::StatusOr<std::string> here = AbsolutePath("");
  // Restored before the checks: a failing ASSERT returns at once and would leave later tests
  // running in the temporary directory.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(rel.ok()) << Message(rel.status());
  // getcwd reports a path free of symbolic links, so this equality relies on dir.path() containing
  // none.
  EXPECT_EQ(*rel, dir.path() + "/b");
  ASSERT_TRUE(here.ok()) << Message(here.status());
  EXPECT_EQ(*here, dir.path());
  EXPECT_EQ(*AbsolutePath("/x/./y/"), "/x/y");
}

TEST(MakeDirsTest, CreatesChainWithModeAndRefusesNonDirectory) {
  TempDir dir;
  // A fixed umask makes the modes predictable: 0700 with the 022 bits removed is still 0700.
  const mode_t old_umask = ::umask(022);
  const std::string chain = dir.Join("a/b/c");
  const absl::Status made = MakeDirs(chain, 0700);
  ::umask(old_umask);
  ASSERT_TRUE(made.ok()) << Message(made);
  for (const std::string& p : {dir.Join("a"), dir.Join("a/b"), chain}) {
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
    // Checked at all three levels, since the ancestors are created with the same mode as the last
    // directory.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(MakeDirs(chain, 0700).ok());  // already there

  jot::testing::WriteFile(dir.Join("file"), "x");
  absl::Status blocked = MakeDirs(dir.Join("file"), 0700);
  EXPECT_EQ(Message(blocked), "mkdir " + dir.Join("file") + ": not a directory");
  // stat on "file/below" fails, so MakeDirs recurses to "file" and stops there; the message names
  // the blocking file, not the path asked for.
  blocked = MakeDirs(dir.Join("file/below"), 0700);
  EXPECT_EQ(Message(blocked), "mkdir " + dir.Join("file") + ": not a directory");
}

TEST(RealPathTest, ResolvesLinksComponentByComponent) {
  TempDir dir;
  jot::testing::MakeDirs(dir.Join("real/inner"));
  ASSERT_EQ(::symlink(dir.Join("real").c_str(), dir.Join("abs").c_str()), 0);
  ASSERT_EQ(::symlink("real/inner", dir.Join("rel").c_str()), 0);
  // The target is relative to real/, so real/up leads to abs, and abs leads back to real.
  ASSERT_EQ(::symlink("../abs", dir.Join("real/up").c_str()), 0);  // link to a link
  // A link to itself never reaches a real file and runs into the link limit.
  ASSERT_EQ(::symlink("self", dir.Join("self").c_str()), 0);
  ASSERT_EQ(::symlink("missing", dir.Join("dangling").c_str()), 0);
  jot::testing::WriteFile(dir.Join("file"), "x");

  struct Case {
    std::string in, want, error;
  };
  // Where a component fails, the error names that component: "missing/x" stops at "missing", while
  // "file/x" fails at "file/x" because "file" has nothing below it. The link limit instead names
  // the whole input path.
  const std::vector<Case> cases = {
      {dir.path(), dir.path(), ""},
      {"/", "/", ""},
      {dir.Join("abs"), dir.Join("real"), ""},
      {dir.Join("abs/inner"), dir.Join("real/inner"), ""},
      {dir.Join("rel"), dir.Join("real/inner"), ""},
      {dir.Join("real/up/inner"), dir.Join("real/inner"), ""},
      {dir.Join("file"), dir.Join("file"), ""},
      {dir.Join("missing/x"), "", "lstat " + dir.Join("missing") + ": no such file or directory"},
      {dir.Join("dangling"), "", "lstat " + dir.Join("missing") + ": no such file or directory"},
      {dir.Join("file/x"), "", "lstat " + dir.Join("file/x") + ": not a directory"},
      {dir.Join("self"), "", dir.Join("self") + ": too many links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    absl::StatusOr<std::string> got = RealPath(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << Message(got.status());
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(Message(got.status()), c.error);
    }
  }
}

// RealPath cleans its input lexically before it follows any link, so a ".."
// after a link climbs out of the link's own parent instead of its target's,
// and one after a missing name hides that it is missing. The kernel (and
// realpath(3)) would give real/ for rel/.. and fail for missing/.. .
// Enable once RealPath resolves ".." against the resolved prefix only.
TEST(RealPathTest, DotDotAfterLinkClimbsFromTheTarget) {
  TempDir dir;
  jot::testing::MakeDirs(dir.Join("real/inner"));
  ASSERT_EQ(::symlink("real/inner", dir.Join("rel").c_str()), 0);
  // "rel" is replaced by "real/inner" first, and ".." then removes "inner". Lexical cleaning would
  // have given the temporary directory itself.
  absl::StatusOr<std::string> got = RealPath(dir.Join("rel/.."));
  ASSERT_TRUE(got.ok()) << Message(got.status());
  EXPECT_EQ(*got, dir.Join("real"));
  // lstat fails on "missing" before the ".." is looked at.
  got = RealPath(dir.Join("missing/.."));
  EXPECT_FALSE(got.ok()) << *got;
}

TEST(StatFileTest, Types) {
  TempDir dir;
  jot::testing::WriteFile(dir.Join("file"), "x");
  ASSERT_EQ(::symlink("file", dir.Join("link").c_str()), 0);
  EXPECT_EQ(*StatFile(dir.path()), FileType::kDirectory);
  EXPECT_EQ(*StatFile(dir.Join("file")), FileType::kRegular);
  // The link's own type is not reported, only that of the file it points to.
  EXPECT_EQ(*StatFile(dir.Join("link")), FileType::kRegular);
  // A character device is neither a directory nor a regular file.
  EXPECT_EQ(*StatFile("/dev/null"), FileType::kOther);
  EXPECT_EQ(*StatFile(dir.Join("missing")), FileType::kMissing);
  // Going through a regular file gives ENOTDIR rather than ENOENT, so this is an error and not
  // kMissing.
  absl::StatusOr<FileType> through_file = StatFile(dir.Join("file/x"));
  ASSERT_FALSE(through_file.ok());
  EXPECT_EQ(Message(through_file.status()), "stat " + dir.Join("file/x") + ": not a directory");
}

// Every kind of thing a destination path can name, and what a rename over
// it would meet.
TEST(ClassifyDestinationTest, Kinds) {
  TempDir dir;
  jot::testing::WriteFile(dir.Join("file"), "x");
  ASSERT_EQ(::mkdir(dir.Join("dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = dir.Join("sock");
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  const struct {
    std::string target;
    Destination kind;
  } cases[] = {
      {"file", Destination::kRegular},    {"dir", Destination::kOther},
      {"fifo", Destination::kOther},      {"sock", Destination::kOther},
      {"/dev/null", Destination::kOther}, {"missing", Destination::kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string path = c.target[0] == '/' ? c.target : dir.Join(c.target);
    absl::StatusOr<Destination> kind = ClassifyDestination(path);
    ASSERT_TRUE(kind.ok()) << Message(kind.status());
    EXPECT_EQ(*kind, c.kind);
    // Through a link: a link to a regular file is told apart, a dangling
    // one is something a rename must not replace either.
    const std::string link = dir.Join("link-to-" + std::to_string(&c - cases));
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    kind = ClassifyDestination(link);
    ASSERT_TRUE(kind.ok()) << Message(kind.status());
    EXPECT_EQ(*kind,
              c.kind == Destination::kRegular ? Destination::kLinkToRegular : Destination::kOther);
  }
  absl::StatusOr<Destination> through_file = ClassifyDestination(dir.Join("file/x"));
  ASSERT_FALSE(through_file.ok());
  EXPECT_EQ(Message(through_file.status()), "lstat " + dir.Join("file/x") + ": not a directory");
}

TEST(DirectoryOfTest, Table) {
  EXPECT_EQ(DirectoryOf("a/b/c"), "a/b");
  EXPECT_EQ(DirectoryOf("/c"), "/");
  EXPECT_EQ(DirectoryOf("c"), ".");
}

// The names in `dir`, "." and ".." left out.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A writer that leaves its file and a "-journal" beside it, as an engine
// writing a snapshot may, and records the path it was given.
auto Writer(std::string data, std::string* given, const absl::Status& result = absl::OkStatus()) {
  return [data = std::move(data), given, result](const std::string& temp) {
    *given = temp;
    jot::testing::WriteFile(temp, data);
    jot::testing::WriteFile(temp + "-journal", "j");
    return result;
  };
}

constexpr char kRefused[] = "destination refused";

// What each placement does with what it finds at the destination.
TEST(PlaceFileTest, EachPlacementAndWhatItFinds) {
  const struct {
    const char* existing;  // "file", "link" (to a file), "dangling", "dir", or "" for nothing
    Placement placement;
    bool placed;
  } cases[] = {
      {"", Placement::kReplaceRegularFile, true},
      {"file", Placement::kReplaceRegularFile, true},
      {"link", Placement::kReplaceRegularFile, true},
      {"dangling", Placement::kReplaceRegularFile, false},
      {"dir", Placement::kReplaceRegularFile, false},
      {"", Placement::kNeverReplace, true},
      {"file", Placement::kNeverReplace, false},
      {"link", Placement::kNeverReplace, false},
      {"dangling", Placement::kNeverReplace, false},
      {"dir", Placement::kNeverReplace, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.existing) +
                 (c.placement == Placement::kNeverReplace ? " never" : ""));
    TempDir dir;
    const std::string dest = dir.Join("dest");
    const std::string existing = c.existing;
    if (existing == "file") jot::testing::WriteFile(dest, "old");
    if (existing == "link") {
      jot::testing::WriteFile(dir.Join("real"), "old");
      ASSERT_EQ(::symlink("real", dest.c_str()), 0);
    }
    if (existing == "dangling") {
      ASSERT_EQ(::symlink("nowhere", dest.c_str()), 0);
    }
    if (existing == "dir") {
      ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
    }
    const std::vector<std::string> before = Names(dir.path());

    std::string temp;
    const absl::Status status = PlaceFile(dest, c.placement, ".t-", kRefused, Writer("new", &temp));
    if (!c.placed) {
      EXPECT_EQ(Message(status), kRefused);
      EXPECT_TRUE(temp.empty()) << "refused before writing";
      EXPECT_EQ(Names(dir.path()), before);
      continue;
    }
    ASSERT_TRUE(status.ok()) << Message(status);
    EXPECT_EQ(temp.rfind(dir.Join(".t-"), 0), 0u) << temp;
    EXPECT_EQ(jot::testing::ReadFile(dest), "new");
    // Nothing but the destination (and what a link leads to) is left.
    const std::vector<std::string> left = existing == "link"
                                              ? std::vector<std::string>{"dest", "real"}
                                              : std::vector<std::string>{"dest"};
    EXPECT_EQ(Names(dir.path()), left);
    if (existing == "link") {
      struct stat st;
      ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
      EXPECT_EQ(jot::testing::ReadFile(dir.Join("real")), "new");
    }
  }
}

// A failed write, and a file that appears at the destination while it is
// written, leave the destination as it was and no temporary file behind;
// the writer's message names the destination, not the temporary file.
TEST(PlaceFileTest, FailuresLeaveNothingBehind) {
  for (Placement placement : {Placement::kReplaceRegularFile, Placement::kNeverReplace}) {
    TempDir dir;
    const std::string dest = dir.Join("dest");
    std::string temp;
    absl::Status status = PlaceFile(dest, placement, ".t-", kRefused, [&](const std::string& t) {
      return Writer("half", &temp, Error("write " + t + ": disk full"))(t);
    });
    EXPECT_EQ(Message(status), "write " + dest + ": disk full");
    EXPECT_TRUE(Names(dir.path()).empty());

    // Something of another kind appears meanwhile: refused at the placing.
    status = PlaceFile(dest, placement, ".t-", kRefused, [&](const std::string& t) {
      EXPECT_EQ(::mkdir(dest.c_str(), 0755), 0);
      return Writer("new", &temp)(t);
    });
    EXPECT_EQ(Message(status), kRefused);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dest"}));
    ASSERT_EQ(::rmdir(dest.c_str()), 0);
  }
  // A file that appears meanwhile is never replaced by kNeverReplace.
  TempDir dir;
  const std::string dest = dir.Join("dest");
  std::string temp;
  const absl::Status status =
      PlaceFile(dest, Placement::kNeverReplace, ".t-", kRefused, [&](const std::string& t) {
        jot::testing::WriteFile(dest, "theirs");
        return Writer("new", &temp)(t);
      });
  EXPECT_EQ(Message(status), kRefused);
  EXPECT_EQ(jot::testing::ReadFile(dest), "theirs");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dest"}));
}

// A step of the placing that fails names the destination as given.
TEST(PlaceFileTest, AFailedStepNamesTheDestination) {
  TempDir dir;
  const std::string dest = dir.Join("missing-dir/dest");
  std::string temp;
  const absl::Status status =
      PlaceFile(dest, Placement::kReplaceRegularFile, ".t-", kRefused, [&](const std::string& t) {
        temp = t;
        return absl::OkStatus();  // wrote nothing
      });
  EXPECT_EQ(Message(status), "sync " + dest + ": no such file or directory");
  EXPECT_TRUE(Names(dir.path()).empty());
}

}  // namespace
}  // namespace jot::base
