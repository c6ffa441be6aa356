// Storage that cannot be used as asked: a file that is not a database or is
// cut short, a read-only file, directory or file system, a full disk, a
// database path that is a directory, and a write lock held by another
// process for longer than the busy timeout. Each must end the run with one
// JSON error line and status 1, and leave the existing files as they were.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

const char kEntry[] = R"({"kind":"decision","summary":"kept","event_key":"k"})";

class FaultTest : public JotlineTest {
 protected:
  // A database with three entries, closed (so checkpointed into one file).
  void MakeDatabase(const std::string& path) {
    for (int i = 0; i < 3; ++i) {
      ExpectOk(Jot({"add", "--no-project", "--db", path},
                   absl::StrFormat(R"({"kind":"release","summary":"entry %d","details":"%s"})", i,
                                   std::string(3000, 'x'))));
    }
  }

  // The commands that open the store, each pointed at `path`.
  static std::vector<std::vector<std::string>> Commands(const std::string& path,
                                                        const std::string& scratch) {
    return {{"list", "--db", path},
            {"add", "--no-project", "--db", path},
            {"show", "--db", path, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
            {"export", "--format", "json", "--db", path},
            {"backup", "--db", path, "--output", scratch + "/backup.db"},
            {"todo", "list", "--db", path},
            {"todo", "add", "--db", path, "--no-project", "a todo"}};
  }

  // Status 1, nothing on standard output, and standard error exactly one
  // JSON error line with the message.
  static void ExpectCleanFailure(const CommandResult& r, const std::string& message) {
    ExpectFailure(r, message);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r;
  }

  static bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
};

TEST_F(FaultTest, DamagedDatabaseFilesAreReportedAndLeftAlone) {
  const std::string good = tmp() + "/good.db";
  MakeDatabase(good);
  const std::string intact = ReadFile(good);
  ASSERT_GT(intact.size(), 8192u);
  struct Case {
    std::string name;
    std::string contents;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"text", "these are notes, not a database\n", "file is not a database"},
      {"random bytes", std::string(8192, '\xa5'), "file is not a database"},
      {"cut to one page", intact.substr(0, 4096), "database disk image is malformed"},
      {"cut inside a page", intact.substr(0, 5000), "database disk image is malformed"},
      {"cut inside the header", intact.substr(0, 50), "database disk image is malformed"},
  };
  for (const Case& c : cases) {
    const std::string dir = tmp() + "/" + std::to_string(&c - cases.data());
    MakeDirs(dir);
    const std::string path = dir + "/log.db";
    WriteFile(path, c.contents);
    for (const auto& args : Commands(path, dir)) {
      SCOPED_TRACE(c.name + ": " + args[0] + " " + args[1]);
      ExpectCleanFailure(Jot(args, kEntry), c.message);
      EXPECT_EQ(ReadFile(path), c.contents);
      EXPECT_FALSE(Exists(path + "-wal"));
      EXPECT_FALSE(Exists(path + "-shm"));
      EXPECT_FALSE(Exists(dir + "/backup.db"));
    }
  }
}

TEST_F(FaultTest, DatabasePathThatIsADirectory) {
  const std::string dir = tmp() + "/adir";
  MakeDirs(dir);
  for (const auto& args : Commands(dir, tmp())) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ExpectCleanFailure(Jot(args, kEntry), "unable to open database file");
  }
  // Through the environment too.
  RunOptions options;
  options.env["JOTLINE_DB"] = dir;
  ExpectCleanFailure(Jot({"list"}, options), "unable to open database file");
  struct stat info;
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_FALSE(Exists(dir + "-wal"));
  EXPECT_FALSE(Exists(dir + "/log.db"));
}

// Runs the program without root's right to ignore permission bits: as
// "nobody" through setpriv when the tests run as root, as is otherwise.
class PermissionTest : public FaultTest {
 protected:
  void SetUp() override {
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "running as root without setpriv: permission bits cannot be tested";
    }
    // The unprivileged child must reach its files and the program.
    ASSERT_EQ(::chmod(tmp().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(cwd().c_str(), 0777), 0);
    const CommandResult r = Unprivileged({"--help"});
    if (r.status != 0) {
      GTEST_SKIP() << "the program cannot run as an unprivileged user here: " << r.err;
    }
  }

  CommandResult Unprivileged(std::vector<std::string> args, const std::string& input = "") {
    RunOptions options;
    options.stdin_data = input;
    options.env["HOME"] = "/nonexistent";
    if (::geteuid() != 0) return Jot(args, options);
    std::vector<std::string> argv = {
        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
        JotlineBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, options);
  }
};

TEST_F(PermissionTest, ReadOnlyDatabaseFile) {
  const std::string dir = tmp() + "/ro-file";
  MakeDirs(dir);
  const std::string path = dir + "/log.db";
  MakeDatabase(path);
  const std::string before = ReadFile(path);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);  // side files could be made
  // SQLite falls back to reading: what only reads works, what writes to
  // this file fails cleanly.
  for (const auto& args : Commands(path, dir)) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const CommandResult r = Unprivileged(args, kEntry);
    if (args[0] == "add" || args[1] == "add") {
      ExpectCleanFailure(r, "attempt to write a readonly database");
    } else if (args[0] == "show") {
      ExpectCleanFailure(r, "entry not found: ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    } else {
      ExpectOk(r);
    }
    EXPECT_EQ(ReadFile(path), before);
  }
  EXPECT_EQ(IntegrityCheck(dir + "/backup.db"), "ok");
}

TEST_F(PermissionTest, ReadOnlyDirectory) {
  const std::string dir = tmp() + "/ro-dir";
  MakeDirs(dir);
  const std::string path = dir + "/log.db";
  MakeDatabase(path);
  const std::string before = ReadFile(path);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  // The existing file is writable, but its side files cannot be made.
  for (const auto& args : Commands(path, tmp())) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ExpectCleanFailure(Unprivileged(args, kEntry), "attempt to write a readonly database");
    EXPECT_EQ(ReadFile(path), before);
  }
  // A new file there cannot be made at all.
  ExpectCleanFailure(Unprivileged({"list", "--db", dir + "/new.db"}),
                     "unable to open database file");
  EXPECT_FALSE(Exists(dir + "/new.db"));
  // A missing directory below it cannot be made either.
  const CommandResult r = Unprivileged({"list", "--db", dir + "/sub/new.db"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.ErrorMessage(), "");
  EXPECT_FALSE(Exists(dir + "/sub"));
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
}

// Gives this test process a mount namespace of its own, so that the mounts
// it makes vanish with it and nobody else sees them. False when the system
// does not allow it (not root, or a container without the right).
bool PrivateMounts(std::string* why) {
  if (::unshare(CLONE_NEWNS) != 0) {
    *why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return false;
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("making mounts private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Detaches a mount when the test ends, however it ends, so that the
// scratch directory can be removed.
struct Unmount {
  std::string dir;
  ~Unmount() {
    if (!dir.empty()) ::umount2(dir.c_str(), MNT_DETACH);
  }
};

TEST_F(FaultTest, ReadOnlyFileSystem) {
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << why;
  const std::string dir = tmp() + "/ro-fs";
  MakeDirs(dir);
  const std::string path = dir + "/log.db";
  MakeDatabase(path);
  const std::string before = ReadFile(path);
  // A read-only bind of the directory over itself: even root cannot write.
  ASSERT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  Unmount unmount{dir};
  ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  // A journal that cannot be written is still read; what writes fails.
  for (const auto& args : Commands(path, tmp())) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const CommandResult r = Jot(args, kEntry);
    if (args[0] == "add" || args[1] == "add") {
      ExpectCleanFailure(r, "attempt to write a readonly database");
    } else if (args[0] == "show") {
      ExpectCleanFailure(r, "entry not found: ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    } else {
      ExpectOk(r);
    }
    EXPECT_EQ(ReadFile(path), before);
  }
  ASSERT_EQ(::umount2(dir.c_str(), MNT_DETACH), 0);
  unmount.dir.clear();
  EXPECT_EQ(IntegrityCheck(path), "ok");
}

TEST_F(FaultTest, FullDisk) {
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << why;
  const std::string dir = tmp() + "/small";
  MakeDirs(dir);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") != 0) {
    GTEST_SKIP() << "mounting a small tmpfs: " << std::strerror(errno);
  }
  Unmount unmount{dir};
  const std::string path = dir + "/log.db";
  MakeDatabase(path);
  ExpectOk(Jot({"add", "--no-project", "--db", path}, kEntry));
  const std::map<std::string, Row> before = ReadEntries(path);
  ASSERT_EQ(before.size(), 4u);

  // Fill the file system up to the last few pages.
  const std::string filler = dir + "/filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
    }
    ::close(fd);
  }
  // An entry larger than what is left cannot be written; nor can anything
  // once the disk is full.
  const std::string big =
      absl::StrFormat(R"({"kind":"blocker","summary":"too big","event_key":"big","details":"%s"})",
                      std::string(64 * 1024, 'b'));
  for (int i = 0; i < 3; ++i) {
    const CommandResult r = Jot({"add", "--no-project", "--db", path}, big);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    const std::string message = r.ErrorMessage();
    EXPECT_TRUE(message == "database or disk is full" || message == "disk I/O error") << message;
  }
  // Reads may fail too (the shared-memory index of the log cannot be
  // made), but only cleanly.
  const CommandResult list = Jot({"list", "--db", path});
  if (list.status == 0) {
    EXPECT_EQ(ParseOutput(list.out).items.size(), 4u);
  } else {
    EXPECT_EQ(list.out, "");
    const std::string message = list.ErrorMessage();
    EXPECT_TRUE(message == "database or disk is full" || message == "disk I/O error") << message;
  }

  // With room again, the same add goes through exactly once.
  ASSERT_EQ(::unlink(filler.c_str()), 0);
  const CommandResult retry = Jot({"add", "--no-project", "--db", path}, big);
  ExpectOk(retry);
  EXPECT_EQ(ParseStatus(retry.out).status, "created");
  const std::map<std::string, Row> after = ReadEntries(path);
  EXPECT_EQ(after.size(), 5u);
  for (const auto& [id, row] : before) {
    ASSERT_EQ(after.count(id), 1u);
    EXPECT_EQ(after.at(id).summary, row.summary);
    EXPECT_EQ(after.at(id).details, row.details);
  }
  EXPECT_EQ(IntegrityCheck(path), "ok");
}

TEST_F(FaultTest, WriteLockHeldLongerThanTheBusyTimeout) {
  MakeDatabase(db());
  std::optional<SqliteFile> holder = SqliteFile::OpenOrFail(db());
  ASSERT_TRUE(holder.has_value());
  ASSERT_TRUE(holder->Execute("BEGIN IMMEDIATE").ok());

  const auto start = std::chrono::steady_clock::now();
  const CommandResult r = Jot({"add", "--no-project"}, kEntry);
  const auto waited = std::chrono::steady_clock::now() - start;
  ExpectCleanFailure(r, "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  // Readers are not held up by a writer.
  ExpectOk(Jot({"list"}));

  ASSERT_TRUE(holder->Execute("ROLLBACK").ok());
  holder.reset();
  // Nothing of the refused add was kept: its key is still free.
  EXPECT_EQ(ReadEntries(db()).size(), 3u);
  const CommandResult again = Jot({"add", "--no-project"}, kEntry);
  ExpectOk(again);
  EXPECT_EQ(ParseStatus(again.out).status, "created");
  EXPECT_EQ(IntegrityCheck(db()), "ok");
}

}  // namespace
}  // namespace jot::testing
