#include "journal/sqlite/import_source.h"

#include <sqlite3.h>

#include <iterator>
#include <set>
#include <tuple>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/status.h"

namespace jot::journal {
namespace {

// SQLite's extended result codes keep the primary code in the low byte, so the mask matches
// SQLITE_TOOBIG in either form.
bool IsTooBig(const absl::Status& status) { return (SqliteCode(status) & 0xff) == SQLITE_TOOBIG; }

// Whether the file holds the table with every column an import reads
// (generated ones included).
absl::StatusOr<bool> HasColumns(Database& db, const char* table, const char* const* columns,
                                size_t count) {
  JOT_ASSIGN_OR_RETURN(Statement info, db.Prepare("SELECT name FROM pragma_table_xinfo(?)"));
  JOT_RETURN_IF_ERROR(info.BindText(1, table));
  std::set<std::string> names;
  while (true) {
    JOT_ASSIGN_OR_RETURN(const bool has_row, info.Step());
    if (!has_row) break;
    names.insert(info.ColumnText(0));
  }
  // Only missing names matter; a table with extra columns still passes.
  for (size_t i = 0; i < count; ++i) {
    if (names.count(columns[i]) == 0) return false;
  }
  return true;
}

}  // namespace

SqliteImportSource::SqliteImportSource(std::unique_ptr<SqliteStore> store, int max_value_bytes)
    : store_(std::move(store)),
      max_value_bytes_(max_value_bytes),
      entries_{"entries", kImportEntryColumns, std::size(kImportEntryColumns), 0, std::nullopt},
      todos_{"todos", kImportTodoColumns, std::size(kImportTodoColumns), 0, std::nullopt},
      recaps_{"recaps", kImportRecapColumns, std::size(kImportRecapColumns), 0, std::nullopt} {}

absl::StatusOr<std::unique_ptr<SqliteImportSource>> SqliteImportSource::Open(
    const std::string& path, int max_value_bytes) {
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<SqliteStore> store, SqliteStore::OpenReadOnly(path));
  // Set before any table is read. With max_value_bytes 1000 the limit is 2000: a value of 1500
  // bytes is read, one of 2500 makes the step fail with SQLITE_TOOBIG.
  store->db().LimitLength(2 * max_value_bytes);
  for (const auto& [table, columns, count] :
       {std::tuple{"entries", kImportEntryColumns, std::size(kImportEntryColumns)},
        std::tuple{"todos", kImportTodoColumns, std::size(kImportTodoColumns)}}) {
    // The first read of the file: one that is no database fails here.
    absl::StatusOr<bool> has = HasColumns(store->db(), table, columns, count);
    if (!has.ok()) return base::Wrap(path, has.status());
    if (!*has) return base::Error(absl::StrCat(path, ": not a jotline journal"));
  }
  // Missing recaps are no failure, unlike the two tables above: the answer is kept as a flag and
  // NextRecaps then yields nothing.
  JOT_ASSIGN_OR_RETURN(const bool has_recaps, HasColumns(store->db(), "recaps", kImportRecapColumns,
                                                         std::size(kImportRecapColumns)));
  // The constructor is private, so std::make_unique could not call it.
  auto source = std::unique_ptr<SqliteImportSource>(
      new SqliteImportSource(std::move(store), max_value_bytes));
  source->has_recaps_ = has_recaps;
  return source;
}

absl::Status SqliteImportSource::Close() {
  entries_.select.reset();
  todos_.select.reset();
  recaps_.select.reset();
  return store_->Close();
}

absl::Status SqliteImportSource::NextEntries(size_t max_rows, size_t max_bytes,
                                             std::vector<SourceRow>* rows) {
  return Next(entries_, max_rows, max_bytes, rows);
}

absl::Status SqliteImportSource::NextTodos(size_t max_rows, size_t max_bytes,
                                           std::vector<SourceRow>* rows) {
  return Next(todos_, max_rows, max_bytes, rows);
}

absl::Status SqliteImportSource::NextRecaps(size_t max_rows, size_t max_bytes,
                                            std::vector<SourceRow>* rows) {
  // Without this check the key scan would run against a table that may not exist.
  if (!has_recaps_) {
    rows->clear();
    return absl::OkStatus();
  }
  return Next(recaps_, max_rows, max_bytes, rows);
}

absl::Status SqliteImportSource::Next(Table& table, size_t max_rows, size_t max_bytes,
                                      std::vector<SourceRow>* rows) {
  rows->clear();
  // The keys first: reading a rowid computes no column, so no row can fail
  // the key scan. The statement is gone before the rows are read.
  std::vector<int64_t> rowids;
  {
    // Seeking past the last rowid, instead of using an offset, keeps the place when rows are
    // deleted between calls.
    JOT_ASSIGN_OR_RETURN(Statement keys, store_->db().Prepare(absl::StrCat(
                                             "SELECT rowid FROM ", table.name,
                                             " WHERE rowid>? ORDER BY rowid LIMIT ?")));
    JOT_RETURN_IF_ERROR(keys.BindAll({table.after, static_cast<int64_t>(max_rows)}));
    while (true) {
      JOT_ASSIGN_OR_RETURN(const bool has_row, keys.Step());
      if (!has_row) break;
      rowids.push_back(keys.ColumnInt64(0));
    }
  }
  size_t bytes = 0;
  for (const int64_t rowid : rowids) {
    JOT_ASSIGN_OR_RETURN(SourceRow row, ReadRow(table, rowid));
    // Moved only after a successful read, so a failing row is not passed over, but before the skip
    // below, so a vanished row is.
    table.after = rowid;
    // ReadRow leaves both fields empty only for a row that is gone; an unreadable one carries a
    // message.
    if (row.values.empty() && row.unreadable.empty()) continue;
    for (const std::optional<std::string>& value : row.values) {
      if (value.has_value()) bytes += value->size();
    }
    rows->push_back(std::move(row));
    // Tested after the row is added, so one row larger than max_bytes still gets through. With
    // max_bytes 100 and rows of 60 bytes, two are returned (120 bytes); the third rowid, already
    // listed, is found again by the next call because the cursor stopped at the second.
    if (bytes >= max_bytes) break;
  }
  return absl::OkStatus();
}

// Gives one of three results: a value for each column, nothing at all for a vanished row, or a
// message in `unreadable` with at most the first column's value.
absl::StatusOr<SourceRow> SqliteImportSource::ReadRow(Table& table, int64_t rowid) {
  Database& db = store_->db();
  if (!table.select.has_value()) {
    // The select list follows table.columns, so values[i] belongs to columns[i].
    const std::string columns = absl::StrJoin(table.columns, table.columns + table.count, ",");
    JOT_ASSIGN_OR_RETURN(table.select, db.Prepare(absl::StrCat("SELECT ", columns, " FROM ",
                                                               table.name, " WHERE rowid=?")));
  }
  Statement& select = *table.select;
  SourceRow row;
  JOT_RETURN_IF_ERROR(select.BindInt64(1, rowid));
  const absl::Status found = select.StepOne();
  if (found.ok()) {
    for (int i = 0; i < static_cast<int>(table.count); ++i) {
      if (select.ColumnIsNull(i)) {
        // NULL becomes an absent value, which keeps it distinct from empty text.
        row.values.emplace_back();
      } else {
        row.values.emplace_back(select.ColumnText(i));
      }
    }
  }
  // Reset reports the step's error again; the read is released either way.
  (void)select.Reset();
  // A row gone since the key scan (no command deletes one, but another
  // program may) is left out as the table now stands.
  if (found.ok() || IsNoRows(found)) return row;
  if (!IsTooBig(found)) return found;
  // One value is over the bound: read them one at a time to name it, and
  // keep the id when it can be read.
  for (size_t i = 0; i < table.count; ++i) {
    // Selecting a single column keeps the other values out of the result, so a SQLITE_TOOBIG here
    // points at this column.
    JOT_ASSIGN_OR_RETURN(Statement one,
                         db.Prepare(absl::StrCat("SELECT ", table.columns[i], " FROM ", table.name,
                                                 " WHERE rowid=?")));
    JOT_RETURN_IF_ERROR(one.BindInt64(1, rowid));
    const absl::Status read = one.StepOne();
    if (IsTooBig(read)) {
      row.unreadable = absl::StrCat(table.columns[i], " exceeds ", max_value_bytes_, " bytes");
      // When the first column is itself too big there is no id to report, so the message speaks of
      // the row.
      if (i == 0) row.unreadable = absl::StrCat("the row exceeds ", max_value_bytes_, " bytes");
      break;
    }
    JOT_RETURN_IF_ERROR(read);
    if (i == 0 && !one.ColumnIsNull(0)) row.values.push_back(one.ColumnText(0));
  }
  // No column failed alone although the whole-row read did, so the row is blamed as a whole. The
  // message must not stay empty, or Next could not tell a row without an id from a vanished one.
  if (row.unreadable.empty()) {
    row.unreadable = absl::StrCat("the row exceeds ", max_value_bytes_, " bytes");
  }
  return row;
}

}  // namespace jot::journal
