/*
 * Wraps one SQLite connection and turns the C API's result codes into statuses and its rows into
 * strings. InsertRows and Query share Prepare and BindAll, and their statements are finalized by
 * Statement on every path out. QueryValue and IntegrityCheck are built on Query.
 */
#include "support/sqlite_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <utility>

namespace jot::testing {
namespace {

// The message is the connection's latest one, so call this before any other SQLite call on `db`
// can replace it.
absl::Status Failed(sqlite3* db, std::string_view what) {
  return absl::InternalError(std::string(what) + ": " + ::sqlite3_errmsg(db));
}

// A prepared statement, finalized when the object goes away.
struct StatementCloser {
  void operator()(sqlite3_stmt* stmt) const { ::sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

absl::StatusOr<Statement> Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a NUL. With no tail pointer
  // requested, only the first statement of `sql` is compiled.
  if (::sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    ::sqlite3_finalize(stmt);
    return Failed(db, "prepare " + std::string(sql));
  }
  return Statement(stmt);
}

void BindAll(sqlite3_stmt* stmt, const std::vector<std::string>& values) {
  // SQLite numbers parameters from 1, so values[0] goes to ?1. SQLITE_TRANSIENT makes SQLite copy
  // the text, so `values` need not outlive the call.
  for (size_t i = 0; i < values.size(); ++i) {
    ::sqlite3_bind_text(stmt, static_cast<int>(i + 1), values[i].data(),
                        static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
  }
}

}  // namespace

void SqliteFile::Close::operator()(sqlite3* db) const { ::sqlite3_close_v2(db); }

absl::StatusOr<SqliteFile> SqliteFile::Open(const std::string& path, Access access) {
  sqlite3* db = nullptr;
  // Neither flag includes SQLITE_OPEN_CREATE, which is why a missing file fails.
  const int flags = access == Access::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int rc = ::sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed;
    // it is null when SQLite could not allocate one. The message is copied because closing frees
    // it.
    const std::string message = db != nullptr ? ::sqlite3_errmsg(db) : ::sqlite3_errstr(rc);
    ::sqlite3_close_v2(db);
    return absl::InternalError("open " + path + ": " + message);
  }
  ::sqlite3_busy_timeout(db, 5000);
  // With the timeout set, statements can wait up to five seconds for another connection's lock
  // before they fail as busy.
  return SqliteFile(db);
}

std::optional<SqliteFile> SqliteFile::OpenOrFail(const std::string& path, Access access) {
  absl::StatusOr<SqliteFile> file = Open(path, access);
  if (!file.ok()) {
    // Marks the test as failed but does not end it, so the caller must check for nullopt.
    ADD_FAILURE() << file.status();
    return std::nullopt;
  }
  return std::move(*file);
}

SqliteFile::SqliteFile(SqliteFile&&) noexcept = default;
SqliteFile& SqliteFile::operator=(SqliteFile&&) noexcept = default;
SqliteFile::~SqliteFile() = default;

absl::Status SqliteFile::Execute(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  const std::string text(sql);
  if (::sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Failed(db_.get(), text);
  }
  return absl::OkStatus();
}

absl::Status SqliteFile::InsertRows(std::string_view sql,
                                    const std::vector<std::vector<std::string>>& rows) {
  if (absl::Status begun = Execute("BEGIN"); !begun.ok()) return begun;
  // The lambda gives all failures one way to the rollback, and its end finalizes the statement
  // before COMMIT or ROLLBACK runs.
  absl::Status status = [&]() -> absl::Status {
    absl::StatusOr<Statement> stmt = Prepare(db_.get(), sql);
    if (!stmt.ok()) return stmt.status();
    for (const std::vector<std::string>& row : rows) {
      BindAll(stmt->get(), row);
      // A statement that returns rows stops here as a failure, since its first step is not
      // SQLITE_DONE. The reset below keeps the bindings, so each row should have as many values as
      // the one before.
      if (::sqlite3_step(stmt->get()) != SQLITE_DONE) return Failed(db_.get(), "insert");
      ::sqlite3_reset(stmt->get());
    }
    return absl::OkStatus();
  }();
  // `status` already holds its message, so the rollback cannot overwrite the cause.
  if (!status.ok()) {
    (void)Execute("ROLLBACK");
    return status;
  }
  return Execute("COMMIT");
}

absl::StatusOr<SqlRows> SqliteFile::Query(std::string_view sql,
                                          const std::vector<std::string>& params) {
  absl::StatusOr<Statement> stmt = Prepare(db_.get(), sql);
  if (!stmt.ok()) return stmt.status();
  BindAll(stmt->get(), params);
  SqlRows rows;
  const int columns = ::sqlite3_column_count(stmt->get());
  int rc;
  while ((rc = ::sqlite3_step(stmt->get())) == SQLITE_ROW) {
    SqlRow& row = rows.emplace_back();
    for (int i = 0; i < columns; ++i) {
      // The type is asked before the text, because reading a value as text may convert it. NULL
      // stays distinct from an empty string.
      if (::sqlite3_column_type(stmt->get(), i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
        continue;
      }
      // Text first, then its byte count, so the count is that of the converted text: the integer
      // 42 gives "42" and 2. Using the count keeps embedded NULs.
      const auto* text = reinterpret_cast<const char*>(::sqlite3_column_text(stmt->get(), i));
      row.emplace_back(
          std::string(text, static_cast<size_t>(::sqlite3_column_bytes(stmt->get(), i))));
    }
  }
  // The loop also ends on an error; rows read until then are dropped.
  if (rc != SQLITE_DONE) return Failed(db_.get(), "step " + std::string(sql));
  return rows;
}

absl::StatusOr<std::string> SqliteFile::QueryValue(std::string_view sql) {
  absl::StatusOr<SqlRows> rows = Query(sql);
  if (!rows.ok()) return rows.status();
  // No row, several rows, several columns and a NULL are all errors, so a caller never mistakes
  // them for a value.
  if (rows->size() != 1 || rows->front().size() != 1 || !rows->front()[0].has_value()) {
    return absl::InternalError("expected one value from " + std::string(sql));
  }
  return *rows->front()[0];
}

std::string IntegrityCheck(const std::string& path) {
  absl::StatusOr<SqliteFile> file = SqliteFile::Open(path);
  if (!file.ok()) return "cannot open: " + std::string(file.status().message());
  absl::StatusOr<SqlRows> rows = file->Query("PRAGMA integrity_check");
  if (!rows.ok()) return "cannot check: " + std::string(rows.status().message());
  std::string report;
  // A sound file gives the single row "ok"; otherwise the rows describe the problems and are
  // joined one to a line.
  for (const SqlRow& row : *rows) {
    if (!report.empty()) report += "\n";
    report += row.empty() || !row[0] ? "" : *row[0];
  }
  return report;
}

}  // namespace jot::testing
