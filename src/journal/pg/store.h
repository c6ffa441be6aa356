// The server backend: a journal in a PostgreSQL database, reached with
// libpq through a connection URI. One connection per store, autocommit
// between operations, so an idle store holds no lock and no transaction.
// Nothing is kept in the session: the lock wait is set in each
// transaction, so a transaction pooler may give each statement another
// server connection. Every statement is bounded by the answer timeout (30 s,
// or JOTLINE_SERVER_TIMEOUT seconds). A failure caused by a lost
// connection has the code kUnavailable, and so has every call after it: a
// store whose connection is gone must be opened afresh. A write that the
// server committed only after the answer timeout cancelled its wait for a
// synchronous standby fails (not kUnavailable: the connection is sound) as
// one that may have been stored.
#ifndef JOTLINE_JOURNAL_PG_STORE_H_
#define JOTLINE_JOURNAL_PG_STORE_H_

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/pg/connection.h"
#include "journal/settings_look.h"
#include "journal/store.h"

namespace jot::journal {

class PgStore final : public Store {
 public:
  // Connects (giving up on each host after connect_timeout, 10 s unless
  // the URI or PGCONNECT_TIMEOUT sets it), refuses a database whose
  // encoding is not UTF8, and creates the tables and indexes the current
  // schema lacks; a journal it creates gets the search index too when the
  // server allows. On a read-only server a journal without its tables
  // opens as an empty one: reads find nothing, writes are refused. Every failure names the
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
  std::string_view Backend() const override { return "postgresql"; }
  std::string DisplayName() const override { return name_; }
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
  // A journal without the settings table (PgSettingsTable) reads every
  // setting as absent, at no cost: the open's presence query tells, and a
  // store kept open asks again as SettingsLook says, so that it sees a
  // table another client made. A write
  // makes the table when it is missing, in the write's transaction, and is
  // refused by a read-only server as every write is.
  absl::StatusOr<std::optional<std::string>> ReadSetting(std::string_view name) override;
  absl::Status WriteSetting(std::string_view name, std::string_view value) override;
  // The tokens table is found by the open's presence query, as the settings
  // table is; until it is seen, every read asks again (one cheap look), so
  // a server sees the first token another client adds at once.
  absl::StatusOr<bool> InsertToken(const TokenRow& token) override;
  absl::StatusOr<std::optional<TokenRow>> FindToken(std::string_view lookup) override;
  absl::Status ReadTokens(std::vector<TokenRow>* tokens) override;
  absl::StatusOr<bool> DeleteToken(std::string_view name) override;
  absl::Status MarkTokenUsed(std::string_view name, std::string_view used_at) override;
  absl::StatusOr<bool> FindRecap(std::string_view date, std::string_view timezone,
                                 std::string_view language, Recap* recap) override;
  absl::StatusOr<bool> FindLatestRecap(std::string_view date, std::string_view timezone,
                                       Recap* recap) override;
  absl::Status ReadRecaps(const RecapQueryPlan& plan, std::vector<Recap>* recaps) override;
  absl::StatusOr<bool> InsertRecap(const Recap& recap, OnConflict on_conflict) override;
  absl::StatusOr<bool> UpdateRecap(const Recap& recap) override;
  // SERIALIZABLE: of two transactions that read and then write the same
  // rows, the server aborts one, which is then run again from the start
  // (a few times at most).
  absl::Status InWriteTransaction(const std::function<absl::Status()>& work) override;
  absl::Status FindEntryTimes(const std::vector<std::string>& ids,
                              std::vector<std::pair<std::string, std::string>>* found) override;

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

  // What a statement writes, for the message of a connection lost after
  // it was sent.
  enum class Write { kNone, kAdd, kTodoChange, kRecap };

  // Runs a statement, alone in its own transaction with the lock wait
  // unless a transaction is open; fails as Failure says.
  absl::StatusOr<PgResult> Exec(std::string_view sql, const std::vector<PgParam>& params,
                                Write write = Write::kNone);

  // The message of a statement's failure: a lost connection, a lock wait
  // that ran out, a statement without an answer and a read-only server
  // each get their own, naming the journal.
  absl::Status Failure(const absl::Status& failure, Write write);

  // The refusal of a write by a read-only server.
  absl::Status ReadOnly() const;

  // Asks whether the settings table is there, into settings_.
  absl::Status LookForSettings();
  // Asks whether the tokens table is there, into tokens_.
  absl::Status LookForTokens();

  // Whether `table` is one a read-only server lacks.
  bool Absent(std::string_view table) const { return absent_.contains(table); }

  // `failure` itself, or, when it came from a table or column that is not
  // there and the catalog shows the journal's tables altered, that reason
  // as opening would have given it.
  absl::Status ExplainFailure(const absl::Status& failure);

  PgConnection connection_;
  std::string name_;  // PgUriNames::name
  bool in_transaction_ = false;
  // Whether the journal has its search index, as found at open or built.
  bool search_index_ = false;
  // The journal's tables a read-only server lacked at open.
  std::set<std::string, std::less<>> absent_;
  // Whether the settings table is there, as last asked or made.
  SettingsLook settings_;
  // Whether the tokens table is there, as last asked or made.
  bool tokens_ = false;
};

// The ServerOpener of a program that carries this backend.
absl::StatusOr<std::unique_ptr<Store>> OpenPgStore(std::string_view uri);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_PG_STORE_H_
