// The source of an import when it is a server journal: one read-only
// repeatable-read transaction, so that the copy is one consistent view
// whatever writers do meanwhile, read in pages of rows in ID order (never
// the whole journal at once), every value bounded in size before it leaves
// the server.
#ifndef JOTLINE_JOURNAL_PG_IMPORT_SOURCE_H_
#define JOTLINE_JOURNAL_PG_IMPORT_SOURCE_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/import.h"
#include "journal/pg/connection.h"

namespace jot::journal {

class PgImportSource final : public ImportSource {
 public:
  // Connects to the journal at `uri` (see ConnectJournal for its errors),
  // begins the read-only transaction and checks that the current schema
  // holds the entries and todos tables with every column an import reads.
  // Creates nothing and writes nothing. Every failure names the journal by PgUriNames::name,
  // never by the URI's text: "connect <name>: <reason>" when no connection
  // is made, "<name>: not a jotline journal" when a table or column is
  // missing, "<name>: <cause>" for any other failure.
  static absl::StatusOr<std::unique_ptr<PgImportSource>> Open(std::string_view uri,
                                                              int max_value_bytes);

  // Rows in ID order (byte-wise), after the last one read. A value over
  // twice `max_value_bytes` never leaves the server: its row comes back
  // with only its id and `unreadable` naming the column, as the file
  // source names one.
  absl::Status NextEntries(size_t max_rows, size_t max_bytes,
                           std::vector<SourceRow>* rows) override;
  absl::Status NextTodos(size_t max_rows, size_t max_bytes, std::vector<SourceRow>* rows) override;
  // None from a journal whose recaps table lacks a column, or that has none.
  absl::Status NextRecaps(size_t max_rows, size_t max_bytes, std::vector<SourceRow>* rows) override;

  // Ends the transaction and the connection.
  absl::Status Close() override;

 private:
  struct Table {
    size_t count;                                     // columns of a row
    const std::string& keys;                          // ids and bounded sizes of the next rows
    const std::string& rows;                          // the bounded rows of an id range
    std::optional<std::string> after = std::nullopt;  // the id of the last row read
    bool done = false;
  };

  PgImportSource(PgConnection connection, std::string name, int max_value_bytes);

  absl::Status Next(Table& table, size_t max_rows, size_t max_bytes, std::vector<SourceRow>* rows);

  PgConnection connection_;
  std::string name_;
  int max_value_bytes_;
  Table entries_;
  Table todos_;
  Table recaps_;
};

// PgImportSource::Open as the ImportSource that journal/open.h installs.
absl::StatusOr<std::unique_ptr<ImportSource>> OpenPgImportSource(std::string_view uri,
                                                                 int max_value_bytes);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_PG_IMPORT_SOURCE_H_
