/*
 * Writes a journal file by running SQLite statements inside a single write transaction. Create
 * opens the database, sets up the tables and begins the transaction; the Insert methods then
 * prepare, bind and run one statement a row. Commit ends the transaction, and Close, which the
 * destructor also calls, rolls back whatever is still pending before it closes the connection.
 */
#include "journal/sqlite/snapshot_writer.h"

#include <utility>

#include "base/status.h"
#include "journal/sqlite/statements.h"
#include "journal/tags.h"

namespace jot::journal {

absl::StatusOr<SqliteSnapshotWriter> SqliteSnapshotWriter::Create(const std::string& path) {
  JOT_ASSIGN_OR_RETURN(Database opened, Database::Open(SqliteFileName(path)));
  SqliteSnapshotWriter writer(std::make_unique<Database>(std::move(opened)));
  // Runs before BEGIN, so the empty tables are committed by themselves and stay in the file even
  // when the rows are rolled back.
  JOT_RETURN_IF_ERROR(writer.db_->Exec(kSqliteSchema));
  JOT_ASSIGN_OR_RETURN(TransactionGuard transaction,
                       BeginTransaction(*writer.db_, kSqliteBeginWrite));
  writer.transaction_.emplace(std::move(transaction));
  return writer;
}

SqliteSnapshotWriter::~SqliteSnapshotWriter() { (void)Close(); }

absl::Status SqliteSnapshotWriter::InsertEntry(const Entry& entry) {
  JOT_ASSIGN_OR_RETURN(Statement insert, db_->Prepare(kSqliteInsertEntry));
  const std::string tags = TagListText(entry.tags);
  // NULL keeps keyless entries out of the unique index entries_event. Stored as '', a second one
  // in the same project would conflict and be dropped.
  const Param event_key =
      entry.event_key.empty() ? Param(nullptr) : Param(std::string_view(entry.event_key));
  JOT_RETURN_IF_ERROR(
      insert.BindAll({entry.id, entry.occurred_at, entry.timezone, entry.project, entry.kind,
                      entry.summary, entry.details, entry.source_ref, event_key, tags}));
  return insert.Run();
}

absl::Status SqliteSnapshotWriter::InsertTodo(const Todo& todo) {
  JOT_ASSIGN_OR_RETURN(Statement insert, db_->Prepare(kSqliteCopyTodo));
  const std::string tags = TagListText(todo.tags);
  const Param completed_at =
      todo.completed_at ? Param(std::string_view(*todo.completed_at)) : Param(nullptr);
  JOT_RETURN_IF_ERROR(insert.BindAll(
      {todo.id, todo.title, todo.details, todo.project, tags, todo.created_at, completed_at}));
  return insert.Run();
}

absl::Status SqliteSnapshotWriter::InsertRecap(const RecapRow& recap) {
  JOT_ASSIGN_OR_RETURN(Statement insert, db_->Prepare(kSqliteInsertRecap));
  // SQLite numbers parameters from 1, so column 0 goes to parameter 1 and column 8 to parameter 9.
  for (size_t column = 0; column < recap.size(); ++column) {
    JOT_RETURN_IF_ERROR(insert.BindText(static_cast<int>(column) + 1, recap[column]));
  }
  return insert.Run();
}

absl::Status SqliteSnapshotWriter::InsertSetting(std::string_view name, std::string_view value) {
  JOT_RETURN_IF_ERROR(db_->Exec(kSqliteCreateSettings));
  JOT_ASSIGN_OR_RETURN(Statement insert, db_->Prepare(kSqliteWriteSetting));
  JOT_RETURN_IF_ERROR(insert.BindAll({name, value}));
  return insert.Run();
}

absl::Status SqliteSnapshotWriter::InsertToken(const TokenRow& token) {
  JOT_RETURN_IF_ERROR(db_->Exec(kSqliteCreateTokens));
  JOT_ASSIGN_OR_RETURN(Statement insert, db_->Prepare(kSqliteInsertToken));
  JOT_RETURN_IF_ERROR(insert.BindAll({token.name, token.lookup, token.digest, token.scope,
                                      token.project, token.created_at, token.last_used_at}));
  return insert.Run();
}

absl::Status SqliteSnapshotWriter::Commit() {
  absl::Status status = transaction_->Commit();
  // Dropped even when the commit fails. Commit can be called only once, since transaction_ is
  // empty afterwards.
  transaction_.reset();
  return status;
}

absl::Status SqliteSnapshotWriter::Close() {
  transaction_.reset();
  // A moved-from writer has a null db_, and its destructor still comes through here.
  if (db_ == nullptr) return absl::OkStatus();
  return db_->Close();
}

}  // namespace jot::journal
