// The journal's storage, whatever engine holds it: the record operations
// every backend offers (journal/open.h chooses and opens a backend). What the records mean
// (normalisation, retries, the paging rule, the messages) lives above this
// interface; a backend only knows how its engine is asked.
#ifndef JOTLINE_JOURNAL_STORE_H_
#define JOTLINE_JOURNAL_STORE_H_

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/records.h"

namespace jot::journal {

// How long any write waits for another writer's lock before it fails, on
// every backend.
inline constexpr int kLockWaitMs = 5000;

// The columns a todo update may set, in the order of their placeholders
// (the todo's ID comes after them).
inline constexpr std::array<std::pair<std::optional<std::string> TodoChanges::*, const char*>, 4>
    kTodoChangeColumns = {{{&TodoChanges::title, "title"},
                           {&TodoChanges::details, "details"},
                           {&TodoChanges::project, "project"},
                           {&TodoChanges::tags, "tags"}}};

// One stored access token, as a backend holds it: the scope as its text,
// an unbound token's project and a never-used token's last_used_at empty.
struct TokenRow {
  std::string name;
  std::string lookup;
  std::string digest;
  std::string scope;
  std::string project;
  std::string created_at;
  std::string last_used_at;
};

// One column of a backend's select list: its index in the row (an enum of
// the backend's statements file) and the expression selected there.
template <typename Column>
struct SelectColumn {
  Column column;
  const char* expression;
};

// Whether each column of the list sits at its own index, so that a select
// list written from it and a scanner reading by its indices agree.
template <typename Column, size_t N>
constexpr bool InColumnOrder(const std::array<SelectColumn<Column>, N>& columns) {
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(columns[i].column) != i) return false;
  }
  return true;
}

// The expressions of the list in order, joined by `separator`.
template <typename Column, size_t N>
std::string SelectList(const std::array<SelectColumn<Column>, N>& columns,
                       std::string_view separator) {
  std::string list;
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) list.append(separator);
    list.append(columns[i].expression);
  }
  return list;
}

// One transaction on one connection: begun by Begin, ended by Commit, and
// rolled back by the destructor on every other way out (an early return, a
// failed Commit). `Run` sends one statement to the connection and must stay
// callable for the guard's life. A rollback's own failure is never
// reported: the error that ended the work is the one that counts.
class TransactionGuard {
 public:
  using Run = std::function<absl::Status(std::string_view sql)>;

  // Sends `begin` ("BEGIN", "BEGIN IMMEDIATE", ...); fails with its error,
  // and then no transaction is open.
  static absl::StatusOr<TransactionGuard> Begin(Run run, std::string_view begin) {
    if (absl::Status status = run(begin); !status.ok()) return status;
    return TransactionGuard(std::move(run));
  }

  TransactionGuard(TransactionGuard&& other) noexcept
      : run_(std::move(other.run_)), open_(std::exchange(other.open_, false)) {}
  TransactionGuard& operator=(TransactionGuard&&) = delete;
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;
  ~TransactionGuard() {
    if (open_) (void)run_("ROLLBACK");
  }

  // Sends COMMIT. On failure the transaction counts as still open, so the
  // destructor rolls it back, and the commit's error is the result.
  absl::Status Commit() {
    absl::Status status = run_("COMMIT");
    if (status.ok()) open_ = false;
    return status;
  }

 private:
  explicit TransactionGuard(Run run) : run_(std::move(run)), open_(true) {}

  Run run_;
  bool open_;
};

// What an insert does when the row's key is stored already.
enum class OnConflict { kFail, kSkip };

// One open journal. Not thread-safe; operations run one after another. No
// operation holds a transaction or lock once it has returned.
//
// Failures carry the message the command line prints. On a server journal,
// one caused by a lost connection (the connection broke, the server closed
// it, a connect to a server that is down) has the code
// absl::StatusCode::kUnavailable, every other failure another code, and
// after a lost connection every later call on the store fails at once with
// kUnavailable: the store must be opened afresh. (A local file's store
// gives kUnavailable for SQLite's busy and I/O failures.)
class Store {
 public:
  virtual ~Store() = default;

  // Ends the connection. Safe to call twice; the destructor calls it.
  virtual absl::Status Close() = 0;

  // Whether the journal's location still names what this store opened: for
  // a local file, the file of the same device and inode (kReplaced when
  // another file was renamed over it, kRemoved when nothing is there). A
  // process that keeps a store across many operations asks before each;
  // a replaced journal must then be closed and opened afresh, never written
  // through this store. One stat; a server journal is always kSame. Still
  // answers after Close.
  enum class Location { kSame, kReplaced, kRemoved };
  virtual Location CheckLocation() const { return Location::kSame; }

  // Writes a snapshot of the whole journal as a new local journal file at
  // `destination`, which must not exist (else "backup destination must not
  // exist"); a relative path is taken from the working directory, parent
  // directories are not created, a dangling symbolic link counts as
  // existing, and a failed or killed backup leaves nothing there.
  virtual absl::Status Backup(std::string_view destination) = 0;

  // Inserts the entry, unless an entry with its ID or with its project and
  // (non-empty) event key is stored: then nothing changes and the result is
  // false. An empty event key is stored as NULL and never conflicts.
  virtual absl::StatusOr<bool> InsertEntry(const Entry& entry) = 0;

  // Reads the entry with exactly this ID, or the one stored under this
  // project and event key, into `entry`; false when there is none.
  virtual absl::StatusOr<bool> FindEntry(std::string_view id, Entry* entry) = 0;
  virtual absl::StatusOr<bool> FindEntryByEventKey(std::string_view project,
                                                   std::string_view event_key, Entry* entry) = 0;

  // Reads the page `plan` describes into `page`, reusing the storage of the
  // entries it holds; on failure `page` holds something unspecified. A
  // search may use the journal's search index to find candidates, never to
  // decide: the rows and their order are those of a scan with the plan's
  // conditions, with or without the index.
  virtual absl::Status ReadEntries(const EntryQueryPlan& plan, std::vector<Entry>* page) = 0;

  // Builds the search index when the journal lacks it, in one transaction:
  // a build that fails or is killed leaves the journal as it was, and
  // writers wait for it (as for any transaction). `progress` is called
  // from time to time with the entries indexed so far and their total.
  // An index that is there but cannot be trusted is left as it is and
  // reported kDamaged (its journal's searches scan). Fails with a message
  // saying why when the engine offers no such index.
  virtual absl::StatusOr<SearchIndexBuild> BuildSearchIndex(
      const std::function<void(int64_t done, int64_t total)>& progress) = 0;

  // The same, but whatever the journal holds of the index (sound, damaged
  // or nothing) is dropped first, in the same transaction, and the index
  // made anew from the entries: the outcome is kBuilt.
  virtual absl::StatusOr<SearchIndexBuild> RebuildSearchIndex(
      const std::function<void(int64_t done, int64_t total)>& progress) = 0;

  // Whether searches may use the search index (they may by default). With
  // false every search scans, which shows what the index must agree with.
  void UseSearchIndex(bool use) { use_search_index_ = use; }

  // Inserts the todo. With kSkip a todo whose ID is stored already is left
  // as it is and the result is false; with kFail that is the engine's error.
  virtual absl::StatusOr<bool> InsertTodo(const Todo& todo, OnConflict on_conflict) = 0;

  // Reads the todo with exactly this ID; false when there is none.
  virtual absl::StatusOr<bool> FindTodo(std::string_view id, Todo* todo) = 0;

  // Sets the present columns of the todo in one statement; false when no
  // todo has this ID. REQUIRES: at least one change.
  virtual absl::StatusOr<bool> UpdateTodo(std::string_view id, const TodoChanges& changes) = 0;

  // Marks the todo done at `completed_at` (keeping an earlier completion
  // time) or, with nullopt, open; false when no todo has this ID.
  virtual absl::StatusOr<bool> SetTodoCompletion(
      std::string_view id, const std::optional<std::string>& completed_at) = 0;

  // Reads the page `plan` describes.
  virtual absl::Status ReadTodos(const TodoQueryPlan& plan, std::vector<Todo>* todos) = 0;

  // Recaps. A journal kept by an engine without them finds none and
  // refuses to store one.
  //
  // Reads the recap of exactly this date, zone and language into `recap`;
  // false when there is none.
  virtual absl::StatusOr<bool> FindRecap(std::string_view date, std::string_view timezone,
                                         std::string_view language, Recap* recap) {
    (void)date, (void)timezone, (void)language, (void)recap;
    return false;
  }

  // The same for the most recently updated recap of that date and zone, in
  // any language (on equal updated_at the greatest id).
  virtual absl::StatusOr<bool> FindLatestRecap(std::string_view date, std::string_view timezone,
                                               Recap* recap) {
    (void)date, (void)timezone, (void)recap;
    return false;
  }

  // Reads the page `plan` describes.
  virtual absl::Status ReadRecaps(const RecapQueryPlan& plan, std::vector<Recap>* recaps) {
    (void)plan;
    recaps->clear();
    return absl::OkStatus();
  }

  // Inserts the recap. With kSkip a recap whose ID is stored already is
  // left as it is and the result is false; with kFail that is the engine's
  // error. Nothing here keeps the one-per-key rule: that is the caller's,
  // inside InWriteTransaction.
  virtual absl::StatusOr<bool> InsertRecap(const Recap& recap, OnConflict on_conflict) {
    (void)recap, (void)on_conflict;
    return absl::UnimplementedError("this journal keeps no recaps");
  }

  // Sets the model, markdown, sources and updated_at of the recap with
  // `recap.id` from `recap`, in one statement; false when no recap has it.
  virtual absl::StatusOr<bool> UpdateRecap(const Recap& recap) {
    (void)recap;
    return absl::UnimplementedError("this journal keeps no recaps");
  }

  // Runs `work` in one transaction that no other write transaction can
  // interleave with: what `work` reads stays as read until it commits, so
  // a look-up by key followed by an insert cannot make two rows of one
  // key. Committed when `work` returns OK, rolled back otherwise. `work`
  // may be run more than once (a server retries a transaction it had to
  // abort for a conflicting one), so it must start afresh each time.
  virtual absl::Status InWriteTransaction(const std::function<absl::Status()>& work) {
    return InTransaction(work);
  }

  // The occurred_at of each stored entry whose ID `ids` lists, in one
  // statement, as (id, occurred_at) pairs in no particular order; an ID
  // with no entry has no pair.
  virtual absl::Status FindEntryTimes(const std::vector<std::string>& ids,
                                      std::vector<std::pair<std::string, std::string>>* found) {
    (void)ids;
    found->clear();
    return absl::OkStatus();
  }

  // Runs `work` in one transaction: committed when it returns OK, rolled
  // back otherwise. Used to write many rows at the cost of one commit.
  virtual absl::Status InTransaction(const std::function<absl::Status()>& work) = 0;

  // The journal-wide setting `name`, or nullopt when it was never set (a
  // journal that has never kept a setting has nowhere to hold one).
  virtual absl::StatusOr<std::optional<std::string>> ReadSetting(std::string_view name) {
    (void)name;
    return std::nullopt;
  }

  // Stores the setting, replacing any earlier value, in one statement.
  virtual absl::Status WriteSetting(std::string_view name, std::string_view value) {
    (void)name;
    (void)value;
    return absl::UnimplementedError("this journal keeps no settings");
  }

  // The access tokens of `jotline serve` (journal/token.h says what they
  // mean). The table is made by the first insert, in that insert's
  // transaction, so a journal that never has a token keeps its schema; a
  // journal without it reads no tokens. A store kept open looks for the
  // table again on every read while it has not seen it, so that a server
  // finds the first token another process adds at once.
  //
  // Inserts the row in one statement; false when its name is taken.
  virtual absl::StatusOr<bool> InsertToken(const TokenRow& token) {
    (void)token;
    return absl::UnimplementedError("this journal keeps no tokens");
  }
  // The token whose lookup is `lookup`, or nullopt.
  virtual absl::StatusOr<std::optional<TokenRow>> FindToken(std::string_view lookup) {
    (void)lookup;
    return std::nullopt;
  }
  // Every token, by name (byte order).
  virtual absl::Status ReadTokens(std::vector<TokenRow>* tokens) {
    tokens->clear();
    return absl::OkStatus();
  }
  // Deletes the token named `name`; false when there is none.
  virtual absl::StatusOr<bool> DeleteToken(std::string_view name) {
    (void)name;
    return false;
  }
  // Sets the last_used_at of the token named `name` (a missing one is no
  // error: it was revoked meanwhile).
  virtual absl::Status MarkTokenUsed(std::string_view name, std::string_view used_at) {
    (void)name;
    (void)used_at;
    return absl::OkStatus();
  }

  // The local files that make up the journal, while it is open: nothing a
  // command may write over. Empty for a journal that is not a local file.
  virtual std::vector<std::string> Files() const { return {}; }

  // Which engine holds the journal, as a caller is told: "sqlite" or
  // "postgresql".
  virtual std::string_view Backend() const = 0;

  // The journal as a person may be shown it: a local file's path as it was
  // opened, a server journal's name without its password or any other
  // setting's value.
  virtual std::string DisplayName() const = 0;

 protected:
  bool search_index_allowed() const { return use_search_index_; }

 private:
  bool use_search_index_ = true;
};

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_STORE_H_
