#include "journal/sqlite/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "base/fs.h"
#include "base/status.h"
#include "journal/snapshot_file.h"
#include "journal/sqlite/search.h"
#include "journal/sqlite/statements.h"
#include "journal/tags.h"

namespace jot::journal {
namespace {

// Switching a new file to write-ahead logging needs an exclusive lock, and
// SQLite answers busy at once instead of calling the busy handler when
// another process holds any lock on the file (several agents opening a fresh
// database together). Such a statement is retried for as long as the busy
// timeout would have waited.
absl::Status ExecWaitingForLocks(Database& db, const std::string& sql) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    absl::Status status = db.Exec(sql);
    if (status.ok() || !IsBusy(status) || std::chrono::steady_clock::now() >= deadline) {
      return status;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// Candidates the search index may propose before a search scans instead.
// Each costs a row lookup and a place in the sort (~6 µs on a 1M journal),
// and counting them costs ~1 µs each, while a scan in listing order stops
// after the page's matches: for a word in one entry of a hundred the scan
// wins past a few thousand candidates. Measured on the bench journals: a
// word in 72 of 1M entries 5 ms with the index against 1.6 s scanning; the
// suite's common word (8,436 of 1M) 54 ms through the candidates against
// 28 ms scanning.
constexpr int64_t kMaxSearchCandidates = 1000;

// The candidates as a JSON array, the statement's first parameter.
std::string JsonArray(const std::vector<int64_t>& rowids) {
  std::string json = "[";
  for (size_t i = 0; i < rowids.size(); ++i) {
    if (i > 0) json += ',';
    json += std::to_string(rowids[i]);
  }
  json += ']';
  return json;
}

// Removes the triggers a dropped or replaced index left behind, which make
// every add fail or feed a table that is not the index. It writes, so it
// waits for the lock as any writer does; a journal that cannot be written
// keeps them (its reads never touch them).
void DropOrphanedTriggers(Database& db) {
  absl::StatusOr<TransactionGuard> transaction = BeginTransaction(db, kSqliteBeginWrite);
  if (!transaction.ok()) return;
  if (DropOrphanedSearchTriggers(db).ok()) (void)transaction->Commit();
}

// Whether searches may ask the file's index: only a sound one, which a
// small journal that lacks it gets here, as opening creates missing
// tables. A damaged index is left as it is (searches scan until `jotline
// index --rebuild`). Never fails the open: a journal that cannot be
// written (read-only, or another writer holding the lock right now) keeps
// scanning and is tried again at the next open. No lock wait for the
// build: an unrelated command must not wait for it. The same look tells
// `settings_found` and `tokens_found` whether those tables are there; they
// are left unknown when no look was made.
bool EnsureSearchIndex(Database& db, std::optional<bool>* settings_found,
                       std::optional<bool>* tokens_found) {
  if (!SqliteOffersSearchIndex()) return false;
  absl::StatusOr<SearchIndexCheck> check = CheckSearchIndex(db);
  if (!check.ok()) return false;
  *settings_found = check->settings_found;
  *tokens_found = check->tokens_found;
  if (check->orphaned_triggers) {
    DropOrphanedTriggers(db);
    check = CheckSearchIndex(db);
    if (!check.ok() || check->orphaned_triggers) return false;
  }
  if (check->health != SearchIndexHealth::kAbsent) {
    return check->health == SearchIndexHealth::kSound;
  }
  absl::StatusOr<int64_t> entries = CountEntries(db, kSearchIndexBuiltOnOpen + 1);
  if (!entries.ok() || *entries > kSearchIndexBuiltOnOpen) return false;
  if (!db.Exec(kSqliteNoLockWait).ok()) return false;
  bool sound = false;
  if (absl::StatusOr<TransactionGuard> transaction = BeginTransaction(db, kSqliteBeginWrite);
      transaction.ok()) {
    // Another process may have built it since the look above.
    absl::StatusOr<SearchIndexCheck> again = CheckSearchIndex(db);
    absl::Status status = again.status();
    if (status.ok() && again->health == SearchIndexHealth::kAbsent && !again->orphaned_triggers) {
      entries = CountEntries(db, kSearchIndexBuiltOnOpen + 1);
      status = entries.ok() ? CreateSearchIndex(db, *entries, {}) : entries.status();
    }
    if (status.ok()) status = transaction->Commit();
    sound =
        status.ok() && again->health != SearchIndexHealth::kDamaged && !again->orphaned_triggers;
  }
  (void)db.Exec(SqliteLockWait());
  return sound;
}

// The bind value of an event key: an absent key is NULL, which the unique
// index on (project, event_key) leaves out, so keyless entries never
// deduplicate.
Param EventKeyParam(const std::string& event_key) {
  return event_key.empty() ? Param(nullptr) : Param(std::string_view(event_key));
}

// Steps a single-row query: true with the row ready, false when none.
absl::StatusOr<bool> StepFound(Statement& statement) {
  const absl::Status found = statement.StepOne();
  if (IsNoRows(found)) return false;
  JOT_RETURN_IF_ERROR(found);
  return true;
}

absl::Status BindValues(Statement& statement, const std::vector<SqliteQuery::Value>& values) {
  int index = 1;
  for (const SqliteQuery::Value& value : values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      JOT_RETURN_IF_ERROR(statement.BindText(index, *text));
    } else {
      JOT_RETURN_IF_ERROR(statement.BindInt64(index, std::get<int64_t>(value)));
    }
    ++index;
  }
  return absl::OkStatus();
}

// Whether this process may change the file and make side files beside it,
// by the effective IDs, as SQLite will try.
bool MayWrite(const std::string& file, const std::string& directory) {
  return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 &&
         ::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string ParentDirectory(const std::string& absolute) {
  const size_t slash = absolute.rfind('/');
  return slash == 0 ? "/" : absolute.substr(0, slash);
}

}  // namespace

SqliteStore::SqliteStore(std::unique_ptr<Database> db, std::string path)
    : db_(std::move(db)), path_(std::move(path)) {
  // The open has run statements, so the file exists. SQLite does not show
  // its handle's inode; a file renamed over this one during the open itself
  // (a few statements) would go unnoticed.
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

Store::Location SqliteStore::CheckLocation() const {
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    return errno == ENOENT ? Location::kRemoved : Location::kReplaced;
  }
  return st.st_dev == device_ && st.st_ino == inode_ ? Location::kSame : Location::kReplaced;
}

SqliteStore::~SqliteStore() {
  // The caller ignores a failed close on its error paths as well; the
  // destructor of the connection still releases it.
  (void)Close();
}

absl::StatusOr<std::unique_ptr<SqliteStore>> SqliteStore::Open(std::string_view path) {
  JOT_ASSIGN_OR_RETURN(std::string absolute, base::AbsolutePath(path));
  const std::string parent = ParentDirectory(absolute);
  // Only the file itself decides (its mode, owner, or a read-only mount):
  // a writable file in a directory that is not writable opens as before,
  // and fails or not as SQLite decides.
  if (::access(absolute.c_str(), F_OK) == 0 &&
      ::faccessat(AT_FDCWD, absolute.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EROFS)) {
    return OpenReadOnly(absolute);
  }
  JOT_RETURN_IF_ERROR(base::MakeDirs(parent, 0700));

  JOT_ASSIGN_OR_RETURN(Database db, Database::Open(absolute));
  for (const std::string& sql :
       {SqliteLockWait(), std::string(kSqliteWalMode), std::string(kSqliteSchema)}) {
    absl::Status status = ExecWaitingForLocks(db, sql);
    if (!status.ok()) {
      (void)db.Close();
      return status;
    }
  }
  std::optional<bool> settings_found;
  std::optional<bool> tokens_found;
  const bool has_search_index = EnsureSearchIndex(db, &settings_found, &tokens_found);
  auto store = std::unique_ptr<SqliteStore>(
      new SqliteStore(std::make_unique<Database>(std::move(db)), std::move(absolute)));
  store->has_search_index_ = has_search_index;
  if (settings_found.has_value()) store->settings_.Saw(*settings_found);
  store->tokens_found_ = tokens_found.value_or(false);
  return store;
}

absl::StatusOr<std::unique_ptr<SqliteStore>> SqliteStore::OpenReadOnly(std::string_view path) {
  JOT_ASSIGN_OR_RETURN(std::string absolute, base::AbsolutePath(path));
  JOT_ASSIGN_OR_RETURN(Database db, Database::OpenForReading(
                                        absolute, MayWrite(absolute, ParentDirectory(absolute))));
  if (absl::Status status = db.Exec(SqliteLockWait()); !status.ok()) {
    (void)db.Close();
    return status;
  }
  return std::unique_ptr<SqliteStore>(
      new SqliteStore(std::make_unique<Database>(std::move(db)), std::move(absolute)));
}

absl::Status SqliteStore::Close() {
  if (db_ == nullptr) return absl::OkStatus();
  // SQLite neither checkpoints nor removes the log of a file that was
  // renamed over or removed: the "-wal" beside the path stays, and the next
  // open of whatever file is at the path would apply it to that file. The
  // log is emptied first, through this connection's own handle on it.
  if (CheckLocation() != Location::kSame) (void)db_->Exec(kSqliteEmptyLog);
  return db_->Close();
}

absl::Status SqliteStore::Backup(std::string_view destination) {
  return WriteSnapshotFile(destination, [&](const std::string& temp) {
    JOT_ASSIGN_OR_RETURN(Statement vacuum, db_->Prepare(kSqliteVacuumInto));
    JOT_RETURN_IF_ERROR(vacuum.BindText(1, SqliteFileName(temp)));
    return vacuum.Run();
  });
}

absl::StatusOr<bool> SqliteStore::InsertEntry(const Entry& entry) {
  {
    JOT_ASSIGN_OR_RETURN(Statement insert, db_->Prepare(kSqliteInsertEntry));
    const std::string tags = TagListText(entry.tags);
    JOT_RETURN_IF_ERROR(insert.BindAll({entry.id, entry.occurred_at, entry.timezone, entry.project,
                                        entry.kind, entry.summary, entry.details, entry.source_ref,
                                        EventKeyParam(entry.event_key), tags}));
    JOT_RETURN_IF_ERROR(insert.Run());
  }
  return db_->Changes() == 1;
}

absl::StatusOr<bool> SqliteStore::FindEntry(std::string_view id, Entry* entry) {
  JOT_ASSIGN_OR_RETURN(Statement select, db_->Prepare(SqliteSelectEntryById()));
  JOT_RETURN_IF_ERROR(select.BindText(1, id));
  JOT_ASSIGN_OR_RETURN(const bool found, StepFound(select));
  if (!found) return false;
  JOT_RETURN_IF_ERROR(ScanEntryInto(select, entry));
  return true;
}

absl::StatusOr<bool> SqliteStore::FindEntryByEventKey(std::string_view project,
                                                      std::string_view event_key, Entry* entry) {
  JOT_ASSIGN_OR_RETURN(Statement select, db_->Prepare(SqliteSelectEntryByEventKey()));
  JOT_RETURN_IF_ERROR(select.BindAll({project, event_key}));
  JOT_ASSIGN_OR_RETURN(const bool found, StepFound(select));
  if (!found) return false;
  JOT_RETURN_IF_ERROR(ScanEntryInto(select, entry));
  return true;
}

absl::StatusOr<EntryQuery> SqliteStore::EntryPageQuery(const EntryQueryPlan& plan) {
  if (plan.search.empty() || !has_search_index_ || !search_index_allowed()) {
    return SqliteEntryQuery(plan);
  }
  const std::vector<std::string> terms = SearchIndexTerms(plan.search);
  if (terms.empty()) return SqliteEntryQuery(plan);
  JOT_ASSIGN_OR_RETURN(const std::optional<std::vector<int64_t>> rowids,
                       SearchIndexCandidates(*db_, terms, kMaxSearchCandidates));
  if (!rowids.has_value()) return SqliteEntryQuery(plan);
  return SqliteCandidateEntryQuery(plan, JsonArray(*rowids));
}

absl::Status SqliteStore::ReadEntries(const EntryQueryPlan& plan, std::vector<Entry>* page) {
  JOT_ASSIGN_OR_RETURN(const EntryQuery query, EntryPageQuery(plan));
  size_t count = 0;
  if (query.can_match) {
    // The statement is finalized when it goes out of scope, on every path,
    // so the single connection is free for the next statement.
    JOT_ASSIGN_OR_RETURN(Statement statement, db_->Prepare(query.sql));
    JOT_RETURN_IF_ERROR(BindValues(statement, query.params));
    while (true) {
      JOT_ASSIGN_OR_RETURN(const bool has_row, statement.Step());
      if (!has_row) break;
      if (count == page->size()) page->emplace_back();
      JOT_RETURN_IF_ERROR(ScanEntryInto(statement, &(*page)[count]));
      ++count;
    }
  }
  page->resize(count);
  return absl::OkStatus();
}

absl::StatusOr<bool> SqliteStore::InsertTodo(const Todo& todo, OnConflict on_conflict) {
  const std::string tags = TagListText(todo.tags);
  if (on_conflict == OnConflict::kFail && !todo.completed_at.has_value()) {
    // A new todo: the statement every add runs.
    JOT_ASSIGN_OR_RETURN(Statement insert, db_->Prepare(kSqliteInsertTodo));
    JOT_RETURN_IF_ERROR(
        insert.BindAll({todo.id, todo.title, todo.details, todo.project, tags, todo.created_at}));
    JOT_RETURN_IF_ERROR(insert.Run());
    return db_->Changes() == 1;
  }
  JOT_ASSIGN_OR_RETURN(
      Statement insert,
      db_->Prepare(on_conflict == OnConflict::kSkip ? kSqliteCopyTodoIfAbsent : kSqliteCopyTodo));
  const Param completed_at =
      todo.completed_at ? Param(std::string_view(*todo.completed_at)) : Param(nullptr);
  JOT_RETURN_IF_ERROR(insert.BindAll(
      {todo.id, todo.title, todo.details, todo.project, tags, todo.created_at, completed_at}));
  JOT_RETURN_IF_ERROR(insert.Run());
  return db_->Changes() == 1;
}

absl::StatusOr<bool> SqliteStore::FindTodo(std::string_view id, Todo* todo) {
  JOT_ASSIGN_OR_RETURN(Statement select, db_->Prepare(SqliteSelectTodoById()));
  JOT_RETURN_IF_ERROR(select.BindAll({id}));
  JOT_ASSIGN_OR_RETURN(const bool found, StepFound(select));
  if (!found) return false;
  JOT_ASSIGN_OR_RETURN(*todo, ScanTodo(select));
  return true;
}

absl::StatusOr<bool> SqliteStore::UpdateTodo(std::string_view id, const TodoChanges& changes) {
  std::vector<Param> params;
  for (const auto& [member, column] : kTodoChangeColumns) {
    const std::optional<std::string>& value = changes.*member;
    if (value.has_value()) params.emplace_back(std::string_view(*value));
  }
  params.emplace_back(id);
  JOT_ASSIGN_OR_RETURN(Statement update, db_->Prepare(SqliteTodoUpdate(changes)));
  JOT_RETURN_IF_ERROR(update.BindAll(params));
  JOT_RETURN_IF_ERROR(update.Run());
  return db_->Changes() != 0;
}

absl::StatusOr<bool> SqliteStore::SetTodoCompletion(
    std::string_view id, const std::optional<std::string>& completed_at) {
  // A todo that is already done keeps its first completion time.
  JOT_ASSIGN_OR_RETURN(
      Statement update,
      db_->Prepare(completed_at.has_value() ? kSqliteCompleteTodo : kSqliteReopenTodo));
  if (completed_at.has_value()) {
    JOT_RETURN_IF_ERROR(update.BindAll({std::string_view(*completed_at), id}));
  } else {
    JOT_RETURN_IF_ERROR(update.BindAll({id}));
  }
  JOT_RETURN_IF_ERROR(update.Run());
  return db_->Changes() != 0;
}

absl::Status SqliteStore::ReadTodos(const TodoQueryPlan& plan, std::vector<Todo>* todos) {
  const SqliteQuery statement = SqliteTodoQuery(plan);
  JOT_ASSIGN_OR_RETURN(Statement query, db_->Prepare(statement.sql));
  JOT_RETURN_IF_ERROR(BindValues(query, statement.params));
  // One query for the whole page; the statement goes out of scope, and so
  // releases its read, on every return.
  todos->clear();
  while (true) {
    JOT_ASSIGN_OR_RETURN(const bool has_row, query.Step());
    if (!has_row) break;
    JOT_ASSIGN_OR_RETURN(Todo todo, ScanTodo(query));
    todos->push_back(std::move(todo));
  }
  return absl::OkStatus();
}

absl::StatusOr<SearchIndexBuild> SqliteStore::BuildSearchIndex(
    const std::function<void(int64_t done, int64_t total)>& progress) {
  return MakeSearchIndex(/*rebuild=*/false, progress);
}

absl::StatusOr<SearchIndexBuild> SqliteStore::RebuildSearchIndex(
    const std::function<void(int64_t done, int64_t total)>& progress) {
  return MakeSearchIndex(/*rebuild=*/true, progress);
}

absl::StatusOr<SearchIndexBuild> SqliteStore::MakeSearchIndex(
    bool rebuild, const std::function<void(int64_t done, int64_t total)>& progress) {
  if (!SqliteOffersSearchIndex()) {
    return base::Error("search index: this program's SQLite was built without FTS5");
  }
  SearchIndexBuild build;
  JOT_RETURN_IF_ERROR(InTransaction([&]() -> absl::Status {
    JOT_ASSIGN_OR_RETURN(build.entries, CountEntries(*db_, std::numeric_limits<int64_t>::max()));
    JOT_ASSIGN_OR_RETURN(const SearchIndexCheck check, CheckSearchIndex(*db_));
    if (rebuild) {
      JOT_RETURN_IF_ERROR(DropSearchIndex(*db_));
    } else if (check.health == SearchIndexHealth::kDamaged) {
      build.outcome = SearchIndexBuild::Outcome::kDamaged;
      return absl::OkStatus();
    } else if (check.health == SearchIndexHealth::kSound) {
      // Not FTS5's integrity-check, which would find rows changed behind
      // the triggers' back (an emptied index) but holds the write lock
      // while it reads everything: 3.2 s on the 100k bench journal, so
      // writers would give up on a large one. A rebuild mends those.
      build.outcome = SearchIndexBuild::Outcome::kPresent;
      return absl::OkStatus();
    } else {
      JOT_RETURN_IF_ERROR(DropOrphanedSearchTriggers(*db_));
    }
    build.outcome = SearchIndexBuild::Outcome::kBuilt;
    return CreateSearchIndex(*db_, build.entries, progress);
  }));
  has_search_index_ = build.outcome != SearchIndexBuild::Outcome::kDamaged;
  return build;
}

absl::Status SqliteStore::InTransaction(const std::function<absl::Status()>& work) {
  // IMMEDIATE takes the write lock up front (waiting through the lock
  // wait), so the work cannot fail half-way on a lock another writer took.
  JOT_ASSIGN_OR_RETURN(TransactionGuard transaction, BeginTransaction(*db_, kSqliteBeginWrite));
  JOT_RETURN_IF_ERROR(work());
  return transaction.Commit();
}

absl::StatusOr<std::optional<std::string>> SqliteStore::ReadSetting(std::string_view name) {
  if (settings_.Due()) {
    JOT_ASSIGN_OR_RETURN(Statement look, db_->Prepare(kSqliteSettingsFound));
    JOT_RETURN_IF_ERROR(look.StepOne());
    settings_.Saw(look.ColumnInt64(0) != 0);
  }
  if (!settings_.present()) return std::nullopt;
  JOT_ASSIGN_OR_RETURN(Statement select, db_->Prepare(kSqliteReadSetting));
  JOT_RETURN_IF_ERROR(select.BindText(1, name));
  JOT_ASSIGN_OR_RETURN(const bool found, StepFound(select));
  if (!found) return std::nullopt;
  return select.ColumnText(0);
}

absl::Status SqliteStore::WriteSetting(std::string_view name, std::string_view value) {
  // The table may have been made by another process since this one looked,
  // or never: IF NOT EXISTS answers both, inside the write's transaction.
  JOT_RETURN_IF_ERROR(InTransaction([&]() -> absl::Status {
    JOT_RETURN_IF_ERROR(db_->Exec(kSqliteCreateSettings));
    JOT_ASSIGN_OR_RETURN(Statement write, db_->Prepare(kSqliteWriteSetting));
    JOT_RETURN_IF_ERROR(write.BindAll({name, value}));
    return write.Run();
  }));
  settings_.Saw(true);
  return absl::OkStatus();
}

absl::StatusOr<bool> SqliteStore::TokensFound() {
  // A table once seen stays: nothing drops it. Until then every read looks,
  // so that a server sees the first token another process adds at once;
  // only a journal that has no token at all pays for it.
  if (!tokens_found_) {
    JOT_ASSIGN_OR_RETURN(Statement look, db_->Prepare(kSqliteTokensFound));
    JOT_RETURN_IF_ERROR(look.StepOne());
    tokens_found_ = look.ColumnInt64(0) != 0;
  }
  return tokens_found_;
}

absl::StatusOr<bool> SqliteStore::InsertToken(const TokenRow& token) {
  bool inserted = false;
  JOT_RETURN_IF_ERROR(InTransaction([&]() -> absl::Status {
    JOT_RETURN_IF_ERROR(db_->Exec(kSqliteCreateTokens));
    {
      JOT_ASSIGN_OR_RETURN(Statement insert, db_->Prepare(kSqliteInsertToken));
      JOT_RETURN_IF_ERROR(insert.BindAll({token.name, token.lookup, token.digest, token.scope,
                                          token.project, token.created_at, token.last_used_at}));
      JOT_RETURN_IF_ERROR(insert.Run());
    }
    inserted = db_->Changes() == 1;
    return absl::OkStatus();
  }));
  tokens_found_ = true;
  return inserted;
}

namespace {

TokenRow ScanToken(const Statement& select) {
  return TokenRow{select.ColumnText(0), select.ColumnText(1), select.ColumnText(2),
                  select.ColumnText(3), select.ColumnText(4), select.ColumnText(5),
                  select.ColumnText(6)};
}

}  // namespace

absl::StatusOr<std::optional<TokenRow>> SqliteStore::FindToken(std::string_view lookup) {
  JOT_ASSIGN_OR_RETURN(const bool there, TokensFound());
  if (!there) return std::nullopt;
  JOT_ASSIGN_OR_RETURN(Statement select, db_->Prepare(kSqliteFindToken));
  JOT_RETURN_IF_ERROR(select.BindText(1, lookup));
  JOT_ASSIGN_OR_RETURN(const bool found, StepFound(select));
  if (!found) return std::nullopt;
  return ScanToken(select);
}

absl::Status SqliteStore::ReadTokens(std::vector<TokenRow>* tokens) {
  tokens->clear();
  JOT_ASSIGN_OR_RETURN(const bool there, TokensFound());
  if (!there) return absl::OkStatus();
  JOT_ASSIGN_OR_RETURN(Statement select, db_->Prepare(kSqliteReadTokens));
  while (true) {
    JOT_ASSIGN_OR_RETURN(const bool has_row, select.Step());
    if (!has_row) break;
    tokens->push_back(ScanToken(select));
  }
  return absl::OkStatus();
}

absl::StatusOr<bool> SqliteStore::DeleteToken(std::string_view name) {
  JOT_ASSIGN_OR_RETURN(const bool there, TokensFound());
  if (!there) return false;
  {
    JOT_ASSIGN_OR_RETURN(Statement remove, db_->Prepare(kSqliteDeleteToken));
    JOT_RETURN_IF_ERROR(remove.BindText(1, name));
    JOT_RETURN_IF_ERROR(remove.Run());
  }
  return db_->Changes() == 1;
}

absl::Status SqliteStore::MarkTokenUsed(std::string_view name, std::string_view used_at) {
  JOT_ASSIGN_OR_RETURN(Statement update, db_->Prepare(kSqliteMarkTokenUsed));
  JOT_RETURN_IF_ERROR(update.BindAll({used_at, name}));
  return update.Run();
}

absl::StatusOr<bool> SqliteStore::FindRecap(std::string_view date, std::string_view timezone,
                                            std::string_view language, Recap* recap) {
  JOT_ASSIGN_OR_RETURN(Statement select, db_->Prepare(SqliteSelectRecap()));
  JOT_RETURN_IF_ERROR(select.BindAll({date, timezone, language}));
  JOT_ASSIGN_OR_RETURN(const bool found, StepFound(select));
  if (!found) return false;
  JOT_ASSIGN_OR_RETURN(*recap, ScanRecap(select));
  return true;
}

absl::StatusOr<bool> SqliteStore::FindLatestRecap(std::string_view date, std::string_view timezone,
                                                  Recap* recap) {
  JOT_ASSIGN_OR_RETURN(Statement select, db_->Prepare(SqliteSelectLatestRecap()));
  JOT_RETURN_IF_ERROR(select.BindAll({date, timezone}));
  JOT_ASSIGN_OR_RETURN(const bool found, StepFound(select));
  if (!found) return false;
  JOT_ASSIGN_OR_RETURN(*recap, ScanRecap(select));
  return true;
}

absl::Status SqliteStore::ReadRecaps(const RecapQueryPlan& plan, std::vector<Recap>* recaps) {
  const SqliteQuery statement = SqliteRecapQuery(plan);
  JOT_ASSIGN_OR_RETURN(Statement query, db_->Prepare(statement.sql));
  JOT_RETURN_IF_ERROR(BindValues(query, statement.params));
  recaps->clear();
  while (true) {
    JOT_ASSIGN_OR_RETURN(const bool has_row, query.Step());
    if (!has_row) break;
    JOT_ASSIGN_OR_RETURN(Recap recap, ScanRecap(query));
    recaps->push_back(std::move(recap));
  }
  return absl::OkStatus();
}

absl::StatusOr<bool> SqliteStore::InsertRecap(const Recap& recap, OnConflict on_conflict) {
  const std::string sources = TagListText(recap.sources);
  JOT_ASSIGN_OR_RETURN(Statement insert,
                       db_->Prepare(on_conflict == OnConflict::kSkip ? kSqliteInsertRecapIfAbsent
                                                                     : kSqliteInsertRecap));
  JOT_RETURN_IF_ERROR(
      insert.BindAll({recap.id, recap.date, recap.timezone, recap.language, recap.model,
                      recap.markdown, sources, recap.created_at, recap.updated_at}));
  JOT_RETURN_IF_ERROR(insert.Run());
  return db_->Changes() == 1;
}

absl::StatusOr<bool> SqliteStore::UpdateRecap(const Recap& recap) {
  const std::string sources = TagListText(recap.sources);
  JOT_ASSIGN_OR_RETURN(Statement update, db_->Prepare(kSqliteUpdateRecap));
  JOT_RETURN_IF_ERROR(
      update.BindAll({recap.model, recap.markdown, sources, recap.updated_at, recap.id}));
  JOT_RETURN_IF_ERROR(update.Run());
  return db_->Changes() != 0;
}

absl::Status SqliteStore::FindEntryTimes(const std::vector<std::string>& ids,
                                         std::vector<std::pair<std::string, std::string>>* found) {
  found->clear();
  if (ids.empty()) return absl::OkStatus();
  JOT_ASSIGN_OR_RETURN(Statement select, db_->Prepare(kSqliteEntryTimes));
  JOT_RETURN_IF_ERROR(select.BindText(1, TagListText(ids)));
  while (true) {
    JOT_ASSIGN_OR_RETURN(const bool has_row, select.Step());
    if (!has_row) break;
    found->emplace_back(select.ColumnText(0), select.ColumnText(1));
  }
  return absl::OkStatus();
}

std::vector<std::string> SqliteStore::Files() const {
  return {path_, path_ + "-wal", path_ + "-shm", path_ + "-journal"};
}

}  // namespace jot::journal
