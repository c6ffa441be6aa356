#include "journal/pg/statements.h"

#include <array>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/status.h"
#include "base/utf8.h"
#include "journal/import.h"
#include "journal/store.h"
#include "journal/tags.h"

namespace jot::journal {
namespace {

// The entry columns every entry read selects, in this order: the select
// list is written from these expressions and ScanPgEntry reads by these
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
  kEntryColumnCount
};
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
static_assert(InColumnOrder(kEntrySelect));

// The same for todos and ScanPgTodo.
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

// The same for recaps, ScanPgRecap and the snapshot's copy of them.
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

// A statement made once, kept for the process's life.
const std::string& Keep(std::string text) { return *new std::string(std::move(text)); }

const std::string& EntryColumns() {
  static const std::string& text = Keep(SelectList(kEntrySelect, ", "));
  return text;
}

const std::string& TodoColumns() {
  static const std::string& text = Keep(SelectList(kTodoSelect, ","));
  return text;
}

const std::string& RecapColumns() {
  static const std::string& text = Keep(SelectList(kRecapSelect, ", "));
  return text;
}

// translate() with these two alphabets is lower() restricted to ASCII.
constexpr char kFold[] = "'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'";

// Builds a statement whose parameters are numbered as they are added.
class Builder {
 public:
  // Adds a value and returns its placeholder ("$3").
  std::string Param(std::string value) {
    query_.params.push_back(std::move(value));
    return absl::StrCat("$", query_.params.size());
  }
  PgQuery Finish(std::string sql) {
    query_.sql = std::move(sql);
    return std::move(query_);
  }

 private:
  PgQuery query_;
};

// "the field contains the folded search text", for one text column.
std::string Contains(std::string_view column, const std::string& placeholder) {
  return "strpos(translate(" + std::string(column) + ", " + kFold + "), " + placeholder + ")>0";
}

// "the tag list of `table` holds the tag at `placeholder`". A stored list
// may hold U+0000 (as the escape "\u0000"), which PostgreSQL's text cannot:
// turning such a tag into text fails the whole statement. A list without
// the escape anywhere (every list a server journal stores itself) is read
// as text at once; one with it is read element by element as JSON, which
// keeps the escapes, and only an element without the escape is turned into
// text, so a tag holding U+0000 matches no filter (no filter value can hold
// it) while the row's other tags still do. Escaped backslash pairs go
// first, so that a tag holding a backslash and "u0000" (stored as
// "\\u0000") still counts as text. CASE, because only it fixes the order of
// evaluation.
std::string HasTag(std::string_view table, const std::string& placeholder) {
  const std::string tags = std::string(table) + ".tags";
  return "CASE WHEN strpos(" + tags + R"(, E'\\u0000') = 0 THEN )" +
         "EXISTS (SELECT 1 FROM json_array_elements_text(" + tags +
         "::json) AS t(value) WHERE t.value=" + placeholder +
         ") ELSE EXISTS (SELECT 1 FROM json_array_elements(" + tags +
         "::json) AS t(value) WHERE CASE WHEN "
         R"(strpos(replace(t.value::text, E'\\\\', ''), E'\\u0000') = 0)"
         " THEN t.value #>> '{}' = " +
         placeholder + " END) END";
}

// Whether a search text can give the trigram index something to look up:
// pg_trgm finds nothing in a pattern of fewer than three characters.
bool LongEnoughForTrigrams(std::string_view text) {
  int characters = 0;
  for (size_t pos = 0; pos < text.size() && characters < 3; ++characters) {
    pos += base::DecodeRune(text, pos).length;
  }
  return characters >= 3;
}

// The most characters of a search text the trigram index is asked for.
// pg_trgm looks up every trigram of the pattern, so the whole of a long
// search (800k characters took minutes of server time) costs far more than
// a scan; any part of the text narrows correctly, since each match holds
// it, and 32 characters already make about 30 trigrams.
constexpr int kMaxIndexedCharacters = 32;

// The first kMaxIndexedCharacters characters of `text` (all of a shorter
// one), cut between characters.
std::string_view IndexedPart(std::string_view text) {
  size_t pos = 0;
  for (int characters = 0; pos < text.size() && characters < kMaxIndexedCharacters; ++characters) {
    pos += base::DecodeRune(text, pos).length;
  }
  return text.substr(0, pos);
}

// A LIKE pattern matching any text that holds `text`: '%', '_' and the
// escape character '\' in it stand for themselves.
std::string LikeContainsPattern(std::string_view text) {
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

}  // namespace

const std::vector<PgSchemaObject>& PgSchema() {
  static const std::vector<PgSchemaObject>* schema = new std::vector<PgSchemaObject>{
      {"entries",
       "",
       {"id", "occurred_at", "timezone", "project", "tags", "kind", "summary", "details",
        "source_ref", "event_key"},
       "CREATE TABLE IF NOT EXISTS entries ("
       "id TEXT COLLATE \"C\" PRIMARY KEY, "
       "occurred_at TEXT COLLATE \"C\" NOT NULL, "
       "timezone TEXT COLLATE \"C\" NOT NULL, "
       "project TEXT COLLATE \"C\" NOT NULL DEFAULT '', "
       "tags TEXT COLLATE \"C\" NOT NULL DEFAULT '[]', "
       "kind TEXT COLLATE \"C\" NOT NULL, "
       "summary TEXT COLLATE \"C\" NOT NULL, "
       "details TEXT COLLATE \"C\" NOT NULL DEFAULT '', "
       "source_ref TEXT COLLATE \"C\" NOT NULL DEFAULT '', "
       "event_key TEXT COLLATE \"C\")"},
      {"entries_event",
       "entries",
       {},
       "CREATE UNIQUE INDEX IF NOT EXISTS entries_event ON entries(project, event_key) "
       "WHERE event_key IS NOT NULL"},
      {"entries_time",
       "entries",
       {},
       "CREATE INDEX IF NOT EXISTS entries_time ON entries(occurred_at DESC, id DESC)"},
      {"entries_project_time",
       "entries",
       {},
       "CREATE INDEX IF NOT EXISTS entries_project_time ON entries(project, occurred_at DESC)"},
      {"todos",
       "",
       {"id", "title", "details", "project", "tags", "created_at", "completed_at"},
       "CREATE TABLE IF NOT EXISTS todos ("
       "id TEXT COLLATE \"C\" PRIMARY KEY, "
       "title TEXT COLLATE \"C\" NOT NULL, "
       "details TEXT COLLATE \"C\" NOT NULL DEFAULT '', "
       "project TEXT COLLATE \"C\" NOT NULL DEFAULT '', "
       "tags TEXT COLLATE \"C\" NOT NULL DEFAULT '[]', "
       "created_at TEXT COLLATE \"C\" NOT NULL, "
       "completed_at TEXT COLLATE \"C\")"},
      {"todos_status_time",
       "todos",
       {},
       "CREATE INDEX IF NOT EXISTS todos_status_time ON todos(completed_at, created_at DESC)"},
      {"todos_project", "todos", {}, "CREATE INDEX IF NOT EXISTS todos_project ON todos(project)"},
      {"recaps",
       "",
       {"id", "date", "timezone", "language", "model", "markdown", "sources", "created_at",
        "updated_at"},
       "CREATE TABLE IF NOT EXISTS recaps ("
       "id TEXT COLLATE \"C\" NOT NULL PRIMARY KEY, "
       "date TEXT COLLATE \"C\" NOT NULL, "
       "timezone TEXT COLLATE \"C\" NOT NULL, "
       "language TEXT COLLATE \"C\" NOT NULL, "
       "model TEXT COLLATE \"C\" NOT NULL, "
       "markdown TEXT COLLATE \"C\" NOT NULL, "
       "sources TEXT COLLATE \"C\" NOT NULL, "
       "created_at TEXT COLLATE \"C\" NOT NULL, "
       "updated_at TEXT COLLATE \"C\" NOT NULL)"},
      {"recaps_date",
       "recaps",
       {},
       "CREATE INDEX IF NOT EXISTS recaps_date ON recaps(date DESC, updated_at DESC)"},
  };
  return *schema;
}

const PgSchemaObject& PgSettingsTable() {
  static const PgSchemaObject* table = new PgSchemaObject{"settings",
                                                          "",
                                                          {"name", "value"},
                                                          "CREATE TABLE IF NOT EXISTS settings ("
                                                          "name TEXT COLLATE \"C\" PRIMARY KEY, "
                                                          "value TEXT COLLATE \"C\" NOT NULL)"};
  return *table;
}

const char kPgWriteSetting[] =
    "INSERT INTO settings (name, value) VALUES ($1, $2) "
    "ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value";
const char kPgReadSetting[] = "SELECT value FROM settings WHERE name = $1";
const char kPgSettingsPresent[] =
    "SELECT to_regclass(quote_ident(current_schema()) || '.settings') IS NOT NULL";
const char kPgSnapshotSettings[] = "SELECT name, value FROM settings ORDER BY name COLLATE \"C\"";

const PgSchemaObject& PgTokensTable() {
  static const PgSchemaObject* table = new PgSchemaObject{
      "tokens",
      "",
      {"name", "lookup", "digest", "scope", "project", "created_at", "last_used_at"},
      "CREATE TABLE IF NOT EXISTS tokens ("
      "name TEXT COLLATE \"C\" PRIMARY KEY, "
      "lookup TEXT COLLATE \"C\" NOT NULL UNIQUE, "
      "digest TEXT COLLATE \"C\" NOT NULL, "
      "scope TEXT COLLATE \"C\" NOT NULL, "
      "project TEXT COLLATE \"C\" NOT NULL DEFAULT '', "
      "created_at TEXT COLLATE \"C\" NOT NULL, "
      "last_used_at TEXT COLLATE \"C\" NOT NULL DEFAULT '')"};
  return *table;
}

const char kPgInsertToken[] =
    "INSERT INTO tokens (name, lookup, digest, scope, project, created_at, last_used_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (name) DO NOTHING";
const char kPgFindToken[] =
    "SELECT name, lookup, digest, scope, project, created_at, last_used_at FROM tokens "
    "WHERE lookup = $1";
const char kPgReadTokens[] =
    "SELECT name, lookup, digest, scope, project, created_at, last_used_at FROM tokens "
    "ORDER BY name COLLATE \"C\"";
const char kPgDeleteToken[] = "DELETE FROM tokens WHERE name = $1";
const char kPgMarkTokenUsed[] = "UPDATE tokens SET last_used_at = $1 WHERE name = $2";
const char kPgTokensPresent[] =
    "SELECT to_regclass(quote_ident(current_schema()) || '.tokens') IS NOT NULL";

const std::string& PgPresenceQuery() {
  static const std::string* query = [] {
    // The names are plain lower-case identifiers: no quoting needed.
    const auto regclass = [](std::string_view name) {
      return "to_regclass(quote_ident(current_schema()) || '." + std::string(name) + "')";
    };
    auto* text = new std::string("SELECT ");
    const char* separator = "";
    for (const PgSchemaObject& object : PgSchema()) {
      text->append(separator);
      text->append(regclass(object.name) + " IS NOT NULL");
      separator = " AND ";
    }
    // A view, or anything else but a table, under a table's name answers
    // reads with whatever it computes: only a table counts as there.
    // pg_identify_object's type is "table" for a plain and a partitioned
    // table alike, and is never translated. It is a function call, where a
    // look at pg_class by OID would cost a new session ~0.6 ms more to plan.
    for (const PgSchemaObject& object : PgSchema()) {
      if (!object.table.empty()) continue;
      absl::StrAppend(text,
                      " AND COALESCE((pg_catalog.pg_identify_object("
                      "'pg_catalog.pg_class'::regclass, ",
                      regclass(object.name), ", 0)).type = 'table', false)");
    }
    // The settings and tokens tables may be missing; anything else under
    // their names sends the open to the full look, which refuses it.
    const std::string settings = regclass(PgSettingsTable().name);
    const std::string tokens = regclass(PgTokensTable().name);
    for (const std::string& lazy : {settings, tokens}) {
      absl::StrAppend(text, " AND (", lazy,
                      " IS NULL OR COALESCE((pg_catalog.pg_identify_object("
                      "'pg_catalog.pg_class'::regclass, ",
                      lazy, ", 0)).type = 'table', false))");
    }
    text->append(", to_regclass(quote_ident(current_schema()) || '.entries_search') IS NOT NULL");
    absl::StrAppend(text, ", ", settings, " IS NOT NULL");
    absl::StrAppend(text, ", ", tokens, " IS NOT NULL");
    return text;
  }();
  return *query;
}

const std::string& PgOpenQuery() {
  static const std::string& text = Keep(
      "SELECT current_setting('server_encoding'), "
      "current_schema(), "
      "(SELECT string_agg(c.relname::text || ' ' || c.relkind::text || ' ' || "
      "COALESCE(a.attname::text, ''), ',') "
      "FROM pg_catalog.pg_class c "
      "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
      "AND NOT a.attisdropped AND c.relkind IN ('r', 'p') "
      "WHERE c.relnamespace = (SELECT n.oid FROM pg_catalog.pg_namespace n "
      "WHERE n.nspname = current_schema()) "
      "AND c.relname IN ('entries', 'entries_event', 'entries_time', 'entries_project_time', "
      "'todos', 'todos_status_time', 'todos_project', 'recaps', 'recaps_date', 'settings', "
      "'tokens'))");
  return text;
}

const std::string& PgLockWait() {
  // kLockWaitMs in whole seconds.
  static_assert(kLockWaitMs % 1000 == 0);
  static const std::string& text =
      Keep(absl::StrCat("SELECT set_config('lock_timeout', '", kLockWaitMs / 1000, "s', true)"));
  return text;
}

const char kPgSearchIndexPresent[] =
    "SELECT to_regclass(quote_ident(current_schema()) || '.entries_search') IS NOT NULL";

const char kPgDropSearchIndex[] =
    "DO $$BEGIN IF to_regclass(quote_ident(current_schema()) || '.entries_search') IS NOT NULL "
    "THEN EXECUTE 'DROP INDEX ' || quote_ident(current_schema()) || '.entries_search'; "
    "END IF; END$$";

const char kPgCreateTrigramExtension[] = "CREATE EXTENSION IF NOT EXISTS pg_trgm";

const char kPgTrigramSchema[] =
    "SELECT quote_ident(n.nspname) FROM pg_catalog.pg_extension e "
    "JOIN pg_catalog.pg_namespace n ON n.oid = e.extnamespace WHERE e.extname = 'pg_trgm'";

std::string PgCreateSearchIndex(std::string_view quoted_schema) {
  // COLLATE "C" as in the search's condition, so that the planner matches
  // the two even on a table whose columns were made with another collation.
  const std::string op_class = std::string(quoted_schema) + ".gin_trgm_ops";
  return "CREATE INDEX entries_search ON entries USING gin (summary COLLATE \"C\" " + op_class +
         ", details COLLATE \"C\" " + op_class + ")";
}

const char kPgCountEntries[] = "SELECT count(*) FROM entries";

const char kPgInsertEntry[] =
    "INSERT INTO entries (id, occurred_at, timezone, project, kind, summary, details, "
    "source_ref, event_key, tags) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
    "ON CONFLICT DO NOTHING";

const std::string& PgSelectEntryById() {
  static const std::string& text = Keep("SELECT " + EntryColumns() + " FROM entries WHERE id=$1");
  return text;
}

const std::string& PgSelectEntryByEventKey() {
  static const std::string& text =
      Keep("SELECT " + EntryColumns() + " FROM entries WHERE project=$1 AND event_key=$2");
  return text;
}

const char kPgInsertTodo[] =
    "INSERT INTO todos (id,title,details,project,tags,created_at,completed_at) "
    "VALUES ($1,$2,$3,$4,$5,$6,$7)";

const char kPgInsertTodoIfAbsent[] =
    "INSERT INTO todos (id,title,details,project,tags,created_at,completed_at) "
    "VALUES ($1,$2,$3,$4,$5,$6,$7) ON CONFLICT DO NOTHING";

const std::string& PgSelectTodoById() {
  static const std::string& text = Keep("SELECT " + TodoColumns() + " FROM todos WHERE id=$1");
  return text;
}

const char kPgCompleteTodo[] =
    "UPDATE todos SET completed_at=COALESCE(completed_at,$1) WHERE id=$2";

const char kPgReopenTodo[] = "UPDATE todos SET completed_at=NULL WHERE id=$1";

const char kPgInsertRecap[] =
    "INSERT INTO recaps (id, date, timezone, language, model, markdown, sources, created_at, "
    "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)";

const char kPgInsertRecapIfAbsent[] =
    "INSERT INTO recaps (id, date, timezone, language, model, markdown, sources, created_at, "
    "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT DO NOTHING";

const std::string& PgSelectRecap() {
  static const std::string& text =
      Keep("SELECT " + RecapColumns() +
           " FROM recaps WHERE date=$1 AND timezone=$2 AND language=$3 "
           "ORDER BY updated_at COLLATE \"C\" DESC, id COLLATE \"C\" DESC LIMIT 1");
  return text;
}

const std::string& PgSelectLatestRecap() {
  static const std::string& text =
      Keep("SELECT " + RecapColumns() +
           " FROM recaps WHERE date=$1 AND timezone=$2 "
           "ORDER BY updated_at COLLATE \"C\" DESC, id COLLATE \"C\" DESC LIMIT 1");
  return text;
}

const char kPgUpdateRecap[] =
    "UPDATE recaps SET model=$1, markdown=$2, sources=$3, updated_at=$4 WHERE id=$5";

// An array, not IN over a subquery: each ID is then one look-up in the
// primary key, whatever the planner guesses of the subquery's size.
const char kPgEntryTimes[] =
    "SELECT id, occurred_at FROM entries "
    "WHERE id = ANY (ARRAY(SELECT json_array_elements_text($1::json)))";

const char kPgBeginSerializable[] = "BEGIN ISOLATION LEVEL SERIALIZABLE";

const std::string& PgSnapshotEntries() {
  static const std::string& text = Keep(absl::StrCat("SELECT ", EntryColumns(),
                                                     " FROM entries WHERE id COLLATE \"C\" > $1 "
                                                     "ORDER BY id COLLATE \"C\" LIMIT ",
                                                     kPgSnapshotPageRows));
  return text;
}

const std::string& PgSnapshotTodos() {
  static const std::string& text =
      Keep(absl::StrCat("SELECT ", TodoColumns(),
                        " FROM todos "
                        "WHERE id COLLATE \"C\" > $1 ORDER BY id COLLATE \"C\" LIMIT ",
                        kPgSnapshotPageRows));
  return text;
}

const std::string& PgSnapshotRecaps() {
  static const std::string& text =
      Keep(absl::StrCat("SELECT ", RecapColumns(),
                        " FROM recaps WHERE id COLLATE \"C\" > $1 ORDER BY id COLLATE \"C\" LIMIT ",
                        kPgSnapshotPageRows));
  return text;
}

std::string FoldAsciiCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

PgQuery PgEntryQuery(const EntryQueryPlan& plan, bool search_index) {
  Builder b;
  std::vector<std::string> conditions = {"1=1"};
  if (!plan.project.empty()) conditions.push_back("project=" + b.Param(plan.project));
  if (!plan.kind.empty()) conditions.push_back("kind=" + b.Param(plan.kind));
  if (!plan.event_key.empty()) {
    // Spelled out, the NOT NULL lets the partial index entries_event serve
    // the lookup: one probe with a project, a scan of the keyed rows without.
    conditions.push_back("event_key IS NOT NULL AND event_key=" + b.Param(plan.event_key));
  }
  if (plan.no_project) conditions.push_back("project=''");
  if (plan.untagged) conditions.push_back("json_array_length(tags::json)=0");
  if (plan.tag.has_value()) {
    conditions.push_back(HasTag("entries", b.Param(*plan.tag)));
  }
  if (!plan.search.empty()) {
    const std::string folded = FoldAsciiCase(plan.search);
    if (search_index && LongEnoughForTrigrams(folded)) {
      // Under COLLATE "C", ILIKE folds ASCII letters only: the same rule as
      // the condition below, which the index cannot serve. This one it can.
      // Only a bounded part of the text goes to the index (IndexedPart).
      const std::string pattern = b.Param(LikeContainsPattern(IndexedPart(folded)));
      conditions.push_back("(summary COLLATE \"C\" ILIKE " + pattern +
                           " OR details COLLATE \"C\" ILIKE " + pattern + ")");
    }
    const std::string search = b.Param(folded);
    conditions.push_back("(" + Contains("summary", search) + " OR " + Contains("details", search) +
                         ")");
  }
  if (plan.since.has_value()) {
    conditions.push_back("occurred_at COLLATE \"C\" >= " + b.Param(*plan.since));
  }
  if (plan.until.has_value()) {
    conditions.push_back("occurred_at COLLATE \"C\" < " + b.Param(*plan.until));
  }
  std::string tail;
  if (plan.paging == Paging::kOffset) {
    // Placeholders are numbered as they are made: one statement each.
    const std::string limit = b.Param(absl::StrCat(plan.limit));
    const std::string offset = b.Param(absl::StrCat(plan.offset));
    tail = " ORDER BY occurred_at COLLATE \"C\" DESC, id COLLATE \"C\" DESC LIMIT " + limit +
           " OFFSET " + offset;
  } else {
    if (plan.after.has_value()) {
      // Rows strictly after the cursor in listing order; the first
      // condition is a plain range on the leading column of entries_time.
      const std::string at = b.Param(plan.after->occurred_at);
      const std::string id = b.Param(plan.after->id);
      conditions.push_back("occurred_at COLLATE \"C\" <= " + at);
      conditions.push_back("(occurred_at COLLATE \"C\" < " + at + " OR (occurred_at = " + at +
                           " AND id COLLATE \"C\" < " + id + "))");
    }
    tail = " ORDER BY occurred_at COLLATE \"C\" DESC, id COLLATE \"C\" DESC LIMIT " +
           b.Param(absl::StrCat(plan.limit));
  }
  return b.Finish("SELECT " + EntryColumns() + " FROM entries WHERE " +
                  absl::StrJoin(conditions, " AND ") + tail);
}

PgQuery PgTodoQuery(const TodoQueryPlan& plan) {
  Builder b;
  std::vector<std::string> clauses = {"1=1"};
  if (plan.status == TodoStatus::kOpen) {
    clauses.push_back("completed_at IS NULL");
  } else if (plan.status == TodoStatus::kDone) {
    clauses.push_back("completed_at IS NOT NULL");
  }
  if (plan.no_project) {
    clauses.push_back("project=''");
  } else if (!plan.project.empty()) {
    clauses.push_back("project=" + b.Param(plan.project));
  }
  if (plan.untagged) clauses.push_back("json_array_length(tags::json)=0");
  if (plan.tag.has_value()) {
    clauses.push_back(HasTag("todos", b.Param(*plan.tag)));
  }
  if (!plan.search.empty()) {
    const std::string search = b.Param(FoldAsciiCase(plan.search));
    clauses.push_back("(" + Contains("title", search) + " OR " + Contains("details", search) + ")");
  }
  const std::string limit = b.Param(absl::StrCat(plan.limit));
  const std::string offset = b.Param(absl::StrCat(plan.offset));
  return b.Finish("SELECT " + TodoColumns() + " FROM todos WHERE " +
                  absl::StrJoin(clauses, " AND ") +
                  " ORDER BY created_at COLLATE \"C\" DESC, id COLLATE \"C\" DESC LIMIT " + limit +
                  " OFFSET " + offset);
}

PgQuery PgRecapQuery(const RecapQueryPlan& plan) {
  Builder b;
  std::vector<std::string> clauses = {"1=1"};
  if (plan.since.has_value()) clauses.push_back("date COLLATE \"C\" >= " + b.Param(*plan.since));
  if (plan.until.has_value()) clauses.push_back("date COLLATE \"C\" <= " + b.Param(*plan.until));
  if (!plan.language.empty()) clauses.push_back("language=" + b.Param(plan.language));
  const std::string limit = b.Param(absl::StrCat(plan.limit));
  const std::string offset = b.Param(absl::StrCat(plan.offset));
  return b.Finish("SELECT " + RecapColumns() + " FROM recaps WHERE " +
                  absl::StrJoin(clauses, " AND ") +
                  " ORDER BY date COLLATE \"C\" DESC, updated_at COLLATE \"C\" DESC, "
                  "id COLLATE \"C\" DESC LIMIT " +
                  limit + " OFFSET " + offset);
}

std::string PgTodoUpdate(const TodoChanges& changes) {
  std::vector<std::string> clauses;
  int n = 0;
  for (const auto& [member, column] : kTodoChangeColumns) {
    if ((changes.*member).has_value()) clauses.push_back(absl::StrCat(column, "=$", ++n));
  }
  return absl::StrCat("UPDATE todos SET ", absl::StrJoin(clauses, ","), " WHERE id=$", n + 1);
}

absl::Status ScanPgEntry(const PgResult& result, int row, Entry* entry) {
  if (result.Columns() != kEntryColumnCount) {
    return base::Error(
        absl::StrFormat("entry row has %d columns, want %d", result.Columns(), kEntryColumnCount));
  }
  entry->id.assign(result.Text(row, kEntryId));
  entry->occurred_at.assign(result.Text(row, kEntryOccurredAt));
  entry->timezone.assign(result.Text(row, kEntryTimezone));
  entry->project.assign(result.Text(row, kEntryProject));
  entry->kind.assign(result.Text(row, kEntryKind));
  entry->summary.assign(result.Text(row, kEntrySummary));
  entry->details.assign(result.Text(row, kEntryDetails));
  entry->source_ref.assign(result.Text(row, kEntrySourceRef));
  entry->event_key.assign(result.Text(row, kEntryEventKey));
  return ParseTagListTextInto(result.Text(row, kEntryTags), &entry->tags);
}

absl::StatusOr<Todo> ScanPgTodo(const PgResult& result, int row) {
  for (const auto& [column, name] : kTodoSelect) {
    if (column != kTodoCompletedAt && result.IsNull(row, column)) {
      return base::Error(std::string("cannot read todo: column ") + name + " is null");
    }
  }
  Todo todo;
  todo.id = std::string(result.Text(row, kTodoId));
  todo.title = std::string(result.Text(row, kTodoTitle));
  todo.details = std::string(result.Text(row, kTodoDetails));
  todo.project = std::string(result.Text(row, kTodoProject));
  todo.created_at = std::string(result.Text(row, kTodoCreatedAt));
  if (!result.IsNull(row, kTodoCompletedAt)) {
    todo.completed_at = std::string(result.Text(row, kTodoCompletedAt));
  }
  JOT_ASSIGN_OR_RETURN(todo.tags, ParseTagListText(result.Text(row, kTodoTags)));
  return todo;
}

absl::StatusOr<Recap> ScanPgRecap(const PgResult& result, int row) {
  for (const auto& [column, name] : kRecapSelect) {
    if (result.IsNull(row, column)) {
      return base::Error(std::string("cannot read recap: column ") + name + " is null");
    }
  }
  Recap recap;
  recap.id = std::string(result.Text(row, kRecapId));
  recap.date = std::string(result.Text(row, kRecapDate));
  recap.timezone = std::string(result.Text(row, kRecapTimezone));
  recap.language = std::string(result.Text(row, kRecapLanguage));
  recap.model = std::string(result.Text(row, kRecapModel));
  recap.markdown = std::string(result.Text(row, kRecapMarkdown));
  recap.created_at = std::string(result.Text(row, kRecapCreatedAt));
  recap.updated_at = std::string(result.Text(row, kRecapUpdatedAt));
  JOT_ASSIGN_OR_RETURN(recap.sources, ParseTagListText(result.Text(row, kRecapSources)));
  return recap;
}

const char kPgImportSourceColumns[] =
    "SELECT c.relname || ' ' || a.attname FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
    "WHERE c.relnamespace = (SELECT oid FROM pg_catalog.pg_namespace "
    "WHERE nspname = current_schema()) "
    "AND c.relname IN ('entries', 'todos', 'recaps') AND a.attnum > 0 AND NOT a.attisdropped";

namespace {

// The keys read of an import source's table: what a page may take is
// decided from the sizes before any value is read.
template <size_t N>
std::string ImportKeys(const char* table, const char* const (&columns)[N]) {
  std::string size;
  for (const char* column : columns) {
    absl::StrAppend(&size, size.empty() ? "" : " + ", "least(coalesce(octet_length(", column,
                    "::text), 0), $3)");
  }
  return absl::StrCat(
      "SELECT id, ", size, " FROM ", table,
      " WHERE ($1::text IS NULL OR id COLLATE \"C\" > $1) ORDER BY id COLLATE \"C\" LIMIT $2");
}

// The rows read of an import source's table: a value over the bound stays
// on the server, and the row says which column held it.
template <size_t N>
std::string ImportRows(const char* table, const char* const (&columns)[N]) {
  std::string values;
  std::string over = "CASE";
  for (const char* column : columns) {
    absl::StrAppend(&values, "CASE WHEN octet_length(", column, "::text) <= $3 THEN ", column,
                    "::text END, ");
    absl::StrAppend(&over, " WHEN octet_length(", column, "::text) > $3 THEN '", column, "'");
  }
  return absl::StrCat(
      "SELECT ", values, over, " END FROM ", table,
      " WHERE ($1::text IS NULL OR id COLLATE \"C\" > $1) AND id COLLATE \"C\" <= $2"
      " ORDER BY id COLLATE \"C\"");
}

}  // namespace

const std::string& PgImportEntryKeys() {
  static const std::string& text = Keep(ImportKeys("entries", kImportEntryColumns));
  return text;
}

const std::string& PgImportEntryRows() {
  static const std::string& text = Keep(ImportRows("entries", kImportEntryColumns));
  return text;
}

const std::string& PgImportTodoKeys() {
  static const std::string& text = Keep(ImportKeys("todos", kImportTodoColumns));
  return text;
}

const std::string& PgImportTodoRows() {
  static const std::string& text = Keep(ImportRows("todos", kImportTodoColumns));
  return text;
}

const std::string& PgImportRecapKeys() {
  static const std::string& text = Keep(ImportKeys("recaps", kImportRecapColumns));
  return text;
}

const std::string& PgImportRecapRows() {
  static const std::string& text = Keep(ImportRows("recaps", kImportRecapColumns));
  return text;
}

}  // namespace jot::journal
