#include "journal/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/status.h"

namespace jot::journal {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Run at every open. Each statement is guarded by IF NOT EXISTS, so on an
// existing file it changes nothing; an interrupted run leaves the finished
// statements in place and the next open completes the rest.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS entries ("
    "id TEXT PRIMARY KEY, "
    "occurred_at TEXT NOT NULL, "
    "timezone TEXT NOT NULL, "
    "project TEXT NOT NULL DEFAULT '', "
    "tags TEXT NOT NULL DEFAULT '[]', "
    "kind TEXT NOT NULL, "
    "summary TEXT NOT NULL, "
    "details TEXT NOT NULL DEFAULT '', "
    "source_ref TEXT NOT NULL DEFAULT '', "
    "event_key TEXT);\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS entries_event ON entries(project, event_key) "
    "WHERE event_key IS NOT NULL;\n"
    "CREATE INDEX IF NOT EXISTS entries_time ON entries(occurred_at DESC, id DESC);\n"
    "CREATE INDEX IF NOT EXISTS entries_project_time ON entries(project, occurred_at DESC);\n"
    "CREATE TABLE IF NOT EXISTS todos ("
    "id TEXT PRIMARY KEY, "
    "title TEXT NOT NULL, "
    "details TEXT NOT NULL DEFAULT '', "
    "project TEXT NOT NULL DEFAULT '', "
    "tags TEXT NOT NULL DEFAULT '[]', "
    "created_at TEXT NOT NULL, "
    "completed_at TEXT);\n"
    "CREATE INDEX IF NOT EXISTS todos_status_time ON todos(completed_at, created_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS todos_project ON todos(project);\n"
    "CREATE TABLE IF NOT EXISTS recaps ("
    "id TEXT NOT NULL PRIMARY KEY, "
    "date TEXT NOT NULL, "
    "timezone TEXT NOT NULL, "
    "language TEXT NOT NULL, "
    "model TEXT NOT NULL, "
    "markdown TEXT NOT NULL, "
    "sources TEXT NOT NULL, "
    "created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS recaps_date ON recaps(date DESC, updated_at DESC);\n";

constexpr char kBackupExists[] = "backup destination must not exist";

// The value of an environment variable, empty when unset.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The per-user configuration directory of the platform.
absl::StatusOr<std::string> ConfigDirectory() {
#ifdef __APPLE__
  const std::string home = Getenv("HOME");
  if (home.empty()) return base::Error("$HOME is not defined");
  return home + "/Library/Application Support";
#else
  // XDG base directories: an empty variable counts as unset, and a
  // relative one is invalid rather than read against whatever the working
  // directory happens to be.
  const std::string xdg = Getenv("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    if (xdg[0] != '/') return base::Error("$XDG_CONFIG_HOME must be an absolute path");
    return xdg;
  }
  const std::string home = Getenv("HOME");
  if (home.empty()) return base::Error("$HOME is not defined");
  return home + "/.config";
#endif
}

// The name under which SQLite gets a backup destination. SQLite gives some
// names a meaning of their own: "" and ":memory:" are databases that never
// reach the disk, and with URI names enabled in the library "file:..." is
// parsed as a URI whose path and parameters differ from the text. Each of
// these would report a backup as written while no file appeared at the
// path the caller named. Prefixing "./" keeps the same file for the kernel
// and takes every such meaning away; other names pass unchanged, so
// SQLite's messages still quote the path as given.
std::string SqliteFileName(std::string_view path) {
  if (path.empty() || path == ":memory:" || path.substr(0, 5) == "file:") {
    return "./" + std::string(path);
  }
  return std::string(path);
}

// Switching a new file to write-ahead logging needs an exclusive lock, and
// SQLite answers busy at once instead of calling the busy handler when
// another process holds any lock on the file (several agents opening a fresh
// database together). Such a statement is retried for as long as the busy
// timeout would have waited.
absl::Status ExecWaitingForLocks(Database& db, const char* sql) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    absl::Status status = db.Exec(sql);
    if (status.ok() || !IsBusy(status) || std::chrono::steady_clock::now() >= deadline) {
      return status;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

absl::Status VacuumInto(Database& db, const std::string& path) {
  JOT_ASSIGN_OR_RETURN(Statement vacuum, db.Prepare("VACUUM INTO ?"));
  JOT_RETURN_IF_ERROR(vacuum.BindText(1, SqliteFileName(path)));
  return vacuum.Run();
}

}  // namespace

absl::StatusOr<std::string> DefaultPath() {
  std::string path = Getenv("JOTLINE_DB");
  if (!path.empty()) return path;
  JOT_ASSIGN_OR_RETURN(const std::string config, ConfigDirectory());
  return base::JoinPath(config, "quillnest/log.db");
}

Store::Store(std::unique_ptr<Database> db, std::string path)
    : db_(std::move(db)), path_(std::move(path)) {}

Store::~Store() {
  // The caller ignores a failed close on its error paths as well; the
  // destructor of the connection still releases it.
  (void)Close();
}

absl::StatusOr<std::unique_ptr<Store>> Store::Open(std::string_view path) {
  JOT_ASSIGN_OR_RETURN(std::string absolute, base::AbsolutePath(path));
  const size_t slash = absolute.rfind('/');
  const std::string parent = slash == 0 ? "/" : absolute.substr(0, slash);
  JOT_RETURN_IF_ERROR(base::MakeDirs(parent, 0700));

  JOT_ASSIGN_OR_RETURN(Database db, Database::Open(absolute));
  for (const char* sql : {"PRAGMA busy_timeout=5000", "PRAGMA journal_mode=WAL", kSchema}) {
    absl::Status status = ExecWaitingForLocks(db, sql);
    if (!status.ok()) {
      (void)db.Close();
      return status;
    }
  }
  return std::unique_ptr<Store>(
      new Store(std::make_unique<Database>(std::move(db)), std::move(absolute)));
}

absl::Status Store::Close() {
  if (db_ == nullptr) return absl::OkStatus();
  return db_->Close();
}

absl::Status Store::Backup(std::string_view destination) {
  const std::string name(destination);
  struct stat st;
  // Only "nothing there" lets the snapshot go ahead: an existing file of
  // any kind, or a lookup that fails for another reason, refuses.
  if (::stat(name.c_str(), &st) == 0 || errno != ENOENT) return base::Error(kBackupExists);
  // stat follows links, so a dangling symbolic link also reads as missing;
  // the snapshot would then be created wherever the link points. The link
  // itself is something that exists at the path, so it refuses too.
  if (::lstat(name.c_str(), &st) == 0) return base::Error(kBackupExists);

  // The snapshot is written under a temporary name beside the destination
  // and linked into place only once it is complete: a backup killed part-way
  // leaves no half-written file at the destination (one that would open as
  // an empty database and refuse the retry), and link() refuses a
  // destination that appeared in the meantime.
  const size_t slash = name.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  unsigned char random[8];
  JOT_RETURN_IF_ERROR(base::SecureRandomBytes(random, sizeof random));
  std::string temp = dir + "/.jotline-backup-";
  for (unsigned char b : random) temp += absl::StrFormat("%02x", b);
  temp += ".tmp";

  absl::Status status = VacuumInto(*db_, temp);
  if (status.ok() && ::link(temp.c_str(), name.c_str()) != 0) {
    const int err = errno;
    if (err == EEXIST) {
      status = base::Error(kBackupExists);
    } else if (err == EPERM || err == ENOTSUP || err == EXDEV) {
      // A file system without hard links: rename, after one more look.
      if (::lstat(name.c_str(), &st) == 0) {
        status = base::Error(kBackupExists);
      } else if (::rename(temp.c_str(), name.c_str()) != 0) {
        status = base::ErrnoError("rename", name, errno);
      }
    } else {
      status = base::ErrnoError("link", name, err);
    }
  }
  ::unlink(temp.c_str());
  ::unlink((temp + "-journal").c_str());
  if (status.ok()) return status;
  // SQLite's message names the file it was asked to write; the user asked
  // for the destination.
  return absl::Status(status.code(),
                      absl::StrReplaceAll(std::string(base::Message(status)), {{temp, name}}));
}

}  // namespace jot::journal
