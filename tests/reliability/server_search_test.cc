// The search index of server journals, at the store: a new journal gets it
// when the server allows, a journal without it (dropped, or a role that may
// not create the extension) still searches, BuildSearchIndex makes it in one
// transaction or fails saying why and changes nothing, the extension may
// live in another schema than the journal, and every search reads the same
// pages with the index as without it.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/status.h"
#include "journal/pg/statements.h"
#include "journal/pg/store.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

using journal::Entry;
using journal::EntryCursor;
using journal::EntryQueryPlan;
using journal::Paging;
using journal::PgStore;
using journal::SearchIndexBuild;

constexpr char kSearchIndex[] = "entries_search i";

std::unique_ptr<PgStore> OpenJournal(const std::string& uri) {
  absl::StatusOr<std::unique_ptr<PgStore>> store = PgStore::Open(uri);
  EXPECT_TRUE(store.ok()) << base::Message(store.status());
  return store.ok() ? *std::move(store) : nullptr;
}

bool Contains(const std::vector<std::string>& relations, const std::string& relation) {
  return std::find(relations.begin(), relations.end(), relation) != relations.end();
}

// The IDs of the page `plan` reads, or of every page in turn for keyset
// paging (following the cursor until a short page).
std::vector<std::string> ReadIds(PgStore& store, EntryQueryPlan plan) {
  std::vector<std::string> ids;
  std::vector<Entry> page;
  for (;;) {
    const absl::Status read = store.ReadEntries(plan, &page);
    EXPECT_TRUE(read.ok()) << base::Message(read);
    if (!read.ok()) return ids;
    for (const Entry& entry : page) ids.push_back(entry.id);
    if (plan.paging == Paging::kOffset || page.size() < static_cast<size_t>(plan.limit)) break;
    plan.after = EntryCursor{page.back().occurred_at, page.back().id};
  }
  return ids;
}

// How many of `entries` hold `text` in their summary or details, ASCII
// letters folded.
size_t Matching(const std::vector<Entry>& entries, const std::string& text) {
  const std::string folded = journal::FoldAsciiCase(text);
  return std::count_if(entries.begin(), entries.end(), [&](const Entry& e) {
    return journal::FoldAsciiCase(e.summary).find(folded) != std::string::npos ||
           journal::FoldAsciiCase(e.details).find(folded) != std::string::npos;
  });
}

// Records the progress calls of a build.
struct Progress {
  std::vector<std::pair<int64_t, int64_t>> calls;
  std::function<void(int64_t, int64_t)> Callback() {
    return [this](int64_t done, int64_t total) { calls.emplace_back(done, total); };
  }
};

// Entries whose summary and details hold `texts`, spread over projects,
// kinds, tags and times, with ties in time so that the ID decides order.
std::vector<Entry> Fixture(const std::vector<std::string>& texts) {
  const char* const projects[] = {"/p/a", "/p/b", ""};
  const char* const kinds[] = {"decision", "release", "blocker"};
  const std::vector<std::vector<std::string>> tags = {{}, {"ops"}, {"db", "ops"}};
  std::vector<Entry> entries;
  const int n = static_cast<int>(texts.size());
  for (int i = 0; i < 3 * n; ++i) {
    Entry e;
    e.id = absl::StrFormat("ENTRY%021d", i);
    e.occurred_at = absl::StrFormat("2026-03-%02dT10:00:00.000000000Z", 1 + (i * 7) % 11);
    e.timezone = "+00:00";
    e.project = projects[i % 3];
    e.kind = kinds[(i / 3) % 3];
    e.tags = tags[(i / 2) % 3];
    e.summary = texts[i % n];
    e.details = i % 4 == 0 ? "" : texts[(i * 5 + 1) % n];
    entries.push_back(std::move(e));
  }
  return entries;
}

// A database of the test's own, for what the shared one cannot show (the
// extension missing, or a role's rights on the database), and the roles
// made for it; all dropped afterwards.
class ScopedDatabase {
 public:
  // With a `locale`, the database takes it for LC_COLLATE and LC_CTYPE;
  // else it has the C locale.
  explicit ScopedDatabase(const PgCluster& cluster, const std::string& locale = "")
      : cluster_(cluster), name_(UniquePgName("search")) {
    const absl::Status made =
        locale.empty()
            ? cluster_.CreateDatabase(name_)
            : cluster_.Execute("CREATE DATABASE " + name_ +
                               " TEMPLATE template0 ENCODING 'UTF8' LOCALE '" + locale + "'");
    EXPECT_TRUE(made.ok()) << base::Message(made);
  }
  ~ScopedDatabase() {
    cluster_.Execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)").IgnoreError();
    for (const std::string& role : roles_) {
      cluster_.Execute("DROP ROLE IF EXISTS " + role).IgnoreError();
    }
  }
  const std::string& name() const { return name_; }

  // A login role with no rights beyond PUBLIC's, owning a new schema of
  // the same name in this database: the name, and the URI of a journal
  // there in the role's name.
  struct Team {
    std::string name;
    std::string uri;
  };
  Team NewTeam() {
    const std::string role = UniquePgName("team");
    roles_.push_back(role);
    Execute("CREATE ROLE " + role + " LOGIN", "postgres");
    Execute("CREATE SCHEMA " + role + " AUTHORIZATION " + role, name_);
    PgUriOptions options;
    options.database = name_;
    options.user = role;
    options.search_path = role;
    return {role, cluster_.Uri(options)};
  }

  void Execute(const std::string& sql, const std::string& database) const {
    const absl::Status status = cluster_.Execute(sql, database);
    EXPECT_TRUE(status.ok()) << sql << ": " << base::Message(status);
  }
  // The schema holding pg_trgm, or "" when the database lacks it.
  std::string ExtensionSchema() const {
    absl::StatusOr<PgRows> rows = cluster_.Query(
        "SELECT extnamespace::regnamespace::text FROM pg_extension WHERE extname = 'pg_trgm'",
        name_);
    EXPECT_TRUE(rows.ok()) << base::Message(rows.status());
    return rows.ok() && !rows->empty() ? rows->front()[0].value_or("") : "";
  }

 private:
  const PgCluster& cluster_;
  std::string name_;
  std::vector<std::string> roles_;
};

using ServerSearchIndexTest = ServerJournalTest;

// A journal made where the database lacks pg_trgm gets the extension in its
// own schema and the index beside its tables.
TEST_F(ServerSearchIndexTest, NewJournalGetsTheIndexAndTheExtensionIfMissing) {
  ScopedDatabase database(cluster());
  ASSERT_EQ(database.ExtensionSchema(), "");
  PgUriOptions options;
  options.database = database.name();
  ASSERT_NE(OpenJournal(cluster().Uri(options)), nullptr);
  EXPECT_EQ(ServerRelations(cluster(), "public", database.name()), JournalRelations());
  EXPECT_EQ(database.ExtensionSchema(), "public");
}

// The journal in a schema of its own while pg_trgm lives in public (as the
// shared server has it): the index names the operator class there, nothing
// is made in public, and the search statement can read through the index.
TEST_F(ServerSearchIndexTest, ExtensionInAnotherSchemaThanTheJournal) {
  std::unique_ptr<PgStore> store = OpenJournal(uri());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(ServerRelations(cluster(), schema()), JournalRelations());
  absl::StatusOr<PgConnection> connection = cluster().Connect();
  ASSERT_TRUE(connection.ok()) << base::Message(connection.status());
  // With nothing but the catalog on the path, the definition names every
  // schema.
  ASSERT_TRUE(connection->Execute("SET search_path = pg_catalog").ok());
  absl::StatusOr<std::string> definition = connection->QueryValue(
      "SELECT pg_get_indexdef(to_regclass(quote_ident($1) || '.entries_search'))", {schema()});
  ASSERT_TRUE(definition.ok()) << base::Message(definition.status());
  EXPECT_NE(definition->find("public.gin_trgm_ops"), std::string::npos) << *definition;

  EntryQueryPlan plan;
  plan.search = "Rare_Word";
  const journal::PgQuery query = journal::PgEntryQuery(plan, /*search_index=*/true);
  ASSERT_TRUE(connection
                  ->Execute("SET search_path = \"" + schema() +
                            "\"; SET enable_seqscan = off; SET enable_indexscan = off")
                  .ok());
  absl::StatusOr<PgRows> explained = connection->Query("EXPLAIN " + query.sql, query.params);
  ASSERT_TRUE(explained.ok()) << base::Message(explained.status());
  std::string text;
  for (const PgRow& row : *explained) text += row[0].value_or("") + "\n";
  EXPECT_NE(text.find("Bitmap Index Scan on entries_search"), std::string::npos) << text;
}

// A journal found without the index (dropped here) searches all the same;
// BuildSearchIndex makes it, and a second call finds it made.
TEST_F(ServerSearchIndexTest, BuildMakesAMissingIndexOnce) {
  std::unique_ptr<PgStore> store = OpenJournal(uri());
  ASSERT_NE(store, nullptr);
  const std::vector<Entry> entries = Fixture({"Deploy the API", "rollback", "deploy again"});
  for (const Entry& entry : entries) ASSERT_TRUE(store->InsertEntry(entry).ok());
  ASSERT_TRUE(cluster().Execute("DROP INDEX \"" + schema() + "\".entries_search").ok());

  store = OpenJournal(uri());
  ASSERT_NE(store, nullptr);
  EntryQueryPlan plan;
  plan.search = "DEPLOY";
  const std::vector<std::string> want = ReadIds(*store, plan);
  EXPECT_EQ(want.size(), Matching(entries, plan.search));

  Progress progress;
  absl::StatusOr<SearchIndexBuild> built = store->BuildSearchIndex(progress.Callback());
  ASSERT_TRUE(built.ok()) << base::Message(built.status());
  EXPECT_EQ(built->outcome, SearchIndexBuild::Outcome::kBuilt);
  EXPECT_EQ(built->entries, 9);
  EXPECT_EQ(progress.calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 9}, {9, 9}}));
  EXPECT_EQ(ServerRelations(cluster(), schema()), JournalRelations());
  EXPECT_EQ(ReadIds(*store, plan), want);

  store = OpenJournal(uri());
  ASSERT_NE(store, nullptr);
  absl::StatusOr<SearchIndexBuild> again = store->BuildSearchIndex(progress.Callback());
  ASSERT_TRUE(again.ok()) << base::Message(again.status());
  EXPECT_EQ(again->outcome, SearchIndexBuild::Outcome::kPresent);
  EXPECT_EQ(again->entries, 9);
}

// A rebuild drops the index and makes it anew in one transaction, whether
// the journal had it or not; the answers stay the scan's.
TEST_F(ServerSearchIndexTest, RebuildMakesTheIndexAnew) {
  std::unique_ptr<PgStore> store = OpenJournal(uri());
  ASSERT_NE(store, nullptr);
  const std::vector<Entry> entries = Fixture({"Deploy the API", "数据库迁移", "deploy again"});
  for (const Entry& entry : entries) ASSERT_TRUE(store->InsertEntry(entry).ok());
  EntryQueryPlan plan;
  plan.search = "DEPLOY";
  const std::vector<std::string> want = ReadIds(*store, plan);
  EXPECT_EQ(want.size(), Matching(entries, plan.search));
  for (bool drop_first : {false, true}) {
    SCOPED_TRACE(drop_first ? "no index" : "index present");
    if (drop_first) {
      ASSERT_TRUE(cluster().Execute("DROP INDEX \"" + schema() + "\".entries_search").ok());
      store = OpenJournal(uri());
      ASSERT_NE(store, nullptr);
    }
    Progress progress;
    absl::StatusOr<SearchIndexBuild> rebuilt = store->RebuildSearchIndex(progress.Callback());
    ASSERT_TRUE(rebuilt.ok()) << base::Message(rebuilt.status());
    EXPECT_EQ(rebuilt->outcome, SearchIndexBuild::Outcome::kBuilt);
    EXPECT_EQ(rebuilt->entries, 9);
    EXPECT_EQ(progress.calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 9}, {9, 9}}));
    EXPECT_EQ(ServerRelations(cluster(), schema()), JournalRelations());
    EXPECT_EQ(ReadIds(*store, plan), want);
  }
  // Without a callback, as the command passes none off a terminal.
  absl::StatusOr<SearchIndexBuild> quiet = store->RebuildSearchIndex({});
  ASSERT_TRUE(quiet.ok()) << base::Message(quiet.status());
  EXPECT_EQ(quiet->outcome, SearchIndexBuild::Outcome::kBuilt);
}

// A role without CREATE on the database cannot make pg_trgm: its new
// journal works without the index, and a build fails saying why and leaves
// everything as it was. Once an administrator installs the extension (in
// public), the same role can build the index.
TEST_F(ServerSearchIndexTest, RoleThatCannotCreateTheExtension) {
  ScopedDatabase database(cluster());
  const ScopedDatabase::Team team = database.NewTeam();
  std::unique_ptr<PgStore> store = OpenJournal(team.uri);
  ASSERT_NE(store, nullptr);
  const std::vector<Entry> entries = Fixture({"timeout in the pool", "all green"});
  for (const Entry& entry : entries) ASSERT_TRUE(store->InsertEntry(entry).ok());
  const std::vector<std::string> before = ServerRelations(cluster(), team.name, database.name());
  EXPECT_FALSE(Contains(before, kSearchIndex));
  EXPECT_EQ(before.size(), JournalRelations().size() - 1);
  EntryQueryPlan plan;
  plan.search = "TimeOut";
  const size_t matches = Matching(entries, plan.search);
  EXPECT_EQ(ReadIds(*store, plan).size(), matches);

  Progress progress;
  absl::StatusOr<SearchIndexBuild> refused = store->BuildSearchIndex(progress.Callback());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(base::Message(refused.status()),
            "search index: permission denied to create extension \"pg_trgm\"");
  EXPECT_EQ(ServerRelations(cluster(), team.name, database.name()), before);
  EXPECT_EQ(database.ExtensionSchema(), "");
  EXPECT_EQ(ReadIds(*store, plan).size(), matches);

  database.Execute("CREATE EXTENSION pg_trgm SCHEMA public", database.name());
  absl::StatusOr<SearchIndexBuild> built = store->BuildSearchIndex(progress.Callback());
  ASSERT_TRUE(built.ok()) << base::Message(built.status());
  EXPECT_EQ(built->outcome, SearchIndexBuild::Outcome::kBuilt);
  EXPECT_TRUE(Contains(ServerRelations(cluster(), team.name, database.name()), kSearchIndex));
  EXPECT_EQ(ServerRelations(cluster(), "public", database.name()), std::vector<std::string>());
  EXPECT_EQ(ReadIds(*store, plan).size(), matches);
}

// The build is one transaction: when it cannot have its lock on entries (a
// writer's transaction holds one) it gives up after the lock wait, and the
// extension it had made is gone again with the rest.
TEST_F(ServerSearchIndexTest, BuildThatCannotLockLeavesNothing) {
  ScopedDatabase database(cluster());
  PgUriOptions options;
  options.database = database.name();
  std::unique_ptr<PgStore> store = OpenJournal(cluster().Uri(options));
  ASSERT_NE(store, nullptr);
  database.Execute("DROP EXTENSION pg_trgm CASCADE", database.name());
  const std::vector<std::string> before = ServerRelations(cluster(), "public", database.name());
  ASSERT_FALSE(Contains(before, kSearchIndex));

  absl::StatusOr<PgConnection> writer = cluster().Connect(database.name());
  ASSERT_TRUE(writer.ok()) << base::Message(writer.status());
  ASSERT_TRUE(writer->Execute("BEGIN; LOCK TABLE entries IN ROW EXCLUSIVE MODE").ok());
  Progress progress;
  absl::StatusOr<SearchIndexBuild> locked = store->BuildSearchIndex(progress.Callback());
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(base::Message(locked.status()),
            "search index: database is locked: no lock on the server within 5 s");
  EXPECT_EQ(ServerRelations(cluster(), "public", database.name()), before);
  EXPECT_EQ(database.ExtensionSchema(), "");

  ASSERT_TRUE(writer->Execute("COMMIT").ok());
  absl::StatusOr<SearchIndexBuild> built = store->BuildSearchIndex(progress.Callback());
  ASSERT_TRUE(built.ok()) << base::Message(built.status());
  EXPECT_EQ(built->outcome, SearchIndexBuild::Outcome::kBuilt);
  EXPECT_EQ(database.ExtensionSchema(), "public");
}

// Checks that every search of a table of texts, with each of a table of
// other conditions, reads the same pages through the search index as by a
// scan, on a new journal that `options` names (the database and schema
// only). The index store's session is told to avoid scans, so that even
// this small table is read through the index wherever the statement lets it.
void ExpectSamePagesWithAndWithoutTheIndex(const PgCluster& cluster, PgUriOptions options) {
  // Long texts, whose searches give the index only a part of themselves:
  // 300 characters with LIKE's own about the cut, 5,000 Chinese ones.
  std::string long_ascii;
  while (long_ascii.size() < 300) long_ascii += "Step 10% of a_b\\c done; ";
  long_ascii.resize(300);
  std::string long_han;
  for (int i = 0; i < 1000; ++i) long_han += i % 3 == 0 ? "数据库迁移" : "部署到生产";
  const std::vector<std::string> texts = {
      long_ascii,
      long_han,
      "Deploy the API to production",
      "deploy ROLLBACK finished",
      "Café opened under a CAFÉ sign",
      "cafe without accent",
      "数据库连接池迁移完成",
      "部署到生产环境",
      "Rocket 🚀🚀 launch",
      "50% done, 100%% sure",
      "snake_case_name",
      "path a\\b\\c and C:\\Users",
      "glob *.tmp removed",
      "she said \"hello\" loudly",
      "ΑΣΑ and Straße",
      "MiXeD CaSe TeXt",
      "x",
      "abcdefghijklmnopqrstuvwxyz",
  };
  std::unique_ptr<PgStore> scan = OpenJournal(cluster.Uri(options));
  ASSERT_NE(scan, nullptr);
  for (const Entry& entry : Fixture(texts)) ASSERT_TRUE(scan->InsertEntry(entry).ok());
  scan->UseSearchIndex(false);
  options.settings = {{"enable_seqscan", "off"}, {"enable_indexscan", "off"}};
  std::unique_ptr<PgStore> indexed = OpenJournal(cluster.Uri(options));
  ASSERT_NE(indexed, nullptr);

  // Texts of one to twenty characters that the fixture holds, and texts
  // it does not: ASCII case folds, nothing else does, and LIKE's special
  // characters are ordinary.
  const char* const present[] = {
      "deploy", "DEPLOY T", "café", "CAFÉ",      "cafÉ",       "Cafe",
      "数据库", "库连接",   "生产", "🚀",         "🚀🚀",         "🚀🚀 L",
      "%",      "50%",      "%%",   "done, 100", "_",          "e_c",
      "\\",     "a\\b",     "*",    "*.tmp",     "\"hello\"",  "\"",
      "ΑΣ",     "straße",   "x",    "ab",        "MIXED case", "abcdefghijklmnopqrst"};
  const char* const absent[] = {
      "éé", "%d", "_%", "\\\\", "ασα", "STRASSE", "qq", "zzz", "abcdefghijklmnopqrsz"};
  std::vector<std::pair<std::string, bool>> searches;
  for (const char* text : present) searches.emplace_back(text, true);
  for (const char* text : absent) searches.emplace_back(text, false);
  std::string long_absent;
  for (int i = 0; i < 20000; ++i) long_absent += "迁移完成 ";  // 100,000 characters
  for (const auto& [text, is_present] : std::vector<std::pair<std::string, bool>>{
           {long_ascii, true},
           {journal::FoldAsciiCase(long_ascii.substr(7, 250)), true},
           {long_ascii.substr(0, 299) + "q", false},
           {long_han, true},
           {long_han.substr(3 * 17, 3 * 4000), true},
           {long_han + "x", false},
           {long_absent, false}}) {
    searches.emplace_back(text, is_present);
  }

  // The search alone first, then with the other conditions two at a time,
  // then a page of an offset and keyset pages.
  std::vector<EntryQueryPlan> filters(6);
  filters[1].project = "/p/a";
  filters[1].tag = "ops";
  filters[2].kind = "release";
  filters[2].since = "2026-03-03T00:00:00.000000000Z";
  filters[2].until = "2026-03-09T00:00:00.000000000Z";
  filters[3].no_project = true;
  filters[3].untagged = true;
  filters[4].limit = 2;
  filters[4].offset = 1;
  filters[5].paging = Paging::kKeyset;
  filters[5].limit = 3;
  for (const auto& [text, is_present] : searches) {
    for (size_t f = 0; f < filters.size(); ++f) {
      SCOPED_TRACE(absl::StrFormat("search %s, filters %d", text, f));
      EntryQueryPlan plan = filters[f];
      plan.search = text;
      const std::vector<std::string> want = ReadIds(*scan, plan);
      EXPECT_EQ(ReadIds(*indexed, plan), want);
      if (f == 0) {
        EXPECT_EQ(!want.empty(), is_present);
      }
    }
  }
}

TEST_F(ServerSearchIndexTest, SamePagesWithAndWithoutTheIndex) {
  PgUriOptions options;
  options.search_path = schema();
  ExpectSamePagesWithAndWithoutTheIndex(cluster(), options);
}

// In a database whose character type knows letters beyond ASCII, pg_trgm
// makes trigrams of them and folds their case, unlike the search: the index
// finds more candidates, never fewer.
TEST_F(ServerSearchIndexTest, SamePagesWhereTrigramsFoldEveryLetter) {
  ScopedDatabase database(cluster(), "C.UTF-8");
  PgUriOptions options;
  options.database = database.name();
  ExpectSamePagesWithAndWithoutTheIndex(cluster(), options);
}

}  // namespace
}  // namespace jot::testing
