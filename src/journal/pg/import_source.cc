#include "journal/pg/import_source.h"

#include <cstdlib>
#include <iterator>
#include <set>
#include <tuple>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "journal/pg/journal_connect.h"
#include "journal/pg/statements.h"

namespace jot::journal {

PgImportSource::PgImportSource(PgConnection connection, std::string name, int max_value_bytes)
    : connection_(std::move(connection)),
      name_(std::move(name)),
      max_value_bytes_(max_value_bytes),
      entries_{std::size(kImportEntryColumns), PgImportEntryKeys(), PgImportEntryRows()},
      todos_{std::size(kImportTodoColumns), PgImportTodoKeys(), PgImportTodoRows()},
      recaps_{std::size(kImportRecapColumns), PgImportRecapKeys(), PgImportRecapRows()} {}

absl::StatusOr<std::unique_ptr<PgImportSource>> PgImportSource::Open(std::string_view uri,
                                                                     int max_value_bytes) {
  JOT_ASSIGN_OR_RETURN(JournalConnection journal, ConnectJournal(uri));
  PgConnection& connection = journal.connection;
  const std::string& name = journal.name;
  // The snapshot is taken by the first statement after the BEGIN, so the
  // look at the columns and every page read see the same journal.
  if (absl::Status begun =
          connection.Exec(PgLockWait(), {}, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
              .status();
      !begun.ok()) {
    return base::Wrap(name, begun);
  }
  absl::StatusOr<PgResult> found = connection.Exec(kPgImportSourceColumns);
  if (!found.ok()) return base::Wrap(name, found.status());
  std::set<std::string, std::less<>> columns;
  for (int row = 0; row < found->Rows(); ++row) columns.emplace(found->Text(row, 0));
  for (const auto& [table, names_of, count] :
       {std::tuple{"entries", kImportEntryColumns, std::size(kImportEntryColumns)},
        std::tuple{"todos", kImportTodoColumns, std::size(kImportTodoColumns)}}) {
    for (size_t i = 0; i < count; ++i) {
      if (columns.count(absl::StrCat(table, " ", names_of[i])) == 0) {
        return base::Error(name + ": not a jotline journal");
      }
    }
  }
  bool has_recaps = true;
  for (const char* column : kImportRecapColumns) {
    has_recaps = has_recaps && columns.count(absl::StrCat("recaps ", column)) > 0;
  }
  auto source = std::unique_ptr<PgImportSource>(
      new PgImportSource(std::move(connection), name, max_value_bytes));
  source->recaps_.done = !has_recaps;
  return source;
}

absl::Status PgImportSource::NextEntries(size_t max_rows, size_t max_bytes,
                                         std::vector<SourceRow>* rows) {
  return Next(entries_, max_rows, max_bytes, rows);
}

absl::Status PgImportSource::NextTodos(size_t max_rows, size_t max_bytes,
                                       std::vector<SourceRow>* rows) {
  return Next(todos_, max_rows, max_bytes, rows);
}

absl::Status PgImportSource::NextRecaps(size_t max_rows, size_t max_bytes,
                                        std::vector<SourceRow>* rows) {
  return Next(recaps_, max_rows, max_bytes, rows);
}

absl::Status PgImportSource::Next(Table& table, size_t max_rows, size_t max_bytes,
                                  std::vector<SourceRow>* rows) {
  rows->clear();
  if (table.done) return absl::OkStatus();
  const std::string bound = std::to_string(2 * static_cast<int64_t>(max_value_bytes_));
  const std::string limit = std::to_string(max_rows);
  absl::StatusOr<PgResult> keys = connection_.Exec(table.keys, {table.after, limit, bound});
  if (!keys.ok()) return base::Wrap(name_, keys.status());
  if (keys->Rows() == 0) {
    table.done = true;
    return absl::OkStatus();
  }
  // As many rows as fit in `max_bytes`, and always the first.
  int take = 0;
  size_t bytes = 0;
  while (take < keys->Rows() && (take == 0 || bytes < max_bytes)) {
    bytes += std::strtoull(std::string(keys->Text(take, 1)).c_str(), nullptr, 10);
    ++take;
  }
  std::string last(keys->Text(take - 1, 0));
  absl::StatusOr<PgResult> page = connection_.Exec(table.rows, {table.after, last, bound});
  if (!page.ok()) return base::Wrap(name_, page.status());
  const int over = static_cast<int>(table.count);
  for (int row = 0; row < page->Rows(); ++row) {
    SourceRow source_row;
    if (!page->IsNull(row, over)) {
      // As the file source names a value it would not read whole.
      const std::string column(page->Text(row, over));
      source_row.unreadable = column == "id"
                                  ? absl::StrCat("the row exceeds ", max_value_bytes_, " bytes")
                                  : absl::StrCat(column, " exceeds ", max_value_bytes_, " bytes");
      if (column != "id") source_row.values.emplace_back(page->Text(row, 0));
    } else {
      for (int column = 0; column < over; ++column) {
        if (page->IsNull(row, column)) {
          source_row.values.emplace_back();
        } else {
          source_row.values.emplace_back(page->Text(row, column));
        }
      }
    }
    rows->push_back(std::move(source_row));
  }
  table.after = std::move(last);
  return absl::OkStatus();
}

absl::Status PgImportSource::Close() {
  // The transaction only read: ending it either way leaves the journal as
  // it was.
  absl::Status ended = connection_.Exec("ROLLBACK").status();
  connection_.Close();
  return ended.ok() ? ended : base::Wrap(name_, ended);
}

absl::StatusOr<std::unique_ptr<ImportSource>> OpenPgImportSource(std::string_view uri,
                                                                 int max_value_bytes) {
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<PgImportSource> source,
                       PgImportSource::Open(uri, max_value_bytes));
  return std::unique_ptr<ImportSource>(std::move(source));
}

}  // namespace jot::journal
