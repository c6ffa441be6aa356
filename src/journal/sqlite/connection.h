// A thin RAII layer over the SQLite C API: one connection (Database), its
// prepared statements (Statement) and errors as absl::Status values whose
// message is SQLite's own text, unchanged, with the result code kept beside.
#ifndef JOTLINE_JOURNAL_SQLITE_CONNECTION_H_
#define JOTLINE_JOURNAL_SQLITE_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace jot::journal {

// The extended SQLite result code carried by a status made here (for
// example SQLITE_BUSY_SNAPSHOT; `code & 0xff` gives the primary code such as
// SQLITE_BUSY), or 0 when the status is OK or did not come from SQLite.
int SqliteCode(const absl::Status& status);

// True when the status is SQLite's "database is locked"/"database table is
// locked" (SQLITE_BUSY or SQLITE_LOCKED, after the busy timeout ran out).
bool IsBusy(const absl::Status& status);

// True for the status StepOne returns when a query matched no row. Callers
// turn it into their own message ("entry not found: ..."); SQLite errors
// are never mistaken for it.
bool IsNoRows(const absl::Status& status);

// One positional parameter value: nullptr binds SQL NULL, text binds TEXT
// (copied by SQLite, so the viewed text need only live until the bind
// call returns), an integer binds a 64-bit INTEGER.
using Param = std::variant<std::nullptr_t, std::string_view, int64_t>;

// One prepared statement. Movable, not copyable; finalized on destruction.
//
// The connection has one reader at a time: a statement that has stepped
// onto a row keeps its read open until it is reset, steps to the end, or is
// destroyed. Let it go (Reset or destroy it) before running the next
// statement on the same connection, or that statement may see the database
// as busy.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameter `index` (1-based, as in SQL: the first "?" is 1). The
  // text is copied, so the caller's buffer need not outlive the call.
  // Fails with SQLite's message (e.g. "column index out of range").
  absl::Status BindText(int index, std::string_view value);
  absl::Status BindInt64(int index, int64_t value);
  absl::Status BindNull(int index);
  absl::Status Bind(int index, const Param& value);

  // Binds the values to parameters 1, 2, ... in order. Fails with the first
  // bind error.
  absl::Status BindAll(std::initializer_list<Param> values);
  absl::Status BindAll(const std::vector<Param>& values);

  // Advances to the next row: true when a row is ready to read, false when
  // the statement has finished. Fails with SQLite's error, e.g. "database
  // is locked" (IsBusy) once the busy timeout has run out.
  absl::StatusOr<bool> Step();

  // For single-row queries: steps once and fails with the IsNoRows status
  // when there is no row; otherwise the row is ready to read. Other
  // failures are SQLite's errors.
  absl::Status StepOne();

  // For statements that return no rows (INSERT, UPDATE, VACUUM): steps to
  // the end. Fails with SQLite's error.
  absl::Status Run();

  // Column readers for the current row; `index` is 0-based, as in SQLite.
  // Only valid after Step returned true (or StepOne succeeded).
  int ColumnCount() const;
  bool ColumnIsNull(int index) const;
  // The column as text; NULL reads as the empty text.
  std::string ColumnText(int index) const;
  // The same text without a copy; valid until the statement steps, resets
  // or is finalized.
  std::string_view ColumnView(int index) const;
  int64_t ColumnInt64(int index) const;

  // Rewinds the statement so it can run again, releasing any open read.
  // Bindings are kept. Fails with the error of the last step, if any.
  absl::Status Reset();

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One SQLite connection, closed on destruction. Not thread-safe: a
// connection serves one thread, and its statements run one after another.
class Database {
 public:
  // Opens (creating it when missing) the file at `path` for reading and
  // writing. `path` is a plain file name, never read as a URI as long as it
  // does not begin with "file:"; callers pass absolute paths. SQLite touches
  // the file lazily, so a file that is not a database fails only at the
  // first statement. Fails with SQLite's message.
  static absl::StatusOr<Database> Open(const std::string& path);

  // Opens the existing file at `path` (absolute) for reading only, so that
  // neither it nor its directory changes: no file is created, no side file
  // is left behind. A file in rollback-journal mode is opened read-only. A
  // file in write-ahead-log mode whose log is present (another connection
  // has it open) is read through that log and its shared index, so its
  // writers' commits are seen consistently. One with no log has no
  // connection on it; reading it would leave a log and an index behind
  // (a read-only connection cannot remove them), so it is opened as
  // immutable when `may_write` is false and, when true, read-write with
  // every statement refused but reads (the last connection removes its
  // side files, and a writer that starts meanwhile is seen as usual).
  // Fails with SQLite's message.
  static absl::StatusOr<Database> OpenForReading(const std::string& path, bool may_write);

  // Bounds every text, blob and row this connection reads or makes: a
  // larger one fails with SQLite's "string or blob too big" (SQLITE_TOOBIG)
  // in place of being built.
  void LimitLength(int bytes);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs SQL without parameters, one statement after another, stopping at
  // the first failure (earlier statements stay in effect). Fails with
  // SQLite's message.
  absl::Status Exec(const std::string& sql);

  // Compiles one statement. Fails with SQLite's message (e.g. "no such
  // table: x"); also fails when `sql` holds more than one statement.
  absl::StatusOr<Statement> Prepare(std::string_view sql);

  // Rows changed by the most recent INSERT, UPDATE or DELETE on this
  // connection (0 after an INSERT ... ON CONFLICT DO NOTHING that did nothing).
  int64_t Changes() const;

  // Closes the connection. Every Statement of it must be destroyed first;
  // otherwise the close fails ("unable to close due to unfinalized
  // statements or unfinished backups") and the connection stays open.
  // Closing a closed Database succeeds.
  absl::Status Close();

  bool is_open() const { return db_ != nullptr; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;
};

// The name under which SQLite gets a file a snapshot is written to. SQLite
// gives some names a meaning of their own: "" and ":memory:" are databases
// that never reach the disk, and with URI names enabled in the library
// "file:..." is parsed as a URI whose path and parameters differ from the
// text. Each of these would report a snapshot as written while no file
// appeared at the path the caller named. Prefixing "./" keeps the same file
// for the kernel and takes every such meaning away; other names pass
// unchanged, so SQLite's messages still quote the path as given.
std::string SqliteFileName(std::string_view path);

// Begins a transaction on `db` with `begin` ("BEGIN IMMEDIATE", ...); the
// guard rolls it back unless committed. `db` must outlive the guard.
absl::StatusOr<TransactionGuard> BeginTransaction(Database& db, std::string_view begin);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_SQLITE_CONNECTION_H_
