// A journal the user may read but not write: a snapshot owned by another
// user, a file made read-only in a directory closed to writing. Every read
// command works on it exactly as on a writable copy, every write fails with
// SQLite's own message, and neither the file nor its directory changes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "reliability/reliability.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) names.insert(e->d_name);
  ::closedir(d);
  return names;
}

// The page's one line that tells when it was made.
std::string WithoutGenerationTime(const std::string& page) {
  return std::regex_replace(page, std::regex("<!-- generated [^>]* -->"), "");
}

class ReadOnlyJournalTest : public ReliabilityTest {
 protected:
  void SetUp() override {
    // As root every file is writable: the commands then run as nobody,
    // which owns none of the files.
    as_root_ = ::geteuid() == 0;
    if (as_root_ && ::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no " << kSetpriv;
    ASSERT_EQ(::chmod(tmp().c_str(), 0755), 0);
    out_ = tmp() + "/out";
    MakeDirs(out_);
    ASSERT_EQ(::chmod(out_.c_str(), 0777), 0);

    const std::string db = tmp() + "/source.db";
    entry_ = MustCreate({"add", "--no-project", "--db", db},
                        R"({"kind":"decision","summary":"Read me","tags":["ro"],)"
                        R"("details":"Some **details**","event_key":"k1"})");
    MustCreate({"add", "--no-project", "--db", db}, R"({"kind":"release","summary":"Second"})");
    const CommandResult todo = Jot({"todo", "add", "--no-project", "--db", db, "read-only todo"});
    ExpectOk(todo);
    todo_ = todo.StatusId("created");
  }

  void TearDown() override {
    for (const std::string& dir : closed_) ::chmod(dir.c_str(), 0755);
  }

  // A fixture in a directory of its own: the journal made by the program
  // (write-ahead-log mode, no log while closed) or its backup snapshot
  // (rollback mode), the file 0444 in a directory 0555.
  std::string Fixture(const std::string& name, bool snapshot) {
    const std::string dir = tmp() + "/" + name;
    MakeDirs(dir);
    std::string path = dir + "/journal.db";
    if (snapshot) {
      ExpectOk(Jot({"backup", "--db", tmp() + "/source.db", "--output", path}));
    } else {
      WriteFile(path, ReadFile(tmp() + "/source.db"));
    }
    EXPECT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(::chmod(dir.c_str(), 0555), 0);
    closed_.push_back(dir);
    return path;
  }

  // A writable copy of the same file, for the answers to compare with.
  std::string WritableCopy(const std::string& path, const std::string& name) {
    std::string copy = tmp() + "/" + name + ".db";
    WriteFile(copy, ReadFile(path));
    return copy;
  }

  CommandResult JotAsReader(const std::vector<std::string>& args, const std::string& stdin_data) {
    RunOptions options;
    options.stdin_data = stdin_data;
    options.cwd = out_;
    if (!as_root_) return Jot(args, options);
    std::vector<std::string> argv = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                     JotlineBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, options);
  }

  bool as_root_ = false;
  std::string out_;
  std::string entry_, todo_;
  std::vector<std::string> closed_;
};

TEST_F(ReadOnlyJournalTest, ReadsWorkAndWritesFailWithoutAByteChanged) {
  for (const bool snapshot : {false, true}) {
    const std::string name = snapshot ? "snapshot" : "journal";
    SCOPED_TRACE(name);
    std::string path = Fixture(name, snapshot);
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string writable = WritableCopy(path, name + "-writable");
    const std::string before = ReadFile(path);
    const std::set<std::string> listing = Listing(dir);

    // Each read command, with a place for its file output where it has one.
    const std::vector<std::vector<std::string>> reads = {
        {"list"},
        {"list", "--tag", "ro"},
        {"list", "--search", "details"},
        {"show", entry_},
        {"export", "--format", "json"},
        {"export"},
        {"report"},
        {"todo", "list"},
        {"todo", "show", todo_},
        {"backup", "--output", out_ + "/" + name + "-backup-%s.db"},
        {"import", "--db", out_ + "/" + name + "-import-%s.db", "--from", "%db"},
    };
    for (std::vector<std::string> args : reads) {
      std::vector<std::string> mine = args, theirs = args;
      bool named = false;
      for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "%db") {
          mine[i] = path;
          theirs[i] = writable;
          named = true;
        }
        const size_t at = args[i].find("%s");
        if (at != std::string::npos) {
          mine[i].replace(at, 2, "ro");
          theirs[i].replace(at, 2, "rw");
        }
      }
      if (!named) {
        mine.insert(mine.begin() + (args[0] == "todo" ? 2 : 1), {"--db", path});
        theirs.insert(theirs.begin() + (args[0] == "todo" ? 2 : 1), {"--db", writable});
      }
      const CommandResult expected = Jot(theirs);
      ExpectOk(expected);
      const CommandResult r = JotAsReader(mine, "");
      ExpectOk(r);
      if (args[0] == "report") {
        EXPECT_EQ(WithoutGenerationTime(r.out), WithoutGenerationTime(expected.out));
      } else if (args[0] == "backup") {
        EXPECT_EQ(r.out, "{\"path\":\"" + mine.back() + "\",\"status\":\"created\"}\n");
        const CommandResult listed = Jot({"list", "--db", mine.back()});
        ExpectOk(listed);
        EXPECT_EQ(listed.out, Jot({"list", "--db", writable}).out);
      } else {
        EXPECT_EQ(r.out, expected.out) << args[0];
      }
    }

    const std::vector<std::pair<std::vector<std::string>, std::string>> writes = {
        {{"add", "--no-project"}, R"({"kind":"decision","summary":"not stored"})"},
        {{"add", "--no-project"},
         R"({"kind":"decision","summary":"Read me","tags":["ro"],)"
         R"("details":"Some **details**","event_key":"k2"})"},
        {{"todo", "add", "--no-project", "new todo"}, ""},
        {{"todo", "done", todo_}, ""},
        {{"todo", "update", todo_, "--title", "changed"}, ""},
        {{"todo", "done", "NOSUCHTODO"}, ""},
    };
    for (const auto& [args, input] : writes) {
      std::vector<std::string> mine = args;
      mine.insert(mine.begin() + (args[0] == "todo" ? 2 : 1), {"--db", path});
      if (args[0] == "add") mine.push_back("--json");
      if (args[0] == "add") mine.push_back("-");
      EXPECT_EQ(CleanFailureMessage(JotAsReader(mine, input)),
                "attempt to write a readonly database")
          << args[0] << " " << args[1];
    }

    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(Listing(dir), listing);
  }
}

TEST_F(ReadOnlyJournalTest, AJournalAnotherProcessWritesIsReadThroughItsLog) {
  // The writer keeps its connection, so its commit stays in the log.
  const std::string dir = tmp() + "/live";
  MakeDirs(dir);
  std::string path = dir + "/journal.db";
  WriteFile(path, ReadFile(tmp() + "/source.db"));
  std::optional<SqliteFile> writer = SqliteFile::OpenOrFail(path);
  ASSERT_TRUE(writer.has_value());
  const absl::Status written = writer->Execute(
      "INSERT INTO todos (id, title, created_at)"
      " VALUES ('LIVETODO', 'written by another', '2026-01-02T03:04:05Z')");
  ASSERT_TRUE(written.ok()) << written;
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  closed_.push_back(dir);
  const std::string before = ReadFile(path);
  const std::set<std::string> listing = Listing(dir);

  const CommandResult r = JotAsReader({"todo", "show", "--db", path, "LIVETODO"}, "");
  ExpectOk(r);
  EXPECT_NE(r.out.find("\"title\":\"written by another\""), std::string::npos) << r.out;
  EXPECT_EQ(CleanFailureMessage(JotAsReader({"todo", "done", "--db", path, "LIVETODO"}, "")),
            "attempt to write a readonly database");
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(Listing(dir), listing);
  writer.reset();
}

}  // namespace
}  // namespace jot::testing
