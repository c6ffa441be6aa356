// `import` facing a source it cannot trust: rows no add could have made are
// left out and named with their reason while the rest is copied, a value
// the source would compute at any size is never built, and the source file
// is read without a byte of it or of its directory changing.
#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

// The names in a directory, to tell that no side file was left.
std::set<std::string> Listing(const std::string& dir) {
  // The set holds the dot entries as well, which cancel out when two listings are compared. A
  // directory that cannot be opened gives an empty set, not a failure.
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) names.insert(e->d_name);
  ::closedir(d);
  return names;
}

// A sound entry row as SQL values, with one column replaced by `column` =
// `value` (SQL text).
std::string EntryRowSql(const std::string& id, const std::string& column,
                        const std::string& value) {
  // A vector of pairs keeps the column order fixed, so names and values stay aligned. Values are
  // SQL text, which is how NULL and expressions such as CAST can stand beside quoted strings. A
  // column name that is not in the list replaces nothing, and the row stays sound.
  const std::vector<std::pair<std::string, std::string>> sound = {
      {"id", "'" + id + "'"}, {"occurred_at", "'2026-01-02T03:04:05.000000000Z'"},
      {"timezone", "'UTC'"},  {"project", "''"},
      {"tags", "'[\"a\"]'"},  {"kind", "'decision'"},
      {"summary", "'fine'"},  {"details", "''"},
      {"source_ref", "''"},   {"event_key", "NULL"}};
  std::string names, values;
  // Both lists grow in one pass, so the nth value belongs to the nth name. With column kind and
  // value 'meeting', the other nine columns keep their sound text. An empty string is written as
  // two quotes, so the comma test on values holds after the first column.
  for (const auto& [name, text] : sound) {
    names += (names.empty() ? "" : ",") + name;
    values += (values.empty() ? "" : ",") + (name == column ? value : text);
  }
  // Nothing is escaped: an ID must hold no single quote, and a value must be a complete SQL
  // expression. The closing semicolon lets callers join many rows into one script.
  return "INSERT INTO entries (" + names + ") VALUES (" + values + ");";
}

std::string TodoRowSql(const std::string& id, const std::string& column, const std::string& value) {
  const std::vector<std::pair<std::string, std::string>> sound = {
      {"id", "'" + id + "'"},  {"title", "'a todo'"}, {"details", "''"},
      {"project", "''"},       {"tags", "'[]'"},      {"created_at", "'2026-01-02T03:04:05Z'"},
      {"completed_at", "NULL"}};
  std::string names, values;
  for (const auto& [name, text] : sound) {
    names += (names.empty() ? "" : ",") + name;
    values += (values.empty() ? "" : ",") + (name == column ? value : text);
  }
  return "INSERT INTO todos (" + names + ") VALUES (" + values + ");";
}

// A row with one column spoilt, and the reason listed for it (as JSON
// string content).
struct BadRow {
  // The value is SQL text and is spliced in unquoted. The reason is compared as it appears in the
  // output, so a quote in it must already carry its JSON backslash. For a row that spoils the ID
  // itself, id is just a label here.
  std::string id, column, value, reason;
};

// Text over the bound of every front end's input (4 MiB).
const std::string kOversized = "printf('%.*c', 4194305, 'x')";

// The order counts: rows are inserted in this order and InvalidJson expects them back in it. Each
// row spoils one column, so the reason can come from that column alone. The oversized texts are
// 4194305 bytes, one over the bound named in their reasons.
const std::vector<BadRow> kBadEntries = {
    {"KIND", "kind", "'meeting'",
     "kind must be one of milestone, release, deployment, migration, decision, blocker"},
    {"TIME", "occurred_at", "'2026-13-02T03:04:05.000000000Z'",
     "occurred_at must be RFC3339: month out of range"},
    {"TIMEFORM", "occurred_at", "'2026-01-02T03:04:05Z'",
     "occurred_at is not in the stored form 2026-01-02T03:04:05.000000000Z"},
    {"ZONE", "timezone", "'Mars/Olympus'",
     "invalid timezone \\\"Mars/Olympus\\\": unknown time zone Mars/Olympus"},
    {"BLANK", "summary", "' \t '", "summary is required"},
    {"EMPTY", "summary", "''", "summary is required"},
    {"TAGS", "tags", "'nope'", "tags: invalid character 'o' in literal null (expecting 'u')"},
    {"TAGOBJ", "tags", "'{}'", "tags: json: cannot decode object into array of strings"},
    {"U8KIND", "kind", "CAST(X'6465636973696F6EFF' AS TEXT)", "kind is not UTF-8"},
    {"U8SUMMARY", "summary", "CAST(X'6F6BFF' AS TEXT)", "summary is not UTF-8"},
    {"U8DETAILS", "details", "CAST(X'C3' AS TEXT)", "details is not UTF-8"},
    {"U8SOURCE", "source_ref", "CAST(X'80' AS TEXT)", "source_ref is not UTF-8"},
    {"U8KEY", "event_key", "CAST(X'FE' AS TEXT)", "event_key is not UTF-8"},
    {"U8TAGS", "tags", "CAST(X'5B22FF225D' AS TEXT)", "tags is not UTF-8"},
    {"U8ZONE", "timezone", "CAST(X'5554C3' AS TEXT)", "timezone is not UTF-8"},
    {"NOID", "id", "''", "id is required"},
    {"BIG", "details", kOversized, "details exceeds 4194304 bytes"},
    {"BIGSUMMARY", "summary", kOversized, "summary exceeds 4194304 bytes"},
};

// These are listed after all the bad entries in the expected output, again in table order.
const std::vector<BadRow> kBadTodos = {
    {"TTITLE", "title", "'  '", "title is required"},
    {"TCREATED", "created_at", "'yesterday'",
     "created_at must be RFC3339: year must be four digits"},
    {"TDONE", "completed_at", "'2026-01-02'",
     "completed_at must be RFC3339: expected \\\"T\\\" between the date and the time"},
    {"TTAGS", "tags", "'[1]'",
     "tags: json: cannot decode number into array element of type string"},
    {"TBIG", "details", kOversized, "details exceeds 4194304 bytes"},
};

// Sources come from the program's own add commands, so they have its real schema; tests then add
// spoilt rows with plain SQL, past the checks that add makes.
class ImportSourceTest : public ReliabilityTest {
 protected:
  // A journal made by the program: two sound entries and one todo.
  std::string MakeSource(const std::string& name) {
    std::string path = tmp() + "/" + name;
    for (const char* json : {R"({"kind":"decision","summary":"one"})",
                             R"({"kind":"release","summary":"two","event_key":"k"})"}) {
      ExpectOk(Jot({"add", "--no-project", "--db", path}, json));
    }
    ExpectOk(Jot({"todo", "add", "--no-project", "--db", path, "sound todo"}));
    return path;
  }
};

std::string InvalidJson(const std::string& record, const std::vector<BadRow>& rows) {
  std::string json;
  for (const BadRow& row : rows) {
    // A row without an ID is listed with the empty one.
    const std::string id = row.column == "id" ? "" : row.id;
    absl::StrAppend(&json, json.empty() ? "" : ",", "{\"id\":\"", id, "\",\"reason\":\"",
                    row.reason, "\",\"record\":\"", record, "\"}");
  }
  return json;
}

TEST_F(ImportSourceTest, RowsNoAddCouldMakeAreNamedAndTheRestCopied) {
  const std::string source = MakeSource("source.db");
  std::string sql;
  for (const BadRow& row : kBadEntries) sql += EntryRowSql(row.id, row.column, row.value);
  for (const BadRow& row : kBadTodos) sql += TodoRowSql(row.id, row.column, row.value);
  // Bytes a local journal keeps as they are: a project named by a
  // directory's bytes, a NUL in a details text.
  sql += EntryRowSql("U8PROJECT", "project", "CAST(X'2F70FF' AS TEXT)");
  sql += EntryRowSql("NUL", "details", "CAST(X'610062' AS TEXT)");
  sql += TodoRowSql("TU8TITLE", "title", "CAST(X'74FF' AS TEXT)");
  ExecuteSql(source, sql);
  // Taken after the spoilt rows are written and before the import, so a difference later can come
  // only from the import.
  const std::string before = ReadFile(source);
  const std::set<std::string> listing = Listing(tmp());

  const CommandResult r = Jot({"import", "--from", source, "--db", tmp() + "/target.db"});
  ExpectOk(r);
  const std::string& out = r.out;
  EXPECT_EQ(out,
            absl::StrCat("{\"entries\":{\"copied\":4,\"invalid\":", kBadEntries.size(),
                         ",\"present\":0,\"refused\":0},\"invalid\":[",
                         InvalidJson("entry", kBadEntries), ",", InvalidJson("todo", kBadTodos),
                         "],\"refused\":[],\"status\":\"imported\",\"todos\":{\"copied\":2,"
                         "\"invalid\":",
                         kBadTodos.size(), ",\"present\":0}}\n"));

  const auto rows = ReadEntries(tmp() + "/target.db");
  // Asserted, not just expected, because at() throws when the row is missing.
  ASSERT_EQ(rows.count("NUL"), 1u);
  // The explicit length of 3 keeps the NUL and the b after it; a plain literal would end at the
  // NUL and compare as one byte.
  EXPECT_EQ(rows.at("NUL").details, std::string("a\0b", 3));
  ASSERT_EQ(rows.count("U8PROJECT"), 1u);
  EXPECT_EQ(rows.at("U8PROJECT").project, "/p\xff");

  EXPECT_EQ(ReadFile(source), before);
  std::set<std::string> now = Listing(tmp());
  // The target was made in the same directory after the listing, so it is taken out by name. A
  // side file left by either database would still show.
  now.erase("target.db");
  EXPECT_EQ(now, listing);
}

TEST_F(ImportSourceTest, AGeneratedColumnIsNeverBuilt) {
  // 50 MB of details per row, made from nothing: a file of a few pages.
  const std::string source = tmp() + "/generated.db";
  // SQLite takes a zero-length file for a database without tables, which lets the test lay down
  // its own schema with a generated details column.
  WriteFile(source, "");
  // The column is VIRTUAL, so SQLite computes it on reading and stores nothing. Hex doubles
  // 25,000,000 zero bytes to 50,000,000 characters, and the 40 rows together would come to 2 GB if
  // built. The other columns are sound, which leaves details as the reason.
  ExecuteSql(source,
             "CREATE TABLE entries (id TEXT PRIMARY KEY, occurred_at TEXT, timezone TEXT,"
             " project TEXT, tags TEXT, kind TEXT, summary TEXT, source_ref TEXT, event_key TEXT,"
             " details TEXT GENERATED ALWAYS AS (hex(zeroblob(25000000))) VIRTUAL);"
             "CREATE TABLE todos (id TEXT PRIMARY KEY, title TEXT, details TEXT, project TEXT,"
             " tags TEXT, created_at TEXT, completed_at TEXT);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40)"
             " INSERT INTO entries (id, occurred_at, timezone, project, tags, kind, summary,"
             " source_ref) SELECT 'GEN' || i, '2026-01-02T03:04:05.000000000Z', 'UTC', '', '[]',"
             " 'decision', 'generated', '' FROM n;");
  const std::string before = ReadFile(source);
  const std::string target = tmp() + "/target.db";
  const CommandResult r = Jot({"import", "--from", source, "--db", target});
  ExpectOk(r);
  EXPECT_NE(r.out.find(R"("entries":{"copied":0,"invalid":40,"present":0,"refused":0})"),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(R"({"id":"GEN1","reason":"details exceeds 4194304 bytes","record":"entry"})"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(source), before);
  // The limit is 1 MiB, far below one details value, so even a single copied row would break it.
  EXPECT_LT(ReadFile(target).size(), size_t{1} << 20);
}

// With 250 bad rows the list ends at the hundredth, while the count still says 250 and the two
// sound entries are copied.
TEST_F(ImportSourceTest, TheListIsBoundedAndTheCountWhole) {
  const std::string source = MakeSource("source.db");
  // The kind is what spoils these rows. Padding to three digits gives IDs from BAD001 to BAD250,
  // so BAD100 and BAD101 mark the two sides of the cut.
  ExecuteSql(source,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250)"
             " INSERT INTO entries (id, occurred_at, timezone, kind, summary)"
             " SELECT printf('BAD%03d', i), '2026-01-02T03:04:05.000000000Z', 'UTC', 'nope', 's'"
             " FROM n;");
  const CommandResult r = Jot({"import", "--from", source, "--db", tmp() + "/target.db"});
  ExpectOk(r);
  EXPECT_NE(r.out.find(R"("entries":{"copied":2,"invalid":250,)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"id":"BAD100",)"), std::string::npos);
  EXPECT_EQ(r.out.find(R"({"id":"BAD101",)"), std::string::npos);
}

TEST_F(ImportSourceTest, ASourceThatIsNoJournalFailsAndStaysAsItWas) {
  // The target is made at once, as every command makes its journal.
  const std::string target = cwd() + "/target.db";
  struct Case {
    std::string name, sql, content, message;
  };
  // The first three open as databases but lack the journal's tables or columns: half.db has both
  // table names yet not all their columns. The last fails earlier, with SQLite's own message for a
  // file that is not a database.
  const std::vector<Case> cases = {
      {"empty.db", "", "", "not a jotline journal"},
      {"other.db", "CREATE TABLE notes (text TEXT);", "", "not a jotline journal"},
      {"half.db", "CREATE TABLE entries (id TEXT, summary TEXT); CREATE TABLE todos (id TEXT);", "",
       "not a jotline journal"},
      {"text.db", "", "plain text, no database here\n", "file is not a database"},
  };
  for (const Case& c : cases) {
    std::string path = tmp() + "/" + c.name;
    WriteFile(path, c.content);
    // Skipped for empty.db and text.db, whose content is the whole case; SQL could not run on the
    // plain text at all.
    if (!c.sql.empty()) ExecuteSql(path, c.sql);
    const std::string before = ReadFile(path);
    // Taken anew in each round, since every case adds its own file to the directory.
    const std::set<std::string> listing = Listing(tmp());
    const CommandResult r = Jot({"import", "--from", path, "--db", target});
    EXPECT_EQ(CleanFailureMessage(r), path + ": " + c.message);
    EXPECT_EQ(ReadFile(path), before) << c.name;
    EXPECT_EQ(Listing(tmp()), listing) << c.name;
  }
}

TEST_F(ImportSourceTest, AWriteAheadLogSourceIsLeftAsItWas) {
  // The program's own journals are in write-ahead-log mode, and reading
  // one makes side files that must be gone afterwards.
  const std::string source = MakeSource("source.db");
  const std::string before = ReadFile(source);
  const std::set<std::string> listing = Listing(tmp());
  const CommandResult r = Jot({"import", "--from", source, "--db", tmp() + "/target.db"});
  ExpectOk(r);
  // With no invalid row the output has no invalid count and no invalid list, unlike the import of
  // spoilt rows above.
  EXPECT_EQ(r.out,
            "{\"entries\":{\"copied\":2,\"present\":0,\"refused\":0},\"refused\":[],\"status\":"
            "\"imported\",\"todos\":{\"copied\":1,\"present\":0}}\n");
  // A checkpoint during the import would move log pages into the main file, so comparing its bytes
  // shows that none changed it.
  EXPECT_EQ(ReadFile(source), before);
  std::set<std::string> now = Listing(tmp());
  now.erase("target.db");
  EXPECT_EQ(now, listing);
}

}  // namespace
}  // namespace jot::testing
