/*
 * Exercises the SQLite wrapper against real database files: values bound and read back, stepping,
 * change counts, error texts and codes, and the lifetimes of connections and statements. The
 * fixture tests share one table that is created anew for each test, while the open and lock tests
 * manage their own connections because closing, moving or competing for the file is what they
 * examine. Two helpers open and prepare, reporting SQLite's message when that fails. Expected
 * messages are compared as whole strings, so a change in SQLite's wording shows up here as a
 * failure.
 */
#include "journal/sqlite/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/status.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::base::Message;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The path and
// message are recorded first, since value() on an error does not return.
Database OpenOrDie(const std::string& path) {
  absl::StatusOr<Database> db = Database::Open(path);
  EXPECT_TRUE(db.ok()) << path << ": " << Message(db.status());
  return std::move(db).value();
}

Statement PrepareOrDie(Database& db, std::string_view sql) {
  absl::StatusOr<Statement> stmt = db.Prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << Message(stmt.status());
  return std::move(stmt).value();
}

// Members are destroyed in reverse order, so db_ closes its file before dir_ goes away; keep dir_
// declared first.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenOrDie(dir_.Join("t.db"));
    // Column v has no declared type and so no affinity: SQLite keeps the type that was bound,
    // which the typeof checks rely on.
    ASSERT_TRUE(db_.Exec("CREATE TABLE t(id TEXT PRIMARY KEY, v, n INTEGER)").ok());
  }

  testing::TempDir dir_;
  // Database has no default constructor, so an in-memory one fills the member until SetUp moves
  // the file database in, which closes this one.
  Database db_ = OpenOrDie(":memory:");
};

TEST_F(SqliteTest, BoundValuesReadBackUnchanged) {
  struct Case {
    Param value;
    bool is_null;
    std::string text;
    int64_t number;
  };
  // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
  // would stop at "a".
  const std::string with_nul("a\0b", 3);
  const Case cases[] = {
      {std::string_view("plain"), false, "plain", 0},
      {std::string_view(""), false, "", 0},
      {std::string_view(), false, "", 0},  // a null-data view is the empty text, not NULL
      {std::string_view(with_nul), false, with_nul, 0},
      {std::string_view("日本語 ✓"), false, "日本語 ✓", 0},
      {nullptr, true, "", 0},
      {int64_t{0}, false, "0", 0},
      {std::numeric_limits<int64_t>::max(), false, "9223372036854775807",
       std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<int64_t>::min(), false, "-9223372036854775808",
       std::numeric_limits<int64_t>::min()},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string id = std::to_string(i++);
    SCOPED_TRACE("case " + id);
    Statement insert = PrepareOrDie(db_, "INSERT INTO t(id, v) VALUES (?, ?)");
    ASSERT_TRUE(insert.BindAll({id, c.value}).ok());
    ASSERT_TRUE(insert.Run().ok());

    Statement select = PrepareOrDie(db_, "SELECT v, typeof(v) FROM t WHERE id=?");
    ASSERT_TRUE(select.BindText(1, id).ok());
    ASSERT_TRUE(select.StepOne().ok());
    // The type must be asked before the text is read: ColumnText may convert an integer in place,
    // after which SQLite leaves the column's type undefined.
    EXPECT_EQ(select.ColumnIsNull(0), c.is_null) << select.ColumnText(1);
    EXPECT_EQ(select.ColumnText(0), c.text);
    if (std::holds_alternative<int64_t>(c.value)) {
      EXPECT_EQ(select.ColumnText(1), "integer");
      EXPECT_EQ(select.ColumnInt64(0), c.number);
    } else if (!c.is_null) {
      EXPECT_EQ(select.ColumnText(1), "text");
    }
  }
}

TEST_F(SqliteTest, StepWalksRowsThenReportsDone) {
  ASSERT_TRUE(db_.Exec("INSERT INTO t(id) VALUES ('a'), ('b'), ('c')").ok());
  // Descending order differs from the insertion order, so "cba" cannot come from rows merely
  // returned as they were stored.
  Statement select = PrepareOrDie(db_, "SELECT id FROM t ORDER BY id DESC");
  EXPECT_EQ(select.ColumnCount(), 1);
  std::string seen;
  while (true) {
    absl::StatusOr<bool> row = select.Step();
    ASSERT_TRUE(row.ok()) << Message(row.status());
    if (!*row) break;
    seen += select.ColumnText(0);
  }
  EXPECT_EQ(seen, "cba");

  // Reset keeps the bindings and runs the statement again from the start.
  ASSERT_TRUE(select.Reset().ok());
  ASSERT_TRUE(select.StepOne().ok());
  EXPECT_EQ(select.ColumnText(0), "c");
}

TEST_F(SqliteTest, StepOneWithoutRowIsNoRows) {
  Statement select = PrepareOrDie(db_, "SELECT id FROM t WHERE id=?");
  ASSERT_TRUE(select.BindText(1, "missing").ok());
  const absl::Status status = select.StepOne();
  EXPECT_TRUE(IsNoRows(status));
  EXPECT_EQ(Message(status), "query returned no rows");
  // The no-row status carries its own payload and no SQLite code, so SqliteCode gives 0 and
  // IsBusy, which is built on it, gives false.
  EXPECT_EQ(SqliteCode(status), 0);
  EXPECT_FALSE(IsBusy(status));
}

TEST_F(SqliteTest, ChangesCountsRowsOfTheLastStatement) {
  Statement insert = PrepareOrDie(db_, "INSERT INTO t(id) VALUES (?) ON CONFLICT DO NOTHING");
  ASSERT_TRUE(insert.BindText(1, "x").ok());
  ASSERT_TRUE(insert.Run().ok());
  EXPECT_EQ(db_.Changes(), 1);
  ASSERT_TRUE(insert.Reset().ok());
  // Reset kept "x" bound, so this run inserts the same id again and meets the conflict.
  ASSERT_TRUE(insert.Run().ok());
  EXPECT_EQ(db_.Changes(), 0) << "conflict did nothing";

  ASSERT_TRUE(db_.Exec("INSERT INTO t(id) VALUES ('y'), ('z')").ok());
  Statement update = PrepareOrDie(db_, "UPDATE t SET n=? WHERE id<>?");
  ASSERT_TRUE(update.BindAll({int64_t{7}, "z"}).ok());
  ASSERT_TRUE(update.Run().ok());
  // The table holds x, y and z; the condition leaves out z, so two rows change.
  EXPECT_EQ(db_.Changes(), 2);
}

TEST_F(SqliteTest, ErrorsCarrySqliteTextAndCode) {
  ASSERT_TRUE(db_.Exec("INSERT INTO t(id) VALUES ('dup')").ok());
  struct Case {
    std::string sql;
    std::string message;
    int code;
  };
  // Codes are compared in extended form: the duplicate key gives 1555, whose low byte, 19, is the
  // primary SQLITE_CONSTRAINT.
  const Case cases[] = {
      {"SELEC 1", "near \"SELEC\": syntax error", SQLITE_ERROR},
      {"SELECT * FROM nope", "no such table: nope", SQLITE_ERROR},
      {"INSERT INTO t(id) VALUES ('dup')", "UNIQUE constraint failed: t.id",
       SQLITE_CONSTRAINT_PRIMARYKEY},
      {"", "empty statement", SQLITE_MISUSE},
      {"SELECT 1; SELECT 2", "more than one statement", SQLITE_MISUSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    absl::Status status;
    absl::StatusOr<Statement> stmt = db_.Prepare(c.sql);
    // The duplicate insert compiles and fails only when run; the other cases already fail in
    // Prepare. Either way one status is checked.
    status = stmt.ok() ? stmt->Run() : stmt.status();
    EXPECT_EQ(Message(status), c.message);
    EXPECT_EQ(SqliteCode(status), c.code);
    EXPECT_FALSE(IsNoRows(status));
  }

  // Trailing blanks and comments are not a second statement.
  EXPECT_TRUE(db_.Prepare("SELECT 1;  -- done\n").ok());

  // The statement has a single parameter, so index 2 is the first one out of range.
  Statement select = PrepareOrDie(db_, "SELECT ?");
  const absl::Status range = select.BindText(2, "x");
  EXPECT_EQ(Message(range), "column index out of range");
  EXPECT_EQ(SqliteCode(range), SQLITE_RANGE);
}

TEST_F(SqliteTest, ExecStopsAtTheFirstFailingStatement) {
  const absl::Status status =
      db_.Exec("CREATE TABLE a(x); INSERT INTO nope VALUES (1); CREATE TABLE b(x);");
  EXPECT_EQ(Message(status), "no such table: nope");
  EXPECT_EQ(SqliteCode(status) & 0xff, SQLITE_ERROR);
  Statement tables = PrepareOrDie(
      db_, "SELECT group_concat(name, ',') FROM sqlite_master WHERE name IN ('a', 'b')");
  ASSERT_TRUE(tables.StepOne().ok());
  // Only "a" is listed: the table made before the failure stays, and the statement after it never
  // ran.
  EXPECT_EQ(tables.ColumnText(0), "a");
}

TEST(SqliteOpenTest, MissingDirectoryFailsWithSqliteText) {
  testing::TempDir dir;
  const absl::StatusOr<Database> db = Database::Open(dir.Join("no/such/dir/x.db"));
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(Message(db.status()), "unable to open database file");
  EXPECT_EQ(SqliteCode(db.status()) & 0xff, SQLITE_CANTOPEN);
}

TEST(SqliteOpenTest, CloseWaitsForStatementsAndIsIdempotent) {
  testing::TempDir dir;
  Database db = OpenOrDie(dir.Join("c.db"));
  {
    Statement open_statement = PrepareOrDie(db, "SELECT 1");
    // Close uses sqlite3_close, which refuses while a statement is alive, and the handle is kept
    // so that a later Close can succeed. The destructor uses close_v2 instead, which defers.
    const absl::Status busy = db.Close();
    EXPECT_EQ(Message(busy), "unable to close due to unfinalized statements or unfinished backups");
    EXPECT_TRUE(db.is_open());
  }
  EXPECT_TRUE(db.Close().ok());
  EXPECT_FALSE(db.is_open());
  EXPECT_TRUE(db.Close().ok());
}

TEST(SqliteOpenTest, StatementMayOutliveItsDatabase) {
  // The destructor of the connection defers the close until the last
  // statement is finalized instead of leaking or crashing.
  testing::TempDir dir;
  // Statement has no default constructor, so an optional lets it be declared outside the block in
  // which the database lives.
  std::optional<Statement> survivor;
  {
    Database db = OpenOrDie(dir.Join("o.db"));
    survivor.emplace(PrepareOrDie(db, "SELECT 1"));
  }
  // The connection is still there for the statement: it runs and answers.
  const absl::StatusOr<bool> row = survivor->Step();
  ASSERT_TRUE(row.ok()) << row.status();
  EXPECT_TRUE(*row);
  EXPECT_EQ(survivor->ColumnInt64(0), 1);
  // Finalizing the last statement completes the deferred close while the directory object still
  // exists.
  survivor.reset();
}

TEST(SqliteOpenTest, MovedFromObjectsAreInert) {
  testing::TempDir dir;
  Database first = OpenOrDie(dir.Join("m.db"));
  Database second = std::move(first);
  // The move leaves a null handle behind, so destroying the source closes nothing and the
  // connection has one owner.
  EXPECT_FALSE(first.is_open());  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(second.is_open());
  Statement a = PrepareOrDie(second, "SELECT 42");
  Statement b = std::move(a);
  ASSERT_TRUE(b.StepOne().ok());
  EXPECT_EQ(b.ColumnInt64(0), 42);
}

// A half-read cursor holds a read lock until it is reset or destroyed; in
// rollback-journal mode that lock blocks another connection's commit, so
// the test can observe when it is released.
TEST(SqliteLockTest, HalfReadCursorHoldsTheReadUntilResetOrDestroyed) {
  testing::TempDir dir;
  const std::string path = dir.Join("lock.db");
  Database reader = OpenOrDie(path);
  ASSERT_TRUE(reader.Exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)").ok());
  Database writer = OpenOrDie(path);
  // Both connections run on this thread, so waiting could not help: nothing would release the lock
  // meanwhile. A zero timeout makes the conflict return at once.
  ASSERT_TRUE(writer.Exec("PRAGMA busy_timeout=0").ok());

  auto write = [&] { return writer.Exec("INSERT INTO t VALUES (9)"); };

  Statement cursor = PrepareOrDie(reader, "SELECT x FROM t");
  // One step out of three rows leaves the cursor in the middle of its read, which keeps the shared
  // lock held.
  ASSERT_TRUE(*cursor.Step());
  const absl::Status blocked = write();
  EXPECT_EQ(Message(blocked), "database is locked");
  EXPECT_TRUE(IsBusy(blocked));
  EXPECT_EQ(blocked.code(), absl::StatusCode::kUnavailable);

  ASSERT_TRUE(cursor.Reset().ok());
  EXPECT_TRUE(write().ok());

  // The reset cursor starts again from the first row and takes the read lock anew, so the release
  // by destruction can be tested separately.
  ASSERT_TRUE(*cursor.Step());
  EXPECT_FALSE(write().ok());
  { Statement released = std::move(cursor); }
  // The block above moved the cursor into a local that was finalized at its closing brace, which
  // ended the read without a Reset.
  EXPECT_TRUE(write().ok());
}

}  // namespace
}  // namespace jot::journal
