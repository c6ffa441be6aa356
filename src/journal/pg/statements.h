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

// The access tokens, a table outside PgSchema() made as the settings table
// is: by the first insert, in its transaction, and checked as PgSchema()'s
// tables are when it is there. Every select reads the columns in the
// table's order (name, lookup, digest, scope, project, created_at,
// last_used_at); the insert binds them in that order ($1..$7) and does
// nothing when the name is taken. The find selects by lookup ($1), the
// read all by name; the delete takes the name ($1), the use mark the time
// ($1) and the name ($2). The presence look is kPgSettingsPresent's for
// this table.
const PgSchemaObject& PgTokensTable();
extern const char kPgInsertToken[];
extern const char kPgFindToken[];
extern const char kPgReadTokens[];
extern const char kPgDeleteToken[];
extern const char kPgMarkTokenUsed[];
extern const char kPgTokensPresent[];

// One row, three columns: the server encoding, the current schema (NULL when the search
// path names none that exists), and "relation kind column" triples of the
// schema's objects found in that schema, comma-separated (NULL when none).
const std::string& PgOpenQuery();

// One row, four columns: whether every table and index of PgSchema() exists in the
// current schema, each table as a table (plain or partitioned) and not a
// view or any other kind of relation, and the settings and tokens tables, when there is
// a relation of their name, as a table too ("t" or "f"; "f" too when the search
// path names no schema that exists), whether the search index exists
// there, whether a relation named as the settings table does, and whether one named
// as the tokens table does. It asks only the relation-name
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
// A recap: nine parameters in column order; the second skipped when its
// ID is stored.
extern const char kPgInsertRecap[];
extern const char kPgInsertRecapIfAbsent[];
// The recap of a date, zone and language ($1-$3); the most recently
// updated one of a date and zone ($1, $2).
const std::string& PgSelectRecap();
const std::string& PgSelectLatestRecap();
// Sets model, markdown, sources and updated_at ($1-$4) of the recap with
// ID $5.
extern const char kPgUpdateRecap[];
// The id and occurred_at of each entry whose ID the JSON array $1 lists.
extern const char kPgEntryTimes[];
// A transaction that the server aborts (SQLSTATE 40001) rather than let
// another one interleave with it.
extern const char kPgBeginSerializable[];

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
PgQuery PgRecapQuery(const RecapQueryPlan& plan);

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

// Reads row `row` of a result whose statement selected the recap columns.
// Fails when a column is NULL, or with the JSON reader's message when the
// sources text is not an array of strings.
absl::StatusOr<Recap> ScanPgRecap(const PgResult& result, int row);

// The source side of an import from a server journal, each run inside one
// BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY. The columns of the
// current schema's entries, todos and recaps relations (views too: a
// source is only read), one "table column" text per row.
extern const char kPgImportSourceColumns[];
// The keys read of a table: the ids after $1 (from the first when $1 is
// NULL) in byte order, at most $2 of them, each with the size of its row,
// every value counted up to $3 bytes.
const std::string& PgImportEntryKeys();
const std::string& PgImportTodoKeys();
// The rows read of a table: the rows with ids after $1 (as above) up to
// $2, in byte order; the columns of kImportEntryColumns or
// kImportTodoColumns as text, each NULL when over $3 bytes, and last the
// name of the first column over it (NULL when none is).
const std::string& PgImportEntryRows();
const std::string& PgImportTodoRows();
const std::string& PgImportRecapKeys();
const std::string& PgImportRecapRows();

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_PG_STATEMENTS_H_
