// Everything the server backend says to PostgreSQL: the look at the catalog
// that every open makes, the schema it creates when something is missing,
// and the statements of each record operation. Only plain SQL that
// PostgreSQL-wire engines share: no advisory locks, no server-side functions
// of our own, and no extension but the optional one of the search index.
// docs/server-statements.md lists each statement.
//
// Text is compared byte-wise everywhere, as the file backend compares it:
// every column is declared COLLATE "C", and ordering and ranges say so again
// so that a table made elsewhere cannot change the order. The search folds
// ASCII letters only, with translate(), because lower() would fold every
// letter the server's locale knows.
#ifndef JOTLINE_JOURNAL_PG_STATEMENTS_H_
#define JOTLINE_JOURNAL_PG_STATEMENTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/pg/connection.h"
#include "journal/records.h"

namespace jot::journal {

// One table or index of the schema: its name, the columns a table must
// have, and the statement that creates it.
struct PgSchemaObject {
  std::string_view name;
  std::string_view table;                 // the table an index belongs to; empty for a table
  std::vector<std::string_view> columns;  // a table's columns
  std::string_view create;
};

// Tables first, each before its indexes.
const std::vector<PgSchemaObject>& PgSchema();

// The journal's settings, a table outside PgSchema(): made by the first
// write of a setting, in that write's transaction, so a journal that never
// keeps one has none and reads every setting as absent. When it is there,
// it is checked as PgSchema()'s tables are. The write replaces any earlier
// value of the name ($1) with $2; the read selects the value of the name
// $1; the snapshot read selects every name and value. One row, one column:
// whether the current schema has a relation of the table's name.
const PgSchemaObject& PgSettingsTable();
extern const char kPgSettingsPresent[];
extern const char kPgWriteSetting[];
extern const char kPgReadSetting[];
extern const char kPgSnapshotSettings[];

// One row, three columns: the server encoding, the current schema (NULL when the search
// path names none that exists), and "relation kind column" triples of the
// schema's objects found in that schema, comma-separated (NULL when none).
const std::string& PgOpenQuery();

// One row, three columns: whether every table and index of PgSchema() exists in the
// current schema, each table as a table (plain or partitioned) and not a
// view or any other kind of relation, and the settings table, when there is
// a relation of its name, as a table too ("t" or "f"; "f" too when the search
// path names no schema that exists), whether the search index exists
// there, and whether a relation named as the settings table does. It asks only the relation-name
// cache and the catalog caches (to_regclass, pg_identify_object), so a new session plans and runs
// it in a fraction of what PgOpenQuery()'s catalog join costs; PgOpenQuery() is run only when this
// says something is missing or not a table. The search index is not part
// of PgSchema(): a journal without it is complete, and its searches scan.
const std::string& PgPresenceQuery();

// Sets the lock wait (kLockWaitMs) for the current transaction alone, so
// that nothing of it outlives the transaction on a connection a pooler may
// hand to another client next. Sent at the start of every transaction and
// ahead of every statement that runs alone (PgConnection::Exec's `first`).
const std::string& PgLockWait();

// The search index: a trigram index (the pg_trgm extension) over summary
// and details, which finds the candidates of a search; the search's own
// condition still decides. Optional: the extension may be missing from the
// server, or the role may not be allowed to create it.
//
// One row, one column: whether the search index exists in the current schema.
extern const char kPgSearchIndexPresent[];
// Drops the search index of the current schema, if any; fails, dropping
// nothing, when the relation of that name there is not an index.
extern const char kPgDropSearchIndex[];
// Creates the extension in the current schema unless the database has it.
extern const char kPgCreateTrigramExtension[];
// One row holding the quoted name of the schema the extension lives in, or
// no row when the database lacks it.
extern const char kPgTrigramSchema[];
// The index, with the extension's operator class named in `quoted_schema`
// (already quoted as an identifier), since that schema need not be on the
// search path.
std::string PgCreateSearchIndex(std::string_view quoted_schema);
extern const char kPgCountEntries[];

extern const char kPgInsertEntry[];
const std::string& PgSelectEntryById();
const std::string& PgSelectEntryByEventKey();
extern const char kPgInsertTodo[];
extern const char kPgInsertTodoIfAbsent[];
const std::string& PgSelectTodoById();
extern const char kPgCompleteTodo[];
extern const char kPgReopenTodo[];

// Snapshot reads, in ID order, a page of at most kPgSnapshotPageRows at a
// time after the last ID read ($1); a shorter page is the last. The recaps
// read selects the table's nine columns in its order.
inline constexpr int kPgSnapshotPageRows = 1000;
const std::string& PgSnapshotEntries();
const std::string& PgSnapshotTodos();
const std::string& PgSnapshotRecaps();

// A statement and its parameters in order ($1, $2, ...), all sent as text;
// LIMIT and OFFSET values are 64-bit integers written out.
struct PgQuery {
  std::string sql;
  std::vector<std::string> params;
};

// The ASCII-only lower-casing the search compares with; the search text is
// folded the same way before it is sent.
std::string FoldAsciiCase(std::string_view text);

// The page read of `plan`. With `search_index`, a search text long enough
// to hold a trigram gets a second condition that the search index can
// serve and every match satisfies (a pattern of at most its first 32
// characters, whatever its length); the search's own condition stays.
PgQuery PgEntryQuery(const EntryQueryPlan& plan, bool search_index);
PgQuery PgTodoQuery(const TodoQueryPlan& plan);

// The UPDATE of a todo's changed columns; its parameters are the present
// values in the order of kTodoChangeColumns, then the ID.
std::string PgTodoUpdate(const TodoChanges& changes);

// Reads row `row` of a result whose statement selected the entry columns
// (every entry read here) into `entry`, reusing the storage of its strings.
absl::Status ScanPgEntry(const PgResult& result, int row, Entry* entry);

// Reads row `row` of a result whose statement selected the todo columns.
// Fails when a column other than completed_at is NULL, or with the JSON
// reader's message when the tag-list text is not an array of strings.
absl::StatusOr<Todo> ScanPgTodo(const PgResult& result, int row);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_PG_STATEMENTS_H_
