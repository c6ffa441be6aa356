/*
 * Exercises the SQLite journal store against real files in temporary directories: choosing the
 * path, opening, backing up, and keeping settings and tokens. Tests usually open a store, act
 * through its methods, then check with plain SQL over the store's own connection, so a result is
 * judged by what the database holds and not only by what the store reports. A raw Database
 * prepares files the store would not make itself, or stands for another run. The inner blocks
 * matter: leaving one destroys its store and so closes the connection before the file is opened
 * again or its side files are looked for.
 */
#include "journal/sqlite/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/status.h"
#include "journal/open.h"
#include "journal/settings_look.h"
#include "journal/sqlite/connection.h"
#include "journal/sqlite/statements.h"
#include "journal/store.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::base::Message;
using ::jot::testing::ReadFile;
using ::jot::testing::ScopedEnv;
using ::jot::testing::TempDir;
using ::jot::testing::WriteFile;

// Changes the working directory for the life of the object.
class ScopedChdir {
 public:
  // The old directory is taken in the initializer, before the change below. If the change throws,
  // the object was never constructed, so no destructor runs and the process stays where it was.
  explicit ScopedChdir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // The working directory belongs to the whole process, so a test that left it changed would alter
  // how later tests resolve relative paths. Declare the TempDir first: it is then destroyed last,
  // after the process has left the directory.
  ~ScopedChdir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Uses lstat, so a symbolic link counts as existing even when its target does not. Any failure of
// the call, not just a missing file, reads as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Does not end the process in spite of its name: a failed open is recorded as a test failure and
// null is returned. Callers therefore check for null with ASSERT_NE before they use the store.
std::unique_ptr<SqliteStore> OpenOrDie(const std::string& path) {
  absl::StatusOr<std::unique_ptr<SqliteStore>> store = SqliteStore::Open(path);
  EXPECT_TRUE(store.ok()) << path << ": " << Message(store.status());
  return store.ok() ? std::move(store).value() : nullptr;
}

// Every row of a query, columns joined by "|" and rows by "\n".
std::string Query(Database& db, const std::string& sql) {
  absl::StatusOr<Statement> stmt = db.Prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << Message(stmt.status());
  // EXPECT_TRUE lets the function go on after a failure, so this return is what keeps a failed
  // statement from being dereferenced below.
  if (!stmt.ok()) return "";
  std::string out;
  while (true) {
    absl::StatusOr<bool> row = stmt->Step();
    EXPECT_TRUE(row.ok()) << sql << ": " << Message(row.status());
    // Ends the loop both at the last row and on an error. After an error the rows read so far are
    // still returned, with the failure already recorded above.
    if (!row.ok() || !*row) break;
    if (!out.empty()) out += "\n";
    for (int i = 0; i < stmt->ColumnCount(); ++i) {
      if (i > 0) out += "|";
      // A null is spelled out so that it differs from empty text: an entry without an event key
      // ends in "|NULL", one with an empty key would end in "|".
      out += stmt->ColumnIsNull(i) ? "NULL" : stmt->ColumnText(i);
    }
  }
  return out;
}

// The whole schema and all rows, for before/after comparisons.
std::string Dump(Database& db) {
  return Query(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name") + "\n" +
         Query(db, "SELECT * FROM entries ORDER BY id") + "\n" +
         Query(db, "SELECT * FROM todos ORDER BY id");
}

void InsertSampleRows(Database& db) {
  ASSERT_TRUE(db.Exec("INSERT INTO entries (id, occurred_at, timezone, project, kind, summary, "
                      "event_key) VALUES ('E1', '2024-01-02T03:04:05.000000000Z', 'UTC', '/p', "
                      "'release', 'shipped 1.0', 'k1'), ('E2', '2024-01-03T00:00:00.000000000Z', "
                      "'Europe/Berlin', '', 'decision', 'no key', NULL);"
                      "INSERT INTO todos (id, title, created_at) VALUES ('T1', 'write docs', "
                      "'2024-01-02T00:00:00Z')")
                  .ok());
}

// --- DefaultPath ---

TEST(DefaultPathTest, FollowsTheEnvironment) {
  // One environment and the outcome wanted from it. `want` holds a path when `ok` is true and an
  // error message when it is false, so a single table covers both.
  struct Case {
    const char* jotline_db;  // nullptr: unset
    const char* xdg;
    const char* home;
    std::string want;  // the path, or the error message
    bool ok;
  };
  // The table depends on the platform: the macOS rows ignore XDG_CONFIG_HOME and go by HOME, while
  // the others try XDG_CONFIG_HOME first. There a relative value such as "cfg" is an error and
  // does not fall back to HOME. A JOTLINE_DB that is set wins on both, so the second row succeeds
  // with neither of the others set.
  const Case cases[] = {
      {"/data/j.db", "/cfg", "/home/u", "/data/j.db", true},
      {"rel/../j.db", nullptr, nullptr, "rel/../j.db", true},  // unchanged, even unclean
      {"~/j.db", "relative", nullptr, "~/j.db", true},
#ifdef __APPLE__
      {nullptr, nullptr, "/Users/u", "/Users/u/Library/Application Support/quillnest/log.db", true},
      {"", "/cfg", "/Users/u", "/Users/u/Library/Application Support/quillnest/log.db", true},
      {nullptr, nullptr, nullptr, "$HOME is not defined", false},
      {nullptr, nullptr, "", "$HOME is not defined", false},
#else
      {"", "/cfg", "/home/u", "/cfg/quillnest/log.db", true},  // empty counts as unset
      {nullptr, "/cfg/", nullptr, "/cfg/quillnest/log.db", true},
      {nullptr, nullptr, "/home/u", "/home/u/.config/quillnest/log.db", true},
      {nullptr, "", "/home/u", "/home/u/.config/quillnest/log.db", true},
      {nullptr, "cfg", "/home/u", "$XDG_CONFIG_HOME must be an absolute path", false},
      {nullptr, nullptr, nullptr, "$HOME is not defined", false},
      {"", "", "", "$HOME is not defined", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "JOTLINE_DB=" << (c.jotline_db ? c.jotline_db : "<unset>")
                                      << " XDG_CONFIG_HOME=" << (c.xdg ? c.xdg : "<unset>")
                                      << " HOME=" << (c.home ? c.home : "<unset>"));
    // All three variables are set or unset in every case, so values from the environment the tests
    // run in cannot decide the result.
    ScopedEnv db("JOTLINE_DB", c.jotline_db);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    const absl::StatusOr<std::string> path = DefaultPath();
    if (c.ok) {
      ASSERT_TRUE(path.ok()) << Message(path.status());
      EXPECT_EQ(*path, c.want);
    } else {
      ASSERT_FALSE(path.ok()) << *path;
      EXPECT_EQ(Message(path.status()), c.want);
    }
  }
}

// --- Open ---

TEST(StoreOpenTest, FreshPathCreatesDirectoriesSchemaAndWal) {
  TempDir dir;
  const std::string path = dir.Join("a/b/log.db");
  std::unique_ptr<SqliteStore> store = OpenOrDie(path);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Path(), path);

  // The mask can only be read by setting a new one, so it is set to 0 and put back at once. No
  // file may be created between the two calls, as it would get wider permissions than usual.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const std::string& d : {dir.Join("a"), dir.Join("a/b")}) {
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    // mkdir removes the mask's bits from the mode asked for. With a mask of 022 the result is 0700
    // & ~022 = 0700; only a mask that takes bits from the owner changes it. Comparing under 07777
    // also catches stray set-id or sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0700 & ~mask) << d;
  }

  Database& db = store->db();
  EXPECT_EQ(Query(db, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(Query(db, "PRAGMA journal_mode"), "wal");

  // Columns: name|type|notnull|default|pk.
  const std::pair<std::string, std::string> tables[] = {
      {"entries",
       "id|TEXT|0|NULL|1\n"
       "occurred_at|TEXT|1|NULL|0\n"
       "timezone|TEXT|1|NULL|0\n"
       "project|TEXT|1|''|0\n"
       "tags|TEXT|1|'[]'|0\n"
       "kind|TEXT|1|NULL|0\n"
       "summary|TEXT|1|NULL|0\n"
       "details|TEXT|1|''|0\n"
       "source_ref|TEXT|1|''|0\n"
       "event_key|TEXT|0|NULL|0"},
      {"todos",
       "id|TEXT|0|NULL|1\n"
       "title|TEXT|1|NULL|0\n"
       "details|TEXT|1|''|0\n"
       "project|TEXT|1|''|0\n"
       "tags|TEXT|1|'[]'|0\n"
       "created_at|TEXT|1|NULL|0\n"
       "completed_at|TEXT|0|NULL|0"},
      {"recaps",
       "id|TEXT|1|NULL|1\n"
       "date|TEXT|1|NULL|0\n"
       "timezone|TEXT|1|NULL|0\n"
       "language|TEXT|1|NULL|0\n"
       "model|TEXT|1|NULL|0\n"
       "markdown|TEXT|1|NULL|0\n"
       "sources|TEXT|1|NULL|0\n"
       "created_at|TEXT|1|NULL|0\n"
       "updated_at|TEXT|1|NULL|0"},
  };
  for (const auto& [table, columns] : tables) {
    EXPECT_EQ(Query(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                            table + "')"),
              columns)
        << table;
  }
  // Indexes that SQLite makes by itself for a primary key have no SQL text, so the null test
  // leaves just those the schema script creates. Row order in sqlite_master is the order of
  // creation here, which pins the order of the script as well.
  EXPECT_EQ(Query(db,
                  "SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                  "ORDER BY rowid"),
            "entries_event|CREATE UNIQUE INDEX entries_event ON entries(project, event_key) "
            "WHERE event_key IS NOT NULL\n"
            "entries_time|CREATE INDEX entries_time ON entries(occurred_at DESC, id DESC)\n"
            "entries_project_time|CREATE INDEX entries_project_time ON entries(project, "
            "occurred_at DESC)\n"
            "todos_status_time|CREATE INDEX todos_status_time ON todos(completed_at, created_at "
            "DESC)\n"
            "todos_project|CREATE INDEX todos_project ON todos(project)\n"
            "recaps_date|CREATE INDEX recaps_date ON recaps(date DESC, updated_at DESC)");
  // The last three names are the search table's own helper tables. No settings or tokens table is
  // listed: a fresh journal has neither until something is written to it.
  EXPECT_EQ(Query(db,
                  "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                  "WHERE type='table' ORDER BY rowid)"),
            "entries,todos,recaps,entries_search,entries_search_data,entries_search_idx,"
            "entries_search_config");

  // Closing comes before the raw read because recent pages may still be in the write-ahead log;
  // the last close brings them into the main file, whose header is read next.
  ASSERT_TRUE(store->Close().ok());
  // Bytes 18 and 19 of the header are the file format versions; 2 is WAL.
  const std::string header = ReadFile(path).substr(0, 20);
  ASSERT_EQ(header.size(), 20u);
  EXPECT_EQ(header[18], 2);
  EXPECT_EQ(header[19], 2);
}

// Both stores outlive the block that changes the directory, so their paths are compared after the
// process has moved back. A store that kept the relative name would fail here.
TEST(StoreOpenTest, RelativePathResolvesAgainstWorkingDirectoryAtOpen) {
  TempDir dir;
  testing::MakeDirs(dir.Join("work/sub"));
  std::unique_ptr<SqliteStore> direct;
  std::unique_ptr<SqliteStore> from_env;
  {
    ScopedChdir cd(dir.Join("work"));
    // Resolved by text alone: work/sub/.././x/log.db loses "sub/.." and "." and becomes
    // work/x/log.db. The directory x does not exist yet, so the open has to create it too.
    direct = OpenOrDie("sub/.././/x/log.db");
    ScopedEnv env("JOTLINE_DB", "env.db");
    // DefaultPath hands back "env.db" as it stands; it becomes absolute only in the open, which is
    // why the open has to happen inside this block as well.
    const absl::StatusOr<std::string> path = DefaultPath();
    ASSERT_TRUE(path.ok());
    from_env = OpenOrDie(*path);
  }
  ASSERT_NE(direct, nullptr);
  ASSERT_NE(from_env, nullptr);
  EXPECT_EQ(direct->Path(), dir.Join("work/x/log.db"));
  EXPECT_EQ(from_env->Path(), dir.Join("work/env.db"));
  EXPECT_TRUE(Exists(dir.Join("work/x/log.db")));
  EXPECT_TRUE(Exists(dir.Join("work/env.db")));
}

TEST(StoreOpenTest, ReopeningChangesNeitherDataNorSchema) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  std::string before;
  {
    std::unique_ptr<SqliteStore> store = OpenOrDie(path);
    ASSERT_NE(store, nullptr);
    InsertSampleRows(store->db());
    before = Dump(store->db());
    ASSERT_TRUE(store->Close().ok());
  }
  // The second open runs the schema script again on a file that already has everything, so the
  // script must neither fail on nor replace what is there.
  std::unique_ptr<SqliteStore> again = OpenOrDie(path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Dump(again->db()), before);
  // Guards against two dumps that are equal because both are empty. In E2's row the project is
  // empty, the tags are the default [], details and source_ref are empty, and the event key is
  // null, which gives "||[]|decision|no key|||NULL".
  EXPECT_NE(
      before.find("E2|2024-01-03T00:00:00.000000000Z|Europe/Berlin||[]|decision|no key|||NULL"),
      std::string::npos)
      << before;
}

TEST(StoreOpenTest, ExistingTableWithOtherColumnsIsLeftAlone) {
  // The indexed columns are there, so the schema completes around it.
  TempDir dir;
  const std::string path = dir.Join("log.db");
  {
    // The raw connection creates the file without running the schema script, so this table is
    // there before the store first sees the journal.
    absl::StatusOr<Database> raw = Database::Open(path);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->Exec("CREATE TABLE recaps(date, updated_at, note INTEGER)").ok());
  }
  std::unique_ptr<SqliteStore> store = OpenOrDie(path);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Query(store->db(), "SELECT sql FROM sqlite_master WHERE name='recaps'"),
            "CREATE TABLE recaps(date, updated_at, note INTEGER)");
  EXPECT_EQ(Query(store->db(),
                  "SELECT count(*) FROM sqlite_master WHERE type='index' AND sql "
                  "IS NOT NULL"),
            "6");
}

TEST(StoreOpenTest, ConflictingTableFailsWithSqliteErrorAndKeepsEarlierStatements) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  {
    absl::StatusOr<Database> raw = Database::Open(path);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->Exec("CREATE TABLE todos(x); INSERT INTO todos VALUES (1)").ok());
  }
  const absl::StatusOr<std::unique_ptr<SqliteStore>> store = SqliteStore::Open(path);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(Message(store.status()), "no such column: completed_at");

  // No handle stays open: the side files are gone again.
  EXPECT_FALSE(Exists(path + "-wal"));
  EXPECT_FALSE(Exists(path + "-shm"));
  absl::StatusOr<Database> raw = Database::Open(path);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(Query(*raw, "SELECT name FROM sqlite_master ORDER BY rowid"),
            "todos\nentries\nsqlite_autoindex_entries_1\nentries_event\nentries_time\n"
            "entries_project_time");
  EXPECT_EQ(Query(*raw, "SELECT * FROM todos"), "1");
  // The journal mode is recorded in the file and was switched before the schema ran, so it
  // outlasts the failed open.
  EXPECT_EQ(Query(*raw, "PRAGMA journal_mode"), "wal");
}

TEST(StoreOpenTest, ParentThatIsARegularFileFailsAndMakesNothing) {
  TempDir dir;
  const std::string file = dir.Join("file");
  WriteFile(file, "plain text");
  // The regular file is the direct parent in the first path and a more distant ancestor in the
  // second. Both must report the file itself as the obstacle, not the deeper directory that was
  // asked for.
  for (const std::string& path : {file + "/log.db", file + "/sub/deeper/log.db"}) {
    SCOPED_TRACE(path);
    const absl::StatusOr<std::unique_ptr<SqliteStore>> store = SqliteStore::Open(path);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(Message(store.status()), "mkdir " + file + ": not a directory");
  }
  EXPECT_EQ(ReadFile(file), "plain text");
  // Listing the whole directory shows that nothing was left beside the file, under whatever name.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"file"});
}

TEST(StoreOpenTest, FileThatIsNotADatabaseFailsWithSqliteError) {
  TempDir dir;
  const std::string path = dir.Join("notes.txt");
  const std::string text(4096, 'x');
  WriteFile(path, text);
  const absl::StatusOr<std::unique_ptr<SqliteStore>> store = SqliteStore::Open(path);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(Message(store.status()), "file is not a database");
  // SQLite can return extended codes that carry detail in the higher bits; the low byte is the
  // primary code, so the comparison holds for either form.
  EXPECT_EQ(SqliteCode(store.status()) & 0xff, 26 /* SQLITE_NOTADB */);
  EXPECT_EQ(ReadFile(path), text);
  EXPECT_FALSE(Exists(path + "-wal"));
}

// Regression: several processes opening a database that does not exist yet
// used to fail at once with "database is locked" while one of them switched
// the new file to write-ahead logging.
TEST(StoreOpenTest, ConcurrentFirstOpensAllSucceed) {
  // Whether the processes collide depends on timing, so the attempt is repeated. Each round needs
  // a new directory, because only the first open of a file switches it to write-ahead logging.
  for (int round = 0; round < 60; ++round) {
    jot::testing::TempDir dir;
    const std::string path = dir.Join("log.db");
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The child leaves through _exit, which runs no destructors: otherwise its copy of `dir`
        // would remove the directory while the parent and the other children still use it. The
        // outcome reaches the parent as exit status 0 or 1.
        auto store = SqliteStore::Open(path);
        ::_exit(store.ok() ? 0 : 1);
      }
      children.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A child ended by a signal has no exit status to read, so it is counted as failed before
      // WEXITSTATUS is looked at.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(failed, 0) << "round " << round;
  }
}

TEST(StoreOpenTest, CloseRemovesSideFiles) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  {
    std::unique_ptr<SqliteStore> store = OpenOrDie(path);
    ASSERT_NE(store, nullptr);
    InsertSampleRows(store->db());
    // The side files must be seen to exist first, or their absence after the close would prove
    // nothing.
    EXPECT_TRUE(Exists(path + "-wal"));
    EXPECT_TRUE(Exists(path + "-shm"));
    ASSERT_TRUE(store->Close().ok());
    EXPECT_FALSE(Exists(path + "-wal"));
    EXPECT_FALSE(Exists(path + "-shm"));
    EXPECT_TRUE(store->Close().ok()) << "second close";
  }
  {
    // Without Close, the destructor does the same.
    std::unique_ptr<SqliteStore> store = OpenOrDie(path);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(Exists(path + "-wal"));
  }
  EXPECT_FALSE(Exists(path + "-wal"));
  EXPECT_FALSE(Exists(path + "-shm"));
}

// --- Backup ---

class BackupTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests of this fixture use store_
  // without a null check.
  void SetUp() override {
    store_ = OpenOrDie(dir_.Join("log.db"));
    ASSERT_NE(store_, nullptr);
    InsertSampleRows(store_->db());
  }

  // Declared before store_ so that it is destroyed after it: the connection closes while its
  // directory still exists.
  TempDir dir_;
  std::unique_ptr<SqliteStore> store_;
};

TEST_F(BackupTest, ExistingDestinationIsRefusedAndLeftUnchanged) {
  testing::MakeDirs(dir_.Join("folder"));
  WriteFile(dir_.Join("folder/inside"), "kept");
  WriteFile(dir_.Join("empty"), "");
  WriteFile(dir_.Join("full"), "some bytes");
  ASSERT_EQ(::symlink("full", dir_.Join("link").c_str()), 0);
  // Relative link targets start from the link's own directory. This one points into a directory
  // that does not exist, while "gone.db" below could be created, so a backup that followed links
  // would write a new file there.
  ASSERT_EQ(::symlink("missing/target.db", dir_.Join("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("gone.db", dir_.Join("dangling-here").c_str()), 0);

  const std::string destinations[] = {
      dir_.Join("empty"),     dir_.Join("full"),     dir_.Join("folder"),
      dir_.Join("link"),      dir_.Join("dangling"), dir_.Join("dangling-here"),
      dir_.Join("full/x.db"),  // stat fails with "not a directory"
      dir_.Join("log.db"),
  };
  for (const std::string& destination : destinations) {
    SCOPED_TRACE(destination);
    // One message covers every kind of obstacle, and even the journal's own file is refused as a
    // destination.
    EXPECT_EQ(Message(store_->Backup(destination)), "backup destination must not exist");
  }
  EXPECT_EQ(ReadFile(dir_.Join("empty")), "");
  EXPECT_EQ(ReadFile(dir_.Join("full")), "some bytes");
  EXPECT_EQ(ReadFile(dir_.Join("folder/inside")), "kept");
  EXPECT_FALSE(Exists(dir_.Join("missing")));
  EXPECT_FALSE(Exists(dir_.Join("gone.db")));
  EXPECT_EQ(std::filesystem::read_symlink(dir_.Join("dangling")), "missing/target.db");
}

TEST_F(BackupTest, SnapshotHoldsCommittedRowsStillInTheLog) {
  // A second connection, as another run would have, writes rows that stay
  // in the write-ahead log while both connections are open.
  absl::StatusOr<Database> other = Database::Open(store_->Path());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other
                  ->Exec("INSERT INTO entries (id, occurred_at, timezone, kind, summary) VALUES "
                         "('E3', '2024-02-01T00:00:00.000000000Z', 'UTC', 'blocker', 'late');"
                         "INSERT INTO todos (id, title, created_at, completed_at) VALUES ('T2', "
                         "'done one', '2024-02-01T00:00:00Z', '2024-02-02T00:00:00Z')")
                  .ok());
  // Shows that the log holds data at this point; without it the test could pass with all rows
  // already in the main file.
  ASSERT_GT(std::filesystem::file_size(store_->Path() + "-wal"), 0u);

  const std::string snapshot = dir_.Join("snap.db");
  ASSERT_TRUE(store_->Backup(snapshot).ok());
  const std::string want = Dump(store_->db());
  // Comparing the two dumps would also succeed if both lacked the late rows, so their presence in
  // the source is checked first.
  EXPECT_NE(want.find("E3|"), std::string::npos);
  EXPECT_NE(want.find("T2|"), std::string::npos);

  absl::StatusOr<Database> copy = Database::Open(snapshot);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(Dump(*copy), want);
  EXPECT_EQ(Query(*copy, "PRAGMA integrity_check"), "ok");
  ASSERT_TRUE(copy->Close().ok());
  // The snapshot is a self-contained file, not a log beside one.
  EXPECT_FALSE(Exists(snapshot + "-wal"));
}

TEST_F(BackupTest, RelativeDestinationIsTakenFromTheWorkingDirectory) {
  testing::MakeDirs(dir_.Join("out"));
  ScopedChdir cd(dir_.Join("out"));
  ASSERT_TRUE(store_->Backup("snap.db").ok());
  EXPECT_TRUE(Exists(dir_.Join("out/snap.db")));
  EXPECT_EQ(Message(store_->Backup("snap.db")), "backup destination must not exist");
}

TEST_F(BackupTest, MissingDirectoryFailsWithSqliteError) {
  const std::string destination = dir_.Join("no/such/snap.db");
  const absl::Status status = store_->Backup(destination);
  // The message has to name the destination the caller gave, although the backup is written under
  // a temporary name first. Unlike Open, Backup creates no missing parent directories.
  EXPECT_EQ(Message(status), "unable to open database: " + destination);
  EXPECT_FALSE(Exists(dir_.Join("no")));
}

// Names that SQLite would otherwise read as an in-memory or temporary
// database, or as a URI, reporting success while the named file never
// appeared (or a different file was written).
TEST_F(BackupTest, NamesWithAMeaningToSqliteAreWrittenAsPlainFiles) {
  testing::MakeDirs(dir_.Join("out"));
  ScopedChdir cd(dir_.Join("out"));
  for (const std::string& name : {std::string(":memory:"), std::string("file:snap.db"),
                                  std::string("file:memo?mode=memory")}) {
    SCOPED_TRACE(name);
    // The second Backup call is evaluated only when the first one failed, since gtest builds the
    // message after a failure; on success it does not run.
    ASSERT_TRUE(store_->Backup(name).ok()) << Message(store_->Backup(name));
    // The absolute prefix keeps this open from giving the name a special meaning of its own:
    // "/…/out/:memory:" is an ordinary path.
    absl::StatusOr<Database> copy = Database::Open(dir_.Join("out/" + name));
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(Query(*copy, "SELECT count(*) FROM entries"), "2");
  }
  // These are the files the two "file:" names would refer to if they were taken as URIs.
  EXPECT_FALSE(Exists(dir_.Join("out/snap.db")));
  EXPECT_FALSE(Exists(dir_.Join("out/memo")));

  // A URI naming an existing empty file does not get around the check.
  WriteFile(dir_.Join("empty"), "");
  // Taken as a plain name, this lies below a directory called "file:" in the working directory. No
  // such directory exists, so the backup fails, and the empty file keeps its size of 0.
  EXPECT_FALSE(store_->Backup("file:" + dir_.Join("empty")).ok());
  EXPECT_EQ(std::filesystem::file_size(dir_.Join("empty")), 0u);

  // The empty name is no file at all.
  EXPECT_FALSE(store_->Backup("").ok());
}

// --- Settings ---

// The value `store` reads for `name`, "<absent>", or the error message.
std::string Setting(Store& store, std::string_view name) {
  const absl::StatusOr<std::optional<std::string>> value = store.ReadSetting(name);
  if (!value.ok()) return "error: " + std::string(Message(value.status()));
  return value->value_or("<absent>");
}

std::string SettingsTableCount(Database& db) {
  // Asks the schema directly and not through ReadSetting, so the answer does not depend on what
  // the store remembers about the table.
  return Query(db, "SELECT count(*) FROM sqlite_master WHERE name='settings'");
}

TEST(SettingsTest, AbsentUntilWrittenThenReplacedAndKeptAcrossOpens) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  {
    std::unique_ptr<SqliteStore> store = OpenOrDie(path);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Setting(*store, "projects"), "<absent>");
    // Reading makes nothing: the file stays what it was without settings.
    EXPECT_EQ(SettingsTableCount(store->db()), "0");
    ASSERT_TRUE(store->WriteSetting("projects", "repository").ok());
    EXPECT_EQ(Setting(*store, "projects"), "repository");
    // A second write under the same name must replace the row; the full read of the table below
    // shows a single "projects|path".
    ASSERT_TRUE(store->WriteSetting("projects", "path").ok());
    EXPECT_EQ(Setting(*store, "projects"), "path");
    EXPECT_EQ(Setting(*store, "other"), "<absent>");
    EXPECT_EQ(Query(store->db(),
                    "SELECT name, type, \"notnull\", pk FROM "
                    "pragma_table_info('settings')"),
              "name|TEXT|0|1\nvalue|TEXT|1|0");
    EXPECT_EQ(Query(store->db(), "SELECT * FROM settings"), "projects|path");
    ASSERT_TRUE(store->Close().ok());
  }
  std::unique_ptr<SqliteStore> again = OpenOrDie(path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Setting(*again, "projects"), "path");
  // Rebuilding the search index drops only the index's own objects.
  ASSERT_TRUE(again->RebuildSearchIndex({}).ok());
  EXPECT_EQ(Setting(*again, "projects"), "path");
}

TEST(SettingsTest, WriteAfterAnotherProcessMadeTheTable) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  // Both stores are opened before the table exists, so each has found none. The first store then
  // writes while still believing that, and has to cope with the table the second one made.
  std::unique_ptr<SqliteStore> first = OpenOrDie(path);
  std::unique_ptr<SqliteStore> second = OpenOrDie(path);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->WriteSetting("projects", "repository").ok());
  ASSERT_TRUE(first->WriteSetting("other", "1").ok());
  // Needs no wait, unlike a store that only reads: the write just made has told this store that
  // the table is there.
  EXPECT_EQ(Setting(*first, "projects"), "repository");
  EXPECT_EQ(Query(first->db(), "SELECT name FROM settings ORDER BY name"), "other\nprojects");
}

TEST(SettingsTest, AStoreKeptOpenSeesATableAnotherProcessMade) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  std::unique_ptr<SqliteStore> kept = OpenOrDie(path);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Setting(*kept, "projects"), "<absent>");
  {
    std::unique_ptr<SqliteStore> writer = OpenOrDie(path);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->WriteSetting("projects", "repository").ok());
  }
  // The read above found no table, and the store looks again only after the interval has passed.
  // The extra 100 milliseconds keep the next read clear of the boundary.
  std::this_thread::sleep_for(kSettingsLookInterval + std::chrono::milliseconds(100));
  EXPECT_EQ(Setting(*kept, "projects"), "repository");
}

TEST(SettingsTest, ReadOnlyJournalReadsSettingsAndRefusesTheWrite) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  const std::string without = dir.Join("without.db");
  {
    std::unique_ptr<SqliteStore> store = OpenOrDie(path);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->WriteSetting("projects", "repository").ok());
    std::unique_ptr<SqliteStore> plain = OpenOrDie(without);
    ASSERT_NE(plain, nullptr);
  }
  absl::StatusOr<std::unique_ptr<SqliteStore>> reader = SqliteStore::OpenReadOnly(path);
  ASSERT_TRUE(reader.ok()) << Message(reader.status());
  EXPECT_EQ(Setting(**reader, "projects"), "repository");
  EXPECT_EQ(Message((*reader)->WriteSetting("projects", "path")),
            "attempt to write a readonly database");
  EXPECT_EQ(Setting(**reader, "projects"), "repository");

  absl::StatusOr<std::unique_ptr<SqliteStore>> plain = SqliteStore::OpenReadOnly(without);
  ASSERT_TRUE(plain.ok()) << Message(plain.status());
  EXPECT_EQ(Setting(**plain, "projects"), "<absent>");
  // Here the write would have to create the table first, yet it fails with the same message as a
  // write to a table that exists.
  EXPECT_EQ(Message((*plain)->WriteSetting("projects", "path")),
            "attempt to write a readonly database");
}

TEST(SettingsTest, TableOfAnotherShapeFailsWithSqliteError) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  {
    absl::StatusOr<Database> raw = Database::Open(path);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->Exec("CREATE TABLE settings(name TEXT PRIMARY KEY, note TEXT)").ok());
  }
  std::unique_ptr<SqliteStore> store = OpenOrDie(path);
  ASSERT_NE(store, nullptr);
  // The table is found by its name alone, so the wrong shape shows only when a statement uses the
  // missing column. Reading and writing word it differently because SQLite reports an unknown
  // column in a SELECT and in an INSERT in different ways.
  EXPECT_EQ(Setting(*store, "projects"), "error: no such column: value");
  EXPECT_EQ(Message(store->WriteSetting("projects", "path")),
            "table settings has no column named value");
  EXPECT_EQ(Query(store->db(), "SELECT count(*) FROM settings"), "0");
}

TEST_F(BackupTest, SnapshotCarriesTheSettings) {
  ASSERT_TRUE(store_->WriteSetting("projects", "repository").ok());
  const std::string snapshot = dir_.Join("snap.db");
  ASSERT_TRUE(store_->Backup(snapshot).ok());
  std::unique_ptr<SqliteStore> copy = OpenOrDie(snapshot);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Setting(*copy, "projects"), "repository");
}

// --- Tokens ---

TokenRow SampleToken(const std::string& name, const std::string& lookup) {
  // Filled by position, so it depends on the order of TokenRow's fields: name, lookup, digest,
  // scope, project, created_at, last_used_at. The digest is plain text built from the lookup,
  // which lets a test tell which row it got back.
  return TokenRow{name, lookup, "digest-of-" + lookup, "read", "", "2027-01-01T00:00:00Z", ""};
}

// Every stored token as "name|lookup|scope|project|last_used_at", by name,
// or the error message.
std::string Tokens(Store& store) {
  std::vector<TokenRow> tokens;
  // The order of the rows is the store's; nothing is sorted here, so the expected strings check
  // that order too. Digest and created_at are not printed and need checks of their own.
  if (absl::Status status = store.ReadTokens(&tokens); !status.ok()) {
    return "error: " + std::string(Message(status));
  }
  std::string out;
  for (const TokenRow& token : tokens) {
    if (!out.empty()) out += "\n";
    out += token.name + "|" + token.lookup + "|" + token.scope + "|" + token.project + "|" +
           token.last_used_at;
  }
  return out;
}

std::string TokensTableCount(Database& db) {
  return Query(db, "SELECT count(*) FROM sqlite_master WHERE name='tokens'");
}

TEST(TokenStoreTest, AbsentUntilTheFirstInsertWhichLeavesEverythingElseAsItWas) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  std::unique_ptr<SqliteStore> store = OpenOrDie(path);
  ASSERT_NE(store, nullptr);
  const std::string before = Dump(store->db());
  // Reads of a journal without the table make nothing.
  EXPECT_EQ(Tokens(*store), "");
  absl::StatusOr<std::optional<TokenRow>> none = store->FindToken("0123456789abcdef");
  ASSERT_TRUE(none.ok() && !none->has_value());
  absl::StatusOr<bool> deleted = store->DeleteToken("ci");
  ASSERT_TRUE(deleted.ok() && !*deleted);
  EXPECT_EQ(TokensTableCount(store->db()), "0");
  // The dump includes the whole schema, so a table or index made by any of the reads above, or by
  // the delete, would show as a difference.
  EXPECT_EQ(Dump(store->db()), before);

  absl::StatusOr<bool> inserted = store->InsertToken(SampleToken("zeta", "00000000000000ff"));
  ASSERT_TRUE(inserted.ok() && *inserted) << Message(inserted.status());
  // The same name with another lookup. A name already taken is no error: the insert returns false,
  // and the listing below still shows zeta with its first lookup, ending in ff.
  TokenRow taken = SampleToken("zeta", "1111111111111111");
  inserted = store->InsertToken(taken);
  ASSERT_TRUE(inserted.ok()) << Message(inserted.status());
  EXPECT_FALSE(*inserted);
  TokenRow bound = SampleToken("alpha", "aaaaaaaaaaaaaaaa");
  bound.scope = "write";
  bound.project = "github.com/acme/app";
  ASSERT_TRUE(store->InsertToken(bound).ok());
  EXPECT_EQ(Tokens(*store),
            "alpha|aaaaaaaaaaaaaaaa|write|github.com/acme/app|\nzeta|00000000000000ff|read||");
  EXPECT_EQ(
      Query(store->db(),
            "SELECT name, type, \"notnull\", pk, dflt_value FROM pragma_table_info('tokens')"),
      "name|TEXT|0|1|NULL\nlookup|TEXT|1|0|NULL\ndigest|TEXT|1|0|NULL\nscope|TEXT|1|0|NULL\n"
      "project|TEXT|1|0|''\ncreated_at|TEXT|1|0|NULL\nlast_used_at|TEXT|1|0|''");

  absl::StatusOr<std::optional<TokenRow>> found = store->FindToken("aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->digest, "digest-of-aaaaaaaaaaaaaaaa");
  EXPECT_EQ((*found)->created_at, "2027-01-01T00:00:00Z");
  ASSERT_TRUE(store->MarkTokenUsed("alpha", "2027-01-02T00:00:00Z").ok());
  // A name that is gone is no error.
  ASSERT_TRUE(store->MarkTokenUsed("gone", "2027-01-02T00:00:00Z").ok());
  deleted = store->DeleteToken("zeta");
  ASSERT_TRUE(deleted.ok() && *deleted);
  ASSERT_TRUE(store->Close().ok());

  std::unique_ptr<SqliteStore> again = OpenOrDie(path);
  ASSERT_NE(again, nullptr);
  // The row comes from a new connection, so both the time of last use and the removal of zeta were
  // really stored.
  EXPECT_EQ(Tokens(*again),
            "alpha|aaaaaaaaaaaaaaaa|write|github.com/acme/app|2027-01-02T00:00:00Z");
  // Rebuilding the search index leaves the tokens where they are.
  ASSERT_TRUE(again->RebuildSearchIndex({}).ok());
  EXPECT_EQ(TokensTableCount(again->db()), "1");
}

TEST(TokenStoreTest, AStoreKeptOpenFindsTheFirstTokenAnotherProcessAddsAtOnce) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  std::unique_ptr<SqliteStore> kept = OpenOrDie(path);
  ASSERT_NE(kept, nullptr);
  absl::StatusOr<std::optional<TokenRow>> found = kept->FindToken("aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(found.ok() && !found->has_value());
  {
    std::unique_ptr<SqliteStore> writer = OpenOrDie(path);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->InsertToken(SampleToken("ci", "aaaaaaaaaaaaaaaa")).ok());
  }
  // No wait is needed here, in contrast to settings: as long as the tokens table has not been
  // seen, each call looks for it again.
  found = kept->FindToken("aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(found.ok()) << Message(found.status());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->name, "ci");
}

TEST(TokenStoreTest, ReadOnlyJournalReadsTokensAndRefusesChanges) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  {
    std::unique_ptr<SqliteStore> store = OpenOrDie(path);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->InsertToken(SampleToken("ci", "aaaaaaaaaaaaaaaa")).ok());
  }
  absl::StatusOr<std::unique_ptr<SqliteStore>> reader = SqliteStore::OpenReadOnly(path);
  ASSERT_TRUE(reader.ok()) << Message(reader.status());
  EXPECT_EQ(Tokens(**reader), "ci|aaaaaaaaaaaaaaaa|read||");
  EXPECT_EQ(Message((*reader)->InsertToken(SampleToken("b", "bbbbbbbbbbbbbbbb")).status()),
            "attempt to write a readonly database");
  // The token named does exist, so the refusal comes from the file being read-only and is not the
  // false that a missing name would give.
  EXPECT_EQ(Message((*reader)->DeleteToken("ci").status()), "attempt to write a readonly database");
  EXPECT_EQ(Tokens(**reader), "ci|aaaaaaaaaaaaaaaa|read||");
}

TEST(TokenStoreTest, TableOfAnotherShapeFailsWithSqliteError) {
  TempDir dir;
  const std::string path = dir.Join("log.db");
  {
    absl::StatusOr<Database> raw = Database::Open(path);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->Exec("CREATE TABLE tokens(name TEXT PRIMARY KEY, note TEXT)").ok());
  }
  std::unique_ptr<SqliteStore> store = OpenOrDie(path);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Tokens(*store), "error: no such column: lookup");
  EXPECT_EQ(Message(store->InsertToken(SampleToken("ci", "aaaaaaaaaaaaaaaa")).status()),
            "table tokens has no column named lookup");
  // The table's name column would have accepted the value, so the count shows that the failed
  // insert left no partial row.
  EXPECT_EQ(Query(store->db(), "SELECT count(*) FROM tokens"), "0");
}

TEST_F(BackupTest, SnapshotCarriesTheTokens) {
  ASSERT_TRUE(store_->InsertToken(SampleToken("ci", "aaaaaaaaaaaaaaaa")).ok());
  const std::string snapshot = dir_.Join("snap.db");
  ASSERT_TRUE(store_->Backup(snapshot).ok());
  // The copy is opened as a full journal, which runs the schema script on it; the token must come
  // through both the backup and that open.
  std::unique_ptr<SqliteStore> copy = OpenOrDie(snapshot);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Tokens(*copy), "ci|aaaaaaaaaaaaaaaa|read||");
}

}  // namespace
}  // namespace jot::journal
