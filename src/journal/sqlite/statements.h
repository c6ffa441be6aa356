// Everything the local-file backend says to SQLite: the schema script, the
// statements of each record operation and the readers of their rows. The
// text of each statement is part of what is tested.
#ifndef JOTLINE_JOURNAL_SQLITE_STATEMENTS_H_
#define JOTLINE_JOURNAL_SQLITE_STATEMENTS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/records.h"
#include "journal/sqlite/connection.h"

namespace jot::journal {

// Run at every open. Each statement is guarded by IF NOT EXISTS, so on an
// existing file it changes nothing; an interrupted run leaves the finished
// statements in place and the next open completes the rest.
extern const char kSqliteSchema[];

// The select lists of every entry and every todo read, in the column order
// ScanEntryInto and ScanTodo read.
const std::string& SqliteEntryColumns();
const std::string& SqliteTodoColumns();
// The same for every recap read and ScanRecap: the table's nine columns.
const std::string& SqliteRecapColumns();

// Connection settings and the statements around the record operations: the
// lock wait of every write (kLockWaitMs), none at all, write-ahead logging,
// emptying the log, a transaction that takes the write lock at once, and a
// copy of the whole file to the path bound as $1.
const std::string& SqliteLockWait();
extern const char kSqliteNoLockWait[];
extern const char kSqliteWalMode[];
extern const char kSqliteEmptyLog[];
extern const char kSqliteBeginWrite[];
extern const char kSqliteVacuumInto[];

extern const char kSqliteInsertEntry[];
const std::string& SqliteSelectEntryById();
const std::string& SqliteSelectEntryByEventKey();
// A new, open todo: six parameters, completed_at NULL.
extern const char kSqliteInsertTodo[];
// A todo copied from another journal, completion time included (seven
// parameters), failing or skipped when its ID is stored.
extern const char kSqliteCopyTodo[];
extern const char kSqliteCopyTodoIfAbsent[];
const std::string& SqliteSelectTodoById();
// Marks a todo done at $1 unless it is done already ($2 the ID); reopens
// the todo with ID $1.
extern const char kSqliteCompleteTodo[];
extern const char kSqliteReopenTodo[];
// A recap: nine parameters in column order; the second fails or is
// skipped when its ID is stored.
extern const char kSqliteInsertRecap[];
extern const char kSqliteInsertRecapIfAbsent[];
// The recap of a date, zone and language ($1-$3); the most recently
// updated one of a date and zone ($1, $2).
const std::string& SqliteSelectRecap();
const std::string& SqliteSelectLatestRecap();
// Sets model, markdown, sources and updated_at ($1-$4) of the recap with
// ID $5.
extern const char kSqliteUpdateRecap[];
// The id and occurred_at of each entry whose ID the JSON array $1 lists.
extern const char kSqliteEntryTimes[];

// The journal's settings. The table is made by the first write of a
// setting, in that write's transaction, and never by the schema script: a
// journal that never keeps a setting has no such table, and reads every
// setting as absent. The write replaces any earlier value of the name ($1)
// with $2; the read selects the value of the name $1.
extern const char kSqliteCreateSettings[];
extern const char kSqliteWriteSetting[];
extern const char kSqliteReadSetting[];
// One row, one column: whether sqlite_master holds an object named
// "settings" (whatever made it), for a connection that has not looked at
// the schema since it opened.
extern const char kSqliteSettingsFound[];

// The access tokens, made as the settings are: by the first insert, in its
// transaction, never by the schema script. Every select reads the columns
// in the order of the table (name, lookup, digest, scope, project,
// created_at, last_used_at); the insert binds them in that order and does
// nothing when the name is taken. The find selects by lookup ($1), the
// read all by name; the delete takes the name, the use mark the time and
// then the name. The last one answers, as kSqliteSettingsFound does, whether
// sqlite_master holds an object named "tokens".
extern const char kSqliteCreateTokens[];
extern const char kSqliteInsertToken[];
extern const char kSqliteFindToken[];
extern const char kSqliteReadTokens[];
extern const char kSqliteDeleteToken[];
extern const char kSqliteMarkTokenUsed[];
extern const char kSqliteTokensFound[];

// A statement with its parameters in order: text parameters are bound as
// text, integers as 64-bit integers.
struct SqliteQuery {
  using Value = std::variant<std::string, int64_t>;
  std::string sql;
  std::vector<Value> params;
  // False when no stored entry can match (a lower bound past year 9999), so
  // the statement need not run.
  bool can_match = true;
};
using EntryQuery = SqliteQuery;

// The statement of one entry page read.
EntryQuery SqliteEntryQuery(const EntryQueryPlan& plan);

// The same statement over the entries whose rowids a JSON array lists
// instead of the whole table: the array is its first parameter. The search
// index's candidates are read this way; the plan's conditions still decide.
EntryQuery SqliteCandidateEntryQuery(const EntryQueryPlan& plan, std::string candidates);

// One object of the search index: its name in sqlite_master and the
// statement that creates it, as sqlite_master keeps it.
struct SqliteSchemaObject {
  std::string_view name;
  std::string_view sql;
};

// The search index: an FTS5 table with the trigram tokenizer over the
// entries' summary and details, reading its text from the entries table
// (external content, keyed by rowid), and the triggers that keep it
// current for every writer of the file; the table first. Created in one
// transaction with the filling of the index (kSqliteFillSearchIndex).
extern const std::array<SqliteSchemaObject, 4> kSqliteSearchIndexObjects;
// The index is filled a batch at a time: the last rowid of the next batch
// of entries (those from rowid $1 on, at most $2 of them; NULL when none
// are left), then the entries with a rowid from $1 to $2.
extern const char kSqliteSearchIndexBatchEnd[];
extern const char kSqliteFillSearchIndex[];
// Merges the index's segments into one.
extern const char kSqliteOptimizeSearchIndex[];
// The name, stored statement and type of each object named as one of the
// search index's, "settings" or "tokens", that sqlite_master holds (whatever made
// it): the one look at the schema an open makes.
extern const char kSqliteSearchIndexObjectsFound[];
// One row, one column: the number of entries, counted up to $1.
extern const char kSqliteCountEntriesUpTo[];
// The rowids of the entries the index proposes for an FTS5 query ($1), at
// most $2 of them.
extern const char kSqliteSearchCandidates[];

// The statement of one todo page read.
SqliteQuery SqliteTodoQuery(const TodoQueryPlan& plan);

// The UPDATE of a todo's changed columns; its parameters are the present
// values in the order of kTodoChangeColumns, then the ID.
std::string SqliteTodoUpdate(const TodoChanges& changes);

// The statement of one recap page read.
SqliteQuery SqliteRecapQuery(const RecapQueryPlan& plan);

// Reads the current row of a statement that selected SqliteEntryColumns().
absl::StatusOr<Entry> ScanEntry(Statement& row);
// The same into `entry`, reusing the storage of its strings; on failure
// `entry` holds something unspecified.
absl::Status ScanEntryInto(Statement& row, Entry* entry);

// Reads the current row of a statement that selected SqliteTodoColumns(). Fails when
// a column other than completed_at is NULL, or with the JSON reader's message
// when the tag-list text is not an array of strings.
absl::StatusOr<Todo> ScanTodo(const Statement& row);

// Reads the current row of a statement that selected SqliteRecapColumns().
// Fails when a column is NULL, or with the JSON reader's message when the
// sources text is not an array of strings.
absl::StatusOr<Recap> ScanRecap(const Statement& row);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_SQLITE_STATEMENTS_H_
