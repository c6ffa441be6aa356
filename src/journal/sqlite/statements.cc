/*
 * Holds the SQL of the SQLite journal, builds the queries whose conditions depend on a plan, and
 * turns result rows back into records. Each record's column enum ties the two directions together:
 * the select list is written in its order and the scan function reads by its indices. Placeholders
 * are bound by position, so the query builders add a condition and its parameters in the same
 * step, with those of LIMIT and OFFSET last. Fixed statements are plain constants; those that
 * contain a column list are built on first use and kept.
 */
#include "journal/sqlite/statements.h"

#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/status.h"
#include "journal/sqlite/filter_statements.h"
#include "journal/store.h"
#include "journal/tags.h"

namespace jot::journal {

const char kSqliteSchema[] =
    "CREATE TABLE IF NOT EXISTS entries ("
    "id TEXT PRIMARY KEY, "
    "occurred_at TEXT NOT NULL, "
    "timezone TEXT NOT NULL, "
    "project TEXT NOT NULL DEFAULT '', "
    "tags TEXT NOT NULL DEFAULT '[]', "
    "kind TEXT NOT NULL, "
    "summary TEXT NOT NULL, "
    "details TEXT NOT NULL DEFAULT '', "
    "source_ref TEXT NOT NULL DEFAULT '', "
    "event_key TEXT);\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS entries_event ON entries(project, event_key) "
    "WHERE event_key IS NOT NULL;\n"
    "CREATE INDEX IF NOT EXISTS entries_time ON entries(occurred_at DESC, id DESC);\n"
    "CREATE INDEX IF NOT EXISTS entries_project_time ON entries(project, occurred_at DESC);\n"
    "CREATE TABLE IF NOT EXISTS todos ("
    "id TEXT PRIMARY KEY, "
    "title TEXT NOT NULL, "
    "details TEXT NOT NULL DEFAULT '', "
    "project TEXT NOT NULL DEFAULT '', "
    "tags TEXT NOT NULL DEFAULT '[]', "
    "created_at TEXT NOT NULL, "
    "completed_at TEXT);\n"
    "CREATE INDEX IF NOT EXISTS todos_status_time ON todos(completed_at, created_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS todos_project ON todos(project);\n"
    "CREATE TABLE IF NOT EXISTS recaps ("
    "id TEXT NOT NULL PRIMARY KEY, "
    "date TEXT NOT NULL, "
    "timezone TEXT NOT NULL, "
    "language TEXT NOT NULL, "
    "model TEXT NOT NULL, "
    "markdown TEXT NOT NULL, "
    "sources TEXT NOT NULL, "
    "created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS recaps_date ON recaps(date DESC, updated_at DESC);\n";

namespace {

// The entry columns every entry read selects, in this order: the select
// list is written from these expressions and ScanEntryInto reads by these
// indices, so neither can be reordered without the other.
enum EntryColumn : int {
  kEntryId,
  kEntryOccurredAt,
  kEntryTimezone,
  kEntryProject,
  kEntryKind,
  kEntrySummary,
  kEntryDetails,
  kEntrySourceRef,
  kEntryEventKey,
  kEntryTags,
  // Must stay last: its value is the number of columns before it, which sizes kEntrySelect and is
  // what ScanEntryInto expects of a row.
  kEntryColumnCount
};
// COALESCE reads the NULL of an entry without an event key as '', the reverse of what the snapshot
// writer does when it stores an empty key.
constexpr std::array<SelectColumn<EntryColumn>, kEntryColumnCount> kEntrySelect = {{
    {kEntryId, "id"},
    {kEntryOccurredAt, "occurred_at"},
    {kEntryTimezone, "timezone"},
    {kEntryProject, "project"},
    {kEntryKind, "kind"},
    {kEntrySummary, "summary"},
    {kEntryDetails, "details"},
    {kEntrySourceRef, "source_ref"},
    {kEntryEventKey, "COALESCE(event_key, '')"},
    {kEntryTags, "tags"},
}};
// Checked at compile time because nearly all columns are plain text: two swapped ones would still
// scan, with their values in each other's fields.
static_assert(InColumnOrder(kEntrySelect));

// The same for todos and ScanTodo.
enum TodoColumn : int {
  kTodoId,
  kTodoTitle,
  kTodoDetails,
  kTodoProject,
  kTodoTags,
  kTodoCreatedAt,
  kTodoCompletedAt,
  kTodoColumnCount
};
constexpr std::array<SelectColumn<TodoColumn>, kTodoColumnCount> kTodoSelect = {{
    {kTodoId, "id"},
    {kTodoTitle, "title"},
    {kTodoDetails, "details"},
    {kTodoProject, "project"},
    {kTodoTags, "tags"},
    {kTodoCreatedAt, "created_at"},
    {kTodoCompletedAt, "completed_at"},
}};
static_assert(InColumnOrder(kTodoSelect));

// The same for recaps and ScanRecap.
enum RecapColumn : int {
  kRecapId,
  kRecapDate,
  kRecapTimezone,
  kRecapLanguage,
  kRecapModel,
  kRecapMarkdown,
  kRecapSources,
  kRecapCreatedAt,
  kRecapUpdatedAt,
  kRecapColumnCount
};
constexpr std::array<SelectColumn<RecapColumn>, kRecapColumnCount> kRecapSelect = {{
    {kRecapId, "id"},
    {kRecapDate, "date"},
    {kRecapTimezone, "timezone"},
    {kRecapLanguage, "language"},
    {kRecapModel, "model"},
    {kRecapMarkdown, "markdown"},
    {kRecapSources, "sources"},
    {kRecapCreatedAt, "created_at"},
    {kRecapUpdatedAt, "updated_at"},
}};
static_assert(InColumnOrder(kRecapSelect));

// A statement made once from the column lists, kept for the process's life.
const std::string& Keep(std::string text) { return *new std::string(std::move(text)); }

}  // namespace

// The static is initialised on the first call, which C++ makes thread-safe. The string is never
// freed, so the reference stays valid even while the process shuts down.
const std::string& SqliteEntryColumns() {
  static const std::string& text = Keep(SelectList(kEntrySelect, ", "));
  return text;
}

const std::string& SqliteTodoColumns() {
  static const std::string& text = Keep(SelectList(kTodoSelect, ","));
  return text;
}

const std::string& SqliteRecapColumns() {
  static const std::string& text = Keep(SelectList(kRecapSelect, ", "));
  return text;
}

const std::string& SqliteLockWait() {
  static const std::string& text = Keep("PRAGMA busy_timeout=" + std::to_string(kLockWaitMs));
  return text;
}

// With no wait, a locked database is reported busy at once.
const char kSqliteNoLockWait[] = "PRAGMA busy_timeout=0";
// The mode is recorded in the database file, so later connections find it in WAL mode too.
const char kSqliteWalMode[] = "PRAGMA journal_mode=WAL";
// Copies the whole write-ahead log into the database and then cuts the log file to zero bytes.
const char kSqliteEmptyLog[] = "PRAGMA wal_checkpoint(TRUNCATE)";
// IMMEDIATE takes the write lock at the start. A plain BEGIN takes it at the first write, where a
// transaction that has already read can fail as busy halfway through.
const char kSqliteBeginWrite[] = "BEGIN IMMEDIATE";
// SQLite refuses this inside a transaction, and refuses a target file that exists and is not
// empty.
const char kSqliteVacuumInto[] = "VACUUM INTO ?";

// DO NOTHING names no conflict target, so it covers both the primary key and entries_event. A
// skipped row is no error; a NULL in a NOT NULL column still is.
const char kSqliteInsertEntry[] =
    "INSERT INTO entries (id, occurred_at, timezone, project, kind, summary, details, "
    "source_ref, event_key, tags) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";

const std::string& SqliteSelectEntryById() {
  static const std::string& text =
      Keep("SELECT " + SqliteEntryColumns() + " FROM entries WHERE id=?");
  return text;
}

// Finds one row at most, since entries_event is unique over the pair. An entry without a key is
// not found, because NULL equals nothing, not even ''.
const std::string& SqliteSelectEntryByEventKey() {
  static const std::string& text =
      Keep("SELECT " + SqliteEntryColumns() + " FROM entries WHERE project=? AND event_key=?");
  return text;
}

const char kSqliteInsertTodo[] =
    "INSERT INTO todos (id,title,details,project,tags,created_at,completed_at) "
    "VALUES (?,?,?,?,?,?,NULL)";

const char kSqliteCopyTodo[] =
    "INSERT INTO todos (id,title,details,project,tags,created_at,completed_at) "
    "VALUES (?,?,?,?,?,?,?)";

const char kSqliteCopyTodoIfAbsent[] =
    "INSERT INTO todos (id,title,details,project,tags,created_at,completed_at) "
    "VALUES (?,?,?,?,?,?,?) ON CONFLICT DO NOTHING";

const std::string& SqliteSelectTodoById() {
  static const std::string& text = Keep("SELECT " + SqliteTodoColumns() + " FROM todos WHERE id=?");
  return text;
}

const char kSqliteCompleteTodo[] =
    "UPDATE todos SET completed_at=COALESCE(completed_at,?) WHERE id=?";
const char kSqliteReopenTodo[] = "UPDATE todos SET completed_at=NULL WHERE id=?";

const char kSqliteInsertRecap[] =
    "INSERT INTO recaps (id, date, timezone, language, model, markdown, sources, created_at, "
    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

const char kSqliteCreateSettings[] =
    "CREATE TABLE IF NOT EXISTS settings (name TEXT PRIMARY KEY, value TEXT NOT NULL)";
// An upsert: excluded is the row that could not be inserted, so writing a name again replaces its
// value.
const char kSqliteWriteSetting[] =
    "INSERT INTO settings (name, value) VALUES (?, ?) "
    "ON CONFLICT (name) DO UPDATE SET value=excluded.value";
const char kSqliteReadSetting[] = "SELECT value FROM settings WHERE name=?";
// Gives one row holding 0 or 1. The table is made only when first needed, and a read of a missing
// table would fail when the statement is prepared.
const char kSqliteSettingsFound[] = "SELECT count(*) > 0 FROM sqlite_master WHERE name='settings'";

const char kSqliteCreateTokens[] =
    "CREATE TABLE IF NOT EXISTS tokens (name TEXT PRIMARY KEY, lookup TEXT NOT NULL UNIQUE, "
    "digest TEXT NOT NULL, scope TEXT NOT NULL, project TEXT NOT NULL DEFAULT '', "
    "created_at TEXT NOT NULL, last_used_at TEXT NOT NULL DEFAULT '')";
// Only a name already taken is passed over. A lookup value that another token holds still breaks
// its UNIQUE constraint and is an error.
const char kSqliteInsertToken[] =
    "INSERT INTO tokens (name, lookup, digest, scope, project, created_at, last_used_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name) DO NOTHING";
const char kSqliteFindToken[] =
    "SELECT name, lookup, digest, scope, project, created_at, last_used_at FROM tokens "
    "WHERE lookup=?";
const char kSqliteReadTokens[] =
    "SELECT name, lookup, digest, scope, project, created_at, last_used_at FROM tokens "
    "ORDER BY name";
const char kSqliteDeleteToken[] = "DELETE FROM tokens WHERE name=?";
// The time is the first parameter and the name the second, the reverse of the column order.
const char kSqliteMarkTokenUsed[] = "UPDATE tokens SET last_used_at=? WHERE name=?";
const char kSqliteTokensFound[] = "SELECT count(*) > 0 FROM sqlite_master WHERE name='tokens'";
const char kSqliteInsertRecapIfAbsent[] =
    "INSERT INTO recaps (id, date, timezone, language, model, markdown, sources, created_at, "
    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";

// The schema allows several recaps for the same date, timezone and language, so the latest updated
// one is taken. The ID breaks ties, which makes the choice the same on each read.
const std::string& SqliteSelectRecap() {
  static const std::string& text = Keep("SELECT " + SqliteRecapColumns() +
                                        " FROM recaps WHERE date=? AND timezone=? AND language=? "
                                        "ORDER BY updated_at DESC, id DESC LIMIT 1");
  return text;
}

// As above but in whichever language was updated last.
const std::string& SqliteSelectLatestRecap() {
  static const std::string& text =
      Keep("SELECT " + SqliteRecapColumns() +
           " FROM recaps WHERE date=? AND timezone=? ORDER BY updated_at DESC, id DESC LIMIT 1");
  return text;
}

// The ID is bound last. The date, timezone, language and created_at of the recap stay as they
// were.
const char kSqliteUpdateRecap[] =
    "UPDATE recaps SET model=?, markdown=?, sources=?, updated_at=? WHERE id=?";

// The IDs drive the join, each one look-up in the primary key.
const char kSqliteEntryTimes[] =
    "SELECT entries.id, entries.occurred_at FROM (SELECT DISTINCT value AS wanted FROM "
    "json_each(?)) AS ids CROSS JOIN entries ON entries.id = ids.wanted";

// With content='entries' the index keeps no copy of the text, only a reference by rowid, so the
// triggers have to pass on each change to entries. Removing a row takes the special 'delete'
// insert with the old text, because FTS5 needs the same words it indexed to find what to take out.
// An update is therefore a removal of the old text followed by an insert of the new.
const std::array<SqliteSchemaObject, 4> kSqliteSearchIndexObjects = {{
    // detail=none keeps only which rows hold a trigram, not where: a third
    // of the size of the full index here, and enough to propose candidates,
    // since the search's own condition checks each one. columnsize=0 drops
    // the per-row token counts that only ranking reads.
    {"entries_search",
     "CREATE VIRTUAL TABLE entries_search USING fts5(summary, details, content='entries', "
     "content_rowid='rowid', tokenize='trigram', detail=none, columnsize=0)"},
    {"entries_search_insert",
     "CREATE TRIGGER entries_search_insert AFTER INSERT ON entries BEGIN "
     "INSERT INTO entries_search(rowid, summary, details) "
     "VALUES (new.rowid, new.summary, new.details); END"},
    {"entries_search_delete",
     "CREATE TRIGGER entries_search_delete AFTER DELETE ON entries BEGIN "
     "INSERT INTO entries_search(entries_search, rowid, summary, details) "
     "VALUES ('delete', old.rowid, old.summary, old.details); END"},
    // Any update, not only of the two columns: a changed rowid moves the row.
    {"entries_search_update",
     "CREATE TRIGGER entries_search_update AFTER UPDATE ON entries BEGIN "
     "INSERT INTO entries_search(entries_search, rowid, summary, details) "
     "VALUES ('delete', old.rowid, old.summary, old.details); "
     "INSERT INTO entries_search(rowid, summary, details) "
     "VALUES (new.rowid, new.summary, new.details); END"},
}};

// Finds the last rowid of a batch by counting rows, as rowids can have gaps. With rowids 1, 2, 5
// and 9, a start of 2 and a limit of 2 give 5, and the next batch can start at 6. Past the last
// row, max() still returns one row, holding NULL.
const char kSqliteSearchIndexBatchEnd[] =
    "SELECT max(rowid) FROM (SELECT rowid FROM entries WHERE rowid >= ? ORDER BY rowid LIMIT ?)";

// Both bounds are inclusive, so the rowid found by kSqliteSearchIndexBatchEnd can be bound as the
// upper one.
const char kSqliteFillSearchIndex[] =
    "INSERT INTO entries_search(rowid, summary, details) "
    "SELECT rowid, summary, details FROM entries WHERE rowid >= ? AND rowid <= ?";

// Adds no row: a value in the column named after the table is an FTS5 command. This one merges the
// index's segments into one, so that searches read fewer of them.
const char kSqliteOptimizeSearchIndex[] =
    "INSERT INTO entries_search(entries_search) VALUES ('optimize')";

// An object that does not exist has no row in the result, so one read tells which parts of the
// search index and which of the two optional tables are there.
const char kSqliteSearchIndexObjectsFound[] =
    "SELECT name, sql, type FROM sqlite_master WHERE name IN ('entries_search', "
    "'entries_search_insert', 'entries_search_delete', 'entries_search_update', 'settings', "
    "'tokens')";

// The inner LIMIT bounds the work as well as the result: with a limit of 1000, a table of 5000
// entries gives 1000 after reading 1000 rows.
const char kSqliteCountEntriesUpTo[] = "SELECT count(*) FROM (SELECT 1 FROM entries LIMIT ?)";

// There is no ORDER BY, so when the result fills the LIMIT, the matches left out can be any of
// them, not the oldest.
const char kSqliteSearchCandidates[] =
    "SELECT rowid FROM entries_search WHERE entries_search MATCH ? LIMIT ?";

namespace {

// The statement over `source`, which names the table the rows come from.
EntryQuery EntryQueryFrom(const EntryQueryPlan& plan, const char* source,
                          std::optional<std::string> first_param) {
  // Each condition below adds as many parameters as it has question marks, in the same order. A
  // project and a since time give "1=1 AND project=? AND occurred_at >= ?" with the project, the
  // time and then the limit bound. The "1=1" keeps the WHERE valid when the plan has no filter.
  EntryQuery query;
  query.can_match = plan.can_match;
  // At most 15 parameters; reserving them keeps the vector from moving its
  // values while it grows.
  query.params.reserve(15);
  // The placeholder for this one is in `source`, and FROM comes before WHERE in the text, so it
  // has to be the first value.
  if (first_param.has_value()) query.params.push_back(std::move(*first_param));
  std::vector<std::string> conditions = {"1=1"};
  if (!plan.project.empty()) {
    conditions.push_back("project=?");
    query.params.push_back(plan.project);
  }
  if (!plan.kind.empty()) {
    conditions.push_back("kind=?");
    query.params.push_back(plan.kind);
  }
  if (!plan.event_key.empty()) {
    // Spelled out, the NOT NULL lets the partial index entries_event serve
    // the lookup: one probe with a project, a scan of the keyed rows without.
    conditions.push_back("event_key IS NOT NULL AND event_key=?");
    query.params.push_back(plan.event_key);
  }
  // Added beside a project filter, not instead of it: with a non-empty project set as well, no row
  // can meet both.
  if (plan.no_project) conditions.push_back("project=''");
  if (plan.untagged) conditions.push_back("json_array_length(tags)=0");
  // json_each makes one row of each tag in the array, so a tag matches only as a whole: "api" does
  // not find "api-v2".
  if (plan.tag.has_value()) {
    conditions.push_back("EXISTS (SELECT 1 FROM json_each(entries.tags) WHERE value=?)");
    query.params.push_back(*plan.tag);
  }
  // instr() takes % and _ as ordinary characters, which LIKE would treat as wildcards. The text is
  // bound twice, once for each column.
  if (!plan.search.empty()) {
    // Without ICU, SQLite's lower() folds ASCII letters only: exactly the
    // search's case rule.
    conditions.push_back("(instr(lower(summary),lower(?))>0 OR instr(lower(details),lower(?))>0)");
    query.params.push_back(plan.search);
    query.params.push_back(plan.search);
  }
  // The start is inclusive and the end exclusive, so adjoining ranges share no entry. The times
  // are compared as text, which gives time order only while they are all written in one sortable
  // format.
  if (plan.since.has_value()) {
    conditions.push_back("occurred_at >= ?");
    query.params.push_back(*plan.since);
  }
  if (plan.until.has_value()) {
    conditions.push_back("occurred_at < ?");
    query.params.push_back(*plan.until);
  }

  std::string tail;
  if (plan.paging == Paging::kOffset) {
    tail = " ORDER BY occurred_at DESC,id DESC LIMIT ? OFFSET ?";
    query.params.push_back(plan.limit);
    query.params.push_back(plan.offset);
  } else {
    if (plan.after.has_value()) {
      // Rows strictly after the cursor in (occurred_at DESC, id DESC) order.
      // The leading "occurred_at <= ?" repeats what the OR implies; it is a
      // plain range on the first column of entries_time, so the scan starts
      // at the cursor instead of walking past every earlier match.
      conditions.push_back("occurred_at <= ?");
      query.params.push_back(plan.after->occurred_at);
      // With a cursor at 10:00 and ID "b", an entry at 10:00 with ID "a" passes, "b" and "c" do
      // not, and everything before 10:00 does. The ID decides between entries of the same time, so
      // none is repeated or skipped at a page's edge.
      conditions.push_back("(occurred_at < ? OR (occurred_at = ? AND id < ?))");
      query.params.push_back(plan.after->occurred_at);
      query.params.push_back(plan.after->occurred_at);
      query.params.push_back(plan.after->id);
    }
    tail = " ORDER BY occurred_at DESC,id DESC LIMIT ?";
    // Bound after the cursor's values, because the tail follows the conditions in the text.
    query.params.push_back(plan.limit);
  }
  query.sql = "SELECT " + SqliteEntryColumns() + " FROM " + source + " WHERE " +
              absl::StrJoin(conditions, " AND ") + tail;
  return query;
}

}  // namespace

EntryQuery SqliteEntryQuery(const EntryQueryPlan& plan) {
  return EntryQueryFrom(plan, "entries", std::nullopt);
}

// `candidates` is a JSON array of rowids, such as [3,7]. The plan's filters still apply to each, a
// rowid with no entry drops out, and an empty array gives no rows. A rowid listed twice would give
// its entry twice.
EntryQuery SqliteCandidateEntryQuery(const EntryQueryPlan& plan, std::string candidates) {
  // The candidates drive the join (CROSS JOIN keeps them the outer loop):
  // each is one rowid lookup, where a scan in listing order would walk the
  // whole table to find few rows. Their column is renamed so that none of
  // json_each's (id among them) can be taken for an entry's.
  return EntryQueryFrom(plan,
                        "(SELECT value AS candidate FROM json_each(?)) AS candidates "
                        "CROSS JOIN entries ON entries.rowid = candidates.candidate",
                        std::move(candidates));
}

// Gives the condition apart from any SELECT, so that `args` holds just the values for its own
// placeholders, in order. A status other than open or done adds no condition.
TodoWhereClause SqliteTodoWhere(const TodoQueryPlan& plan) {
  std::vector<std::string> clauses = {"1=1"};
  TodoWhereClause result;
  if (plan.status == TodoStatus::kOpen) {
    clauses.push_back("completed_at IS NULL");
  } else if (plan.status == TodoStatus::kDone) {
    clauses.push_back("completed_at IS NOT NULL");
  }
  // Here no_project wins over a project name, unlike in the entry query, where both conditions
  // would be added.
  if (plan.no_project) {
    clauses.push_back("project='' ");
  } else if (!plan.project.empty()) {
    clauses.push_back("project=?");
    result.args.push_back(plan.project);
  }
  if (plan.untagged) clauses.push_back("json_array_length(tags)=0");
  if (plan.tag.has_value()) {
    clauses.push_back("EXISTS (SELECT 1 FROM json_each(todos.tags) WHERE value=?)");
    result.args.push_back(*plan.tag);
  }
  if (!plan.search.empty()) {
    clauses.push_back("(instr(lower(title),lower(?))>0 OR instr(lower(details),lower(?))>0)");
    result.args.push_back(plan.search);
    result.args.push_back(plan.search);
  }
  result.where = absl::StrJoin(clauses, " AND ");
  return result;
}

SqliteQuery SqliteTodoQuery(const TodoQueryPlan& plan) {
  TodoWhereClause where = SqliteTodoWhere(plan);
  SqliteQuery query;
  query.sql = "SELECT " + SqliteTodoColumns() + " FROM todos WHERE " + where.where +
              " ORDER BY created_at DESC,id DESC LIMIT ? OFFSET ?";
  query.params.reserve(where.args.size() + 2);
  for (std::string& arg : where.args) query.params.emplace_back(std::move(arg));
  query.params.emplace_back(plan.limit);
  query.params.emplace_back(plan.offset);
  return query;
}

// Both date bounds are inclusive, unlike the end of an entry query: the same day as since and
// until gives that day's recaps.
SqliteQuery SqliteRecapQuery(const RecapQueryPlan& plan) {
  SqliteQuery query;
  std::vector<std::string> conditions = {"1=1"};
  if (plan.since.has_value()) {
    conditions.push_back("date >= ?");
    query.params.emplace_back(*plan.since);
  }
  if (plan.until.has_value()) {
    conditions.push_back("date <= ?");
    query.params.emplace_back(*plan.until);
  }
  if (!plan.language.empty()) {
    conditions.push_back("language = ?");
    query.params.emplace_back(plan.language);
  }
  query.sql = "SELECT " + SqliteRecapColumns() + " FROM recaps WHERE " +
              absl::StrJoin(conditions, " AND ") +
              " ORDER BY date DESC, updated_at DESC, id DESC LIMIT ? OFFSET ?";
  query.params.emplace_back(plan.limit);
  query.params.emplace_back(plan.offset);
  return query;
}

// Names only the fields that are set, so the others keep their values. The caller has to bind the
// set values in the order of kTodoChangeColumns and then the ID. REQUIRES: at least one field set,
// since an empty SET list is not valid SQL.
std::string SqliteTodoUpdate(const TodoChanges& changes) {
  std::vector<std::string> clauses;
  for (const auto& [member, column] : kTodoChangeColumns) {
    if ((changes.*member).has_value()) clauses.push_back(std::string(column) + "=?");
  }
  return "UPDATE todos SET " + absl::StrJoin(clauses, ",") + " WHERE id=?";
}

absl::Status ScanEntryInto(Statement& row, Entry* entry) {
  // Catches a statement that selects some other column list before its values land in the wrong
  // fields.
  if (row.ColumnCount() != kEntryColumnCount) {
    return base::Error(
        absl::StrFormat("entry row has %d columns, want %d", row.ColumnCount(), kEntryColumnCount));
  }
  // assign() keeps a string's buffer when the new text fits in it.
  entry->id.assign(row.ColumnView(kEntryId));
  entry->occurred_at.assign(row.ColumnView(kEntryOccurredAt));
  entry->timezone.assign(row.ColumnView(kEntryTimezone));
  entry->project.assign(row.ColumnView(kEntryProject));
  entry->kind.assign(row.ColumnView(kEntryKind));
  entry->summary.assign(row.ColumnView(kEntrySummary));
  entry->details.assign(row.ColumnView(kEntryDetails));
  entry->source_ref.assign(row.ColumnView(kEntrySourceRef));
  entry->event_key.assign(row.ColumnView(kEntryEventKey));
  // Tags are parsed last, so when their text is malformed the other fields of `entry` already hold
  // the new row. A caller that reuses the entry must not use it after an error.
  return ParseTagListTextInto(row.ColumnView(kEntryTags), &entry->tags);
}

absl::StatusOr<Entry> ScanEntry(Statement& row) {
  Entry entry;
  JOT_RETURN_IF_ERROR(ScanEntryInto(row, &entry));
  return entry;
}

absl::StatusOr<Todo> ScanTodo(const Statement& row) {
  // The schema forbids NULL everywhere but completed_at; a NULL elsewhere
  // means the file was changed by something else, and reading it as empty
  // text would hide that.
  for (const auto& [column, name] : kTodoSelect) {
    if (column != kTodoCompletedAt && row.ColumnIsNull(column)) {
      return base::Error(std::string("cannot read todo: column ") + name + " is null");
    }
  }
  Todo todo;
  todo.id = row.ColumnText(kTodoId);
  todo.title = row.ColumnText(kTodoTitle);
  todo.details = row.ColumnText(kTodoDetails);
  todo.project = row.ColumnText(kTodoProject);
  const std::string tags_text = row.ColumnText(kTodoTags);
  todo.created_at = row.ColumnText(kTodoCreatedAt);
  if (!row.ColumnIsNull(kTodoCompletedAt)) todo.completed_at = row.ColumnText(kTodoCompletedAt);
  JOT_ASSIGN_OR_RETURN(todo.tags, ParseTagListText(tags_text));
  return todo;
}

absl::StatusOr<Recap> ScanRecap(const Statement& row) {
  for (const auto& [column, name] : kRecapSelect) {
    if (row.ColumnIsNull(column)) {
      return base::Error(std::string("cannot read recap: column ") + name + " is null");
    }
  }
  Recap recap;
  recap.id = row.ColumnText(kRecapId);
  recap.date = row.ColumnText(kRecapDate);
  recap.timezone = row.ColumnText(kRecapTimezone);
  recap.language = row.ColumnText(kRecapLanguage);
  recap.model = row.ColumnText(kRecapModel);
  recap.markdown = row.ColumnText(kRecapMarkdown);
  recap.created_at = row.ColumnText(kRecapCreatedAt);
  recap.updated_at = row.ColumnText(kRecapUpdatedAt);
  // Sources are stored in the same text form as a tag list, so the same parser reads them and its
  // failure fails the recap.
  JOT_ASSIGN_OR_RETURN(recap.sources, ParseTagListText(row.ColumnText(kRecapSources)));
  return recap;
}

}  // namespace jot::journal
