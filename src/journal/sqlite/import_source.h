// The source of an import when it is a local journal file: read without
// changing the file or its directory, every value bounded in size, each row
// read by itself so that one unreadable row is named and the rest is read.
#ifndef JOTLINE_JOURNAL_SQLITE_IMPORT_SOURCE_H_
#define JOTLINE_JOURNAL_SQLITE_IMPORT_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/import.h"
#include "journal/sqlite/store.h"

namespace jot::journal {

class SqliteImportSource final : public ImportSource {
 public:
  // Opens the journal file at `path` as SqliteStore::OpenReadOnly does and
  // bounds every value and row it reads (stored or computed, as by a
  // generated column) to twice `max_value_bytes`: a value over the bound
  // but within that is read, for the import to name it; a larger one is
  // never built. Fails with "<path>: not a jotline
  // journal" when the file is empty or lacks the entries or todos table or
  // one of their columns, with SQLite's error for a file that is not a
  // database, and with the open error for a missing one.
  static absl::StatusOr<std::unique_ptr<SqliteImportSource>> Open(const std::string& path,
                                                                  int max_value_bytes);

  // Rows in the tables' own order (rowid), each read whole by itself. A
  // row with a value over twice the bound comes back with `unreadable`
  // naming that column.
  absl::Status NextEntries(size_t max_rows, size_t max_bytes,
                           std::vector<SourceRow>* rows) override;
  absl::Status NextTodos(size_t max_rows, size_t max_bytes, std::vector<SourceRow>* rows) override;
  // None from a file without the recaps table or one of its columns.
  absl::Status NextRecaps(size_t max_rows, size_t max_bytes, std::vector<SourceRow>* rows) override;

  // Ends the reading; the statements go first, as closing requires.
  absl::Status Close() override;

 private:
  struct Table {
    const char* name;
    const char* const* columns;
    size_t count;
    int64_t after = 0;  // rowid of the last row read
    // The whole-row read, prepared once and reset after each row.
    std::optional<Statement> select;
  };

  SqliteImportSource(std::unique_ptr<SqliteStore> store, int max_value_bytes);

  absl::Status Next(Table& table, size_t max_rows, size_t max_bytes, std::vector<SourceRow>* rows);
  absl::StatusOr<SourceRow> ReadRow(Table& table, int64_t rowid);

  std::unique_ptr<SqliteStore> store_;
  int max_value_bytes_;
  Table entries_;
  Table todos_;
  Table recaps_;
  bool has_recaps_ = false;
};

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_SQLITE_IMPORT_SOURCE_H_
