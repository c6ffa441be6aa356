// The local-file backend: a journal in one SQLite database file, opened with
// the connection settings and schema every run needs, through exactly one
// connection.
#ifndef JOTLINE_JOURNAL_SQLITE_STORE_H_
#define JOTLINE_JOURNAL_SQLITE_STORE_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/settings_look.h"
#include "journal/sqlite/connection.h"
#include "journal/sqlite/statements.h"
#include "journal/store.h"

namespace jot::journal {

class SqliteStore final : public Store {
 public:
  // Makes `path` absolute (lexically, against the working directory),
  // creates missing parent directories with mode 0700, opens or creates the
  // file, sets the busy timeout and WAL mode and runs the schema script.
  // Errors from SQLite come back with SQLite's own message, unwrapped.
  // An existing file this process may not write is opened for reading
  // only instead (see OpenReadOnly): every read works, and a write fails
  // with SQLite's "attempt to write a readonly database".
  static absl::StatusOr<std::unique_ptr<SqliteStore>> Open(std::string_view path);

  // Opens the existing journal file at `path` for reading without changing
  // it or its directory in any way: no mode switch, no schema, no search
  // index, no side file left (see Database::OpenForReading). A missing
  // file fails with the open error, nothing is created.
  static absl::StatusOr<std::unique_ptr<SqliteStore>> OpenReadOnly(std::string_view path);

  ~SqliteStore() override;  // closes the connection if Close was not called

  // Closes the connection; SQLite checkpoints the log and removes the side
  // files when this was the last connection. When the file was renamed over
  // or removed, the log left at the path's "-wal" name is emptied instead.
  // Safe to call twice.
  absl::Status Close() override;

  // Compares the device and inode at Path() with those of the file opened;
  // a failing look other than "no such file" counts as replaced.
  Location CheckLocation() const override;

  // VACUUM INTO a temporary file, linked into place (see Store::Backup).
  // Other failures are SQLite's errors. REQUIRES: Close has not been called.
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
  // A journal whose file has no settings table reads every setting as
  // absent, at no cost when the open's look at the schema found none; a
  // store kept open looks again as SettingsLook says, so that it sees a
  // table another process made. A write makes the table when it is
  // missing, in the write's transaction; a table of another shape fails
  // with SQLite's own error.
  absl::StatusOr<std::optional<std::string>> ReadSetting(std::string_view name) override;
  absl::Status WriteSetting(std::string_view name, std::string_view value) override;
  // The tokens table is found by the open's look at the schema, as the
  // settings table is; a table of another shape fails with SQLite's own
  // error. A file that cannot be written (a read-only open) reads its
  // tokens and refuses to change them.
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
  absl::Status FindEntryTimes(const std::vector<std::string>& ids,
                              std::vector<std::pair<std::string, std::string>>* found) override;

  // The absolute path of the database file.
  const std::string& Path() const { return path_; }

  // The single connection, for tests and for what reads the file directly.
  Database& db() { return *db_; }

  // Path() and the side files SQLite keeps beside it ("-wal", "-shm",
  // "-journal"), whether they exist now or not.
  std::vector<std::string> Files() const override;
  std::string_view Backend() const override { return "sqlite"; }
  std::string DisplayName() const override { return path_; }

 private:
  SqliteStore(std::unique_ptr<Database> db, std::string path);

  // The statement of a page read: through the search index's candidates
  // when there is an index, the search can use it and it proposes few
  // enough rows, else the scan.
  absl::StatusOr<EntryQuery> EntryPageQuery(const EntryQueryPlan& plan);

  // BuildSearchIndex, or with `rebuild` RebuildSearchIndex.
  absl::StatusOr<SearchIndexBuild> MakeSearchIndex(
      bool rebuild, const std::function<void(int64_t done, int64_t total)>& progress);

  std::unique_ptr<Database> db_;
  std::string path_;
  // The file opened, as the path named it just after the open.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // Whether searches may ask the file's index: it is there and sound.
  bool has_search_index_ = false;
  // Whether the file has a settings table, as the last look found it or a
  // write made it.
  SettingsLook settings_;
  // Whether the file has a tokens table, as last looked or made; a table
  // once seen is never looked for again.
  bool tokens_found_ = false;

  // Looks for the tokens table unless it was seen.
  absl::StatusOr<bool> TokensFound();
};

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_SQLITE_STORE_H_
