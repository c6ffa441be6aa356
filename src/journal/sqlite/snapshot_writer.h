// A new local journal file filled row by row: how a journal held elsewhere
// (a server) is written out as a local snapshot. Every row goes into one
// transaction, so the file holds all of them or, until Commit, none.
#ifndef JOTLINE_JOURNAL_SQLITE_SNAPSHOT_WRITER_H_
#define JOTLINE_JOURNAL_SQLITE_SNAPSHOT_WRITER_H_

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/records.h"
#include "journal/sqlite/connection.h"
#include "journal/store.h"

namespace jot::journal {

class SqliteSnapshotWriter {
 public:
  // The columns of one recap row as text, in the order of the recaps table
  // (id, date, timezone, language, model, markdown, sources, created_at,
  // updated_at).
  using RecapRow = std::array<std::string_view, 9>;

  // Creates the file at `path` (which must not exist, and whose directory
  // must) in SQLite's default rollback-journal mode with the journal's
  // schema, and begins the transaction the rows go into. Fails with
  // SQLite's message.
  static absl::StatusOr<SqliteSnapshotWriter> Create(const std::string& path);

  SqliteSnapshotWriter(SqliteSnapshotWriter&&) noexcept = default;
  // Rolls back what was not committed and closes the file.
  ~SqliteSnapshotWriter();

  // Each inserts one row as it is, completion time and all. An entry whose
  // ID or project and event key the snapshot holds already is left out; a
  // todo or recap whose ID it holds is SQLite's error. REQUIRES: before
  // Commit.
  absl::Status InsertEntry(const Entry& entry);
  absl::Status InsertTodo(const Todo& todo);
  absl::Status InsertRecap(const RecapRow& recap);
  // Stores a journal setting; the first makes the settings table, so a
  // snapshot of a journal without settings has none, as the journal has
  // none. REQUIRES: before Commit, each name once.
  absl::Status InsertSetting(std::string_view name, std::string_view value);
  // Stores an access token as it is (digest, times and all); the first
  // makes the tokens table, as InsertSetting makes the settings table.
  // REQUIRES: before Commit, each name once.
  absl::Status InsertToken(const TokenRow& token);

  // Commits the rows. On failure they are rolled back.
  absl::Status Commit();

  // Rolls back what was not committed and closes the file; its result is
  // the close's. Safe to call twice.
  absl::Status Close();

 private:
  explicit SqliteSnapshotWriter(std::unique_ptr<Database> db) : db_(std::move(db)) {}

  // Declared before the transaction, which is ended first.
  std::unique_ptr<Database> db_;
  std::optional<TransactionGuard> transaction_;
};

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_SQLITE_SNAPSHOT_WRITER_H_
