/*
 * Runs WriteFileReplacing against real files in a temporary directory, with small callbacks
 * standing for the page writer. After a run the tests look at the file's content, the returned
 * message and the directory's names, as a forgotten temporary file would show up only there.
 */
#include "report/file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "base/status.h"
#include "support/test_support.h"

namespace jot::report {
namespace {

using jot::testing::ReadFile;
using jot::testing::TempDir;
using jot::testing::WriteFile;

// Names starting with a dot are kept, since the temporary file's does. A directory that can't be
// opened gives an empty set, just like an empty one.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(d);
  return names;
}

// Captures the text by value, so the callback doesn't depend on the argument's lifetime.
auto Writes(const std::string& text) {
  return [text](base::Output& out) { return out.Write(text); };
}

TEST(ReportFileTest, WritesANewFileAndReplacesAnOldOne) {
  TempDir tmp;
  const std::string path = tmp.Join("report.html");
  ASSERT_TRUE(WriteFileReplacing(path, Writes("first")).ok());
  EXPECT_EQ(ReadFile(path), "first");
  ASSERT_TRUE(WriteFileReplacing(path, [](base::Output& out) {
                JOT_RETURN_IF_ERROR(out.Write("sec"));
                return out.Write("ond");
              }).ok());
  EXPECT_EQ(ReadFile(path), "second");
  EXPECT_EQ(Names(tmp.path()), std::set<std::string>{"report.html"});
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // umask can only be read by setting it, so it is put back at once. With a umask of 022 the
  // expected mode is 0644.
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~umask_now);
}

TEST(ReportFileTest, AFailureLeavesTheOldFileAndNoTemporaryOne) {
  TempDir tmp;
  const std::string path = tmp.Join("report.html");
  WriteFile(path, "old page");
  const absl::Status failed = WriteFileReplacing(path, [](base::Output& out) {
    (void)out.Write("half a page");
    // The descriptor itself had no write error, so this status must come back unchanged, without
    // the path.
    return base::Error("report: out of memory");
  });
  EXPECT_EQ(base::Message(failed), "report: out of memory");
  EXPECT_EQ(ReadFile(path), "old page");
  EXPECT_EQ(Names(tmp.path()), std::set<std::string>{"report.html"});
}

TEST(ReportFileTest, ErrorsNameTheFileAsGiven) {
  TempDir tmp;
  ::mkdir(tmp.Join("dir").c_str(), 0755);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {tmp.Join("missing/report.html"),
       "create " + tmp.Join("missing/report.html") + ": no such file or directory"},
      {tmp.Join("dir"), "report destination must be a regular file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::Message(WriteFileReplacing(c.path, Writes("x"))), c.message);
  }
  // The missing parent directory was not created either.
  EXPECT_EQ(Names(tmp.path()), std::set<std::string>{"dir"});
  EXPECT_EQ(Names(tmp.Join("dir")), std::set<std::string>{});
}

}  // namespace
}  // namespace jot::report
