// The server backend: a journal in a PostgreSQL database, reached with
// libpq through a connection URI. One connection per store, autocommit
// between operations, so an idle store holds no lock and no transaction.
#ifndef JOTLINE_JOURNAL_PG_STORE_H_
#define JOTLINE_JOURNAL_PG_STORE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/pg/connection.h"
#include "journal/store.h"

namespace jot::journal {

class PgStore final : public Store {
 public:
  // Connects (giving up after connect_timeout, 10 s unless the URI or
  // PGCONNECT_TIMEOUT sets it), sets the lock wait (kLockWaitMs) for the session,
  // refuses a database whose encoding is not UTF8, and creates the tables
  // and indexes the current schema lacks; a journal it creates gets the
  // search index too when the server allows. Every failure names the
  // journal by PgUriNames::name, never by the URI's text; a URI libpq
  // cannot parse is refused before anything is sent.
  static absl::StatusOr<std::unique_ptr<PgStore>> Open(std::string_view uri);

  ~PgStore() override;

  absl::Status Close() override;
  // Reads the journal in one read-only repeatable-read transaction into a
  // new SQLite file with the ordinary schema (see Store::Backup).
  absl::Status Backup(std::string_view destination) override;

  absl::StatusOr<bool> InsertEntry(const Entry& entry) override;
  absl::StatusOr<bool> FindEntry(std::string_view id, Entry* entry) override;
  absl::StatusOr<bool> FindEntryByEventKey(std::string_view project, std::string_view event_key,
                                           Entry* entry) override;
  absl::Status ReadEntries(const EntryQueryPlan& plan, std::vector<Entry>* page) override;
  absl::StatusOr<SearchIndexBuild> BuildSearchIndex(
      const std::function<void(int64_t done, int64_t total)>& progress) override;
  absl::StatusOr<SearchIndexBuild> RebuildSearchIndex(
      const std::function<void(int64_t done, int64_t total)>& progress) override;
  absl::StatusOr<bool> InsertTodo(const Todo& todo, OnConflict on_conflict) override;
  absl::StatusOr<bool> FindTodo(std::string_view id, Todo* todo) override;
  absl::StatusOr<bool> UpdateTodo(std::string_view id, const TodoChanges& changes) override;
  absl::StatusOr<bool> SetTodoCompletion(std::string_view id,
                                         const std::optional<std::string>& completed_at) override;
  absl::Status ReadTodos(const TodoQueryPlan& plan, std::vector<Todo>* todos) override;
  absl::Status InTransaction(const std::function<absl::Status()>& work) override;

 private:
  PgStore(PgConnection connection, std::string name, bool search_index);

  // BuildSearchIndex, or with `rebuild` RebuildSearchIndex.
  absl::StatusOr<SearchIndexBuild> MakeSearchIndex(
      bool rebuild, const std::function<void(int64_t done, int64_t total)>& progress);
  // One round of MakeSearchIndex; fails with the bare cause.
  absl::StatusOr<SearchIndexBuild> MakeSearchIndexOnce(
      bool rebuild, const std::function<void(int64_t done, int64_t total)>& progress);

  // Begins a transaction with `begin` and marks the store as inside one;
  // the caller clears the mark once the guard is gone.
  absl::StatusOr<TransactionGuard> Begin(std::string_view begin);

  // Runs a statement; a lost connection or a lock wait that ran out comes
  // back as its own message.
  absl::StatusOr<PgResult> Exec(std::string_view sql, const std::vector<PgParam>& params);

  // `failure` itself, or, when it came from a table or column that is not
  // there and the catalog shows the journal's tables altered, that reason
  // as opening would have given it.
  absl::Status ExplainFailure(const absl::Status& failure);

  PgConnection connection_;
  std::string name_;  // PgUriNames::name
  bool in_transaction_ = false;
  // Whether the journal has its search index, as found at open or built.
  bool search_index_ = false;
};

// The ServerOpener of a program that carries this backend.
absl::StatusOr<std::unique_ptr<Store>> OpenPgStore(std::string_view uri);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_PG_STORE_H_
