#include "journal/sqlite/search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/status.h"
#include "journal/sqlite/store.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::base::Message;
using ::jot::testing::TempDir;

TEST(SearchIndexTermsTest, EveryTrigramQuotedOnceOrNoneWhenTheIndexCannotHelp) {
  struct Case {
    std::string search;
    std::vector<std::string> terms;
  };
  const std::vector<Case> cases = {
      {"ab", {}},
      {"é日", {}},  // two characters, five bytes
      {"abc", {R"("abc")"}},
      {"Time out", {R"("Tim")", R"("ime")", R"("me ")", R"("e o")", R"(" ou")", R"("out")"}},
      {"aaaa", {R"("aaa")"}},
      {"日本語テ", {R"("日本語")", R"("本語テ")"}},
      {R"(a"b)", {R"("a""b")"}},
      {"%_*", {R"("%_*")"}},
      {"x😀y", {R"("x😀y")"}},
      {std::string("a\0bc", 4), {}},
      {"ab\xff", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchIndexTerms(c.search), c.terms) << c.search;
  }
}

// A long search asks for a bounded number of its trigrams, distinct and
// taken from all over the text, whatever its length or script.
TEST(SearchIndexTermsTest, ALongSearchAsksForABoundedSpreadOfItsTrigrams) {
  std::string han;
  for (int i = 0; i < 100000; ++i) {
    han += std::string("日本語数据库迁移完成部署到生产环境").substr(3 * (i * 7 % 17), 3);
  }
  std::string ascii;
  for (int i = 0; i < 5000; ++i) ascii += static_cast<char>('a' + (i * 13 + i / 26) % 26);
  for (const std::string& search : {han, ascii, std::string(300, 'z') + "end"}) {
    const std::vector<std::string> terms = SearchIndexTerms(search);
    ASSERT_FALSE(terms.empty());
    EXPECT_LE(terms.size(), kMaxSearchIndexTerms);
    std::vector<std::string> sorted = terms;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    size_t first = search.size();
    size_t last = 0;
    for (const std::string& term : terms) {
      const std::string trigram = term.substr(1, term.size() - 2);
      const size_t at = search.find(trigram);
      ASSERT_NE(at, std::string::npos) << trigram;
      first = std::min(first, at);
      last = std::max(last, search.rfind(trigram));
    }
    if (search.size() > 1000) {
      EXPECT_LT(first, search.size() / 4);
      EXPECT_GT(last, search.size() * 3 / 4);
    }
  }
  // The first and the last trigram are always among them.
  const std::vector<std::string> repeated = SearchIndexTerms(std::string(300, 'z') + "end");
  ASSERT_GE(repeated.size(), 2u);
  EXPECT_EQ(repeated.front(), R"("zzz")");
  EXPECT_EQ(repeated.back(), R"("end")");
}

class SearchIndexStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<SqliteStore> Open() {
    absl::StatusOr<std::unique_ptr<SqliteStore>> store = SqliteStore::Open(path_);
    EXPECT_TRUE(store.ok()) << Message(store.status());
    return store.ok() ? std::move(store).value() : nullptr;
  }

  // Whether the file holds the index and its triggers.
  static bool HasIndex(SqliteStore& store) {
    absl::StatusOr<SearchIndexCheck> check = CheckSearchIndex(store.db());
    EXPECT_TRUE(check.ok()) << Message(check.status());
    return check.ok() && check->health == SearchIndexHealth::kSound;
  }

  static void DropIndex(SqliteStore& store) {
    const absl::Status dropped = store.db().Exec(
        "DROP TRIGGER entries_search_insert; DROP TRIGGER entries_search_delete; "
        "DROP TRIGGER entries_search_update; DROP TABLE entries_search;");
    ASSERT_TRUE(dropped.ok()) << Message(dropped);
  }

  // Adds entries i in [from, to) with summaries that hold "word <i>".
  static void AddEntries(SqliteStore& store, int from, int to) {
    const absl::Status status = store.InTransaction([&]() -> absl::Status {
      for (int i = from; i < to; ++i) {
        Entry entry;
        entry.id = absl::StrFormat("E%025d", i);
        entry.occurred_at = absl::StrFormat("2026-01-01T00:00:%02d.%09dZ", i % 60, i);
        entry.timezone = "+00:00";
        entry.kind = "decision";
        entry.summary = absl::StrFormat("Word %d about the Cache", i);
        entry.details = i % 7 == 0 ? "Ünïcode and 日本語 text" : "";
        JOT_RETURN_IF_ERROR(store.InsertEntry(entry).status());
      }
      return absl::OkStatus();
    });
    ASSERT_TRUE(status.ok()) << Message(status);
  }

  // The IDs a search finds, through the index when the store has one and
  // again scanning; the two must agree.
  static std::vector<std::string> Search(SqliteStore& store, const std::string& search) {
    EntryQueryPlan plan;
    plan.search = search;
    plan.limit = 100000;
    std::vector<std::string> ids[2];
    for (bool use_index : {true, false}) {
      store.UseSearchIndex(use_index);
      std::vector<Entry> page;
      const absl::Status read = store.ReadEntries(plan, &page);
      EXPECT_TRUE(read.ok()) << Message(read);
      for (const Entry& entry : page) ids[use_index].push_back(entry.id);
    }
    store.UseSearchIndex(true);
    EXPECT_EQ(ids[true], ids[false]) << search;
    return ids[true];
  }

  TempDir dir_;
  std::string path_ = dir_.path() + "/log.db";
};

TEST_F(SearchIndexStoreTest, ANewJournalHasTheIndex) {
  std::unique_ptr<SqliteStore> store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(HasIndex(*store));
}

TEST_F(SearchIndexStoreTest, ASmallJournalGetsItWhenOpenedALargeOneWaitsForTheBuild) {
  {
    std::unique_ptr<SqliteStore> store = Open();
    ASSERT_NE(store, nullptr);
    DropIndex(*store);
    AddEntries(*store, 0, kSearchIndexBuiltOnOpen);
  }
  {
    std::unique_ptr<SqliteStore> store = Open();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(HasIndex(*store));
    DropIndex(*store);
    AddEntries(*store, kSearchIndexBuiltOnOpen, kSearchIndexBuiltOnOpen + 1);
  }
  std::unique_ptr<SqliteStore> store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(HasIndex(*store));
  EXPECT_EQ(Search(*store, "word 1000 ").size(), 1u);

  int64_t last_done = -1;
  int64_t last_total = -1;
  absl::StatusOr<SearchIndexBuild> build =
      store->BuildSearchIndex([&](int64_t done, int64_t total) {
        EXPECT_GE(done, last_done);
        last_done = done;
        last_total = total;
      });
  ASSERT_TRUE(build.ok()) << Message(build.status());
  EXPECT_EQ(build->outcome, SearchIndexBuild::Outcome::kBuilt);
  EXPECT_EQ(build->entries, kSearchIndexBuiltOnOpen + 1);
  EXPECT_EQ(last_done, kSearchIndexBuiltOnOpen + 1);
  EXPECT_EQ(last_total, kSearchIndexBuiltOnOpen + 1);
  EXPECT_TRUE(HasIndex(*store));
  EXPECT_EQ(Search(*store, "word 1000 ").size(), 1u);

  build = store->BuildSearchIndex({});
  ASSERT_TRUE(build.ok()) << Message(build.status());
  EXPECT_EQ(build->outcome, SearchIndexBuild::Outcome::kPresent);
  EXPECT_EQ(build->entries, kSearchIndexBuiltOnOpen + 1);
}

// The triggers keep the index current whoever writes: rows inserted,
// changed and deleted with plain SQL are found, or not, as scanning finds
// them.
TEST_F(SearchIndexStoreTest, EveryWriterOfTheFileKeepsTheIndexCurrent) {
  std::unique_ptr<SqliteStore> store = Open();
  ASSERT_NE(store, nullptr);
  AddEntries(*store, 0, 20);
  const absl::Status written = store->db().Exec(
      "INSERT INTO entries (id, occurred_at, timezone, kind, summary) "
      "VALUES ('X1', '2026-02-01T00:00:00Z', '+00:00', 'release', 'Shipped the ZEBRA build');"
      "UPDATE entries SET summary = 'now about giraffes' WHERE id = 'E0000000000000000000000003';"
      "UPDATE entries SET details = 'a zebra in the details' WHERE id = "
      "'E0000000000000000000000004';"
      "DELETE FROM entries WHERE id = 'E0000000000000000000000005';"
      "UPDATE entries SET rowid = 1000 WHERE id = 'E0000000000000000000000006';");
  ASSERT_TRUE(written.ok()) << Message(written);
  EXPECT_EQ(Search(*store, "zebra"),
            (std::vector<std::string>{"X1", "E0000000000000000000000004"}));
  EXPECT_EQ(Search(*store, "giraffe"), std::vector<std::string>{"E0000000000000000000000003"});
  EXPECT_EQ(Search(*store, "word 3 "), std::vector<std::string>{});
  EXPECT_EQ(Search(*store, "word 5 "), std::vector<std::string>{});
  EXPECT_EQ(Search(*store, "word 6 "), std::vector<std::string>{"E0000000000000000000000006"});
}

// The other tests would pass if searches never asked the index: here one
// entry is taken out of the index behind the triggers' back, and only the
// search through the index loses it.
TEST_F(SearchIndexStoreTest, SearchesAskTheIndex) {
  std::unique_ptr<SqliteStore> store = Open();
  ASSERT_NE(store, nullptr);
  AddEntries(*store, 0, 3);
  const absl::Status hidden = store->db().Exec(
      "INSERT INTO entries_search(entries_search, rowid, summary, details) "
      "SELECT 'delete', rowid, summary, details FROM entries "
      "WHERE id = 'E0000000000000000000000001'");
  ASSERT_TRUE(hidden.ok()) << Message(hidden);
  EntryQueryPlan plan;
  plan.search = "word 1 ";
  std::vector<Entry> page;
  ASSERT_TRUE(store->ReadEntries(plan, &page).ok());
  EXPECT_TRUE(page.empty());
  store->UseSearchIndex(false);
  ASSERT_TRUE(store->ReadEntries(plan, &page).ok());
  EXPECT_EQ(page.size(), 1u);
}

// More candidates than the index hands over: the search scans, and the
// answer is the same.
TEST_F(SearchIndexStoreTest, ACommonWordScansWithTheSameAnswer) {
  std::unique_ptr<SqliteStore> store = Open();
  ASSERT_NE(store, nullptr);
  AddEntries(*store, 0, 2500);
  EXPECT_EQ(Search(*store, "the cache").size(), 2500u);
  EXPECT_EQ(Search(*store, "日本語").size(), 358u);
  EXPECT_EQ(Search(*store, "ünï").size(), 0u);  // Ü is not an ASCII letter
}

// What the file holds of the index, as (name, sql) rows of sqlite_master.
std::vector<std::pair<std::string, std::string>> IndexObjects(SqliteStore& store) {
  std::vector<std::pair<std::string, std::string>> objects;
  absl::StatusOr<Statement> select = store.db().Prepare(
      "SELECT name, sql FROM sqlite_master WHERE name LIKE 'entries_search%' ORDER BY name");
  EXPECT_TRUE(select.ok()) << Message(select.status());
  if (!select.ok()) return objects;
  while (true) {
    absl::StatusOr<bool> row = select->Step();
    EXPECT_TRUE(row.ok()) << Message(row.status());
    if (!row.ok() || !*row) break;
    objects.emplace_back(select->ColumnText(0),
                         select->ColumnIsNull(1) ? "" : select->ColumnText(1));
  }
  return objects;
}

// Each way another writer may have damaged the index: searches give the
// scan's answer without asking it, adds work, a plain build reports it
// damaged and leaves it, and a rebuild mends it: afterwards the file holds
// what a new journal holds and searches ask the index again.
TEST_F(SearchIndexStoreTest, ADamagedIndexIsNotAskedAndARebuildMendsIt) {
  const struct {
    const char* name;
    const char* damage;
    // What opening leaves: the index damaged, or (orphaned triggers
    // dropped, the small journal given a new index) sound.
    SearchIndexHealth at_open;
  } cases[] = {
      {"insert trigger dropped", "DROP TRIGGER entries_search_insert", SearchIndexHealth::kDamaged},
      {"update trigger dropped", "DROP TRIGGER entries_search_update", SearchIndexHealth::kDamaged},
      {"delete trigger dropped", "DROP TRIGGER entries_search_delete", SearchIndexHealth::kDamaged},
      {"insert trigger a no-op",
       "DROP TRIGGER entries_search_insert; CREATE TRIGGER entries_search_insert AFTER INSERT "
       "ON entries BEGIN SELECT 1; END",
       SearchIndexHealth::kDamaged},
      {"index an ordinary table", "DROP TABLE entries_search; CREATE TABLE entries_search(other)",
       SearchIndexHealth::kDamaged},
      {"index a view", "DROP TABLE entries_search; CREATE VIEW entries_search AS SELECT 1",
       SearchIndexHealth::kDamaged},
      {"index dropped, triggers left", "DROP TABLE entries_search", SearchIndexHealth::kSound},
  };
  std::vector<std::pair<std::string, std::string>> sound;
  {
    std::unique_ptr<SqliteStore> store = Open();
    ASSERT_NE(store, nullptr);
    sound = IndexObjects(*store);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    {
      std::unique_ptr<SqliteStore> store = Open();
      ASSERT_NE(store, nullptr);
      AddEntries(*store, 0, 20);
      const absl::Status damaged = store->db().Exec(c.damage);
      ASSERT_TRUE(damaged.ok()) << Message(damaged);
    }
    std::unique_ptr<SqliteStore> store = Open();
    ASSERT_NE(store, nullptr);
    absl::StatusOr<SearchIndexCheck> check = CheckSearchIndex(store->db());
    ASSERT_TRUE(check.ok()) << Message(check.status());
    EXPECT_EQ(check->health, c.at_open);
    EXPECT_FALSE(check->orphaned_triggers);
    // Entries the damaged index never saw, and one changed under it.
    AddEntries(*store, 20, 25);
    const absl::Status changed = store->db().Exec(
        "UPDATE entries SET summary = 'a zebra now' WHERE id = 'E0000000000000000000000003'");
    ASSERT_TRUE(changed.ok()) << Message(changed);
    EXPECT_EQ(Search(*store, "word 2").size(), 6u);  // 2 and 20 to 24
    EXPECT_EQ(Search(*store, "zebra"), std::vector<std::string>{"E0000000000000000000000003"});
    EXPECT_EQ(Search(*store, "word 3 ").size(), 0u);

    absl::StatusOr<SearchIndexBuild> build = store->BuildSearchIndex({});
    ASSERT_TRUE(build.ok()) << Message(build.status());
    EXPECT_EQ(build->outcome, c.at_open == SearchIndexHealth::kSound
                                  ? SearchIndexBuild::Outcome::kPresent
                                  : SearchIndexBuild::Outcome::kDamaged);
    EXPECT_EQ(build->entries, 25);

    build = store->RebuildSearchIndex({});
    ASSERT_TRUE(build.ok()) << Message(build.status());
    EXPECT_EQ(build->outcome, SearchIndexBuild::Outcome::kBuilt);
    EXPECT_EQ(build->entries, 25);
    EXPECT_EQ(IndexObjects(*store), sound);
    EXPECT_EQ(Search(*store, "word 2").size(), 6u);
    EXPECT_EQ(Search(*store, "zebra"), std::vector<std::string>{"E0000000000000000000000003"});
    build = store->BuildSearchIndex({});
    ASSERT_TRUE(build.ok()) << Message(build.status());
    EXPECT_EQ(build->outcome, SearchIndexBuild::Outcome::kPresent);

    // Asked again: an entry taken out of it behind the triggers' back is
    // lost to the search through it, and only to that one.
    const absl::Status hidden = store->db().Exec(
        "INSERT INTO entries_search(entries_search, rowid, summary, details) "
        "SELECT 'delete', rowid, summary, details FROM entries "
        "WHERE id = 'E0000000000000000000000003'");
    ASSERT_TRUE(hidden.ok()) << Message(hidden);
    EntryQueryPlan plan;
    plan.search = "zebra";
    std::vector<Entry> page;
    ASSERT_TRUE(store->ReadEntries(plan, &page).ok());
    EXPECT_TRUE(page.empty());
  }
}

// An index whose rows were taken out behind the triggers' back looks sound
// in the catalog, and a build finds it present; a rebuild mends it.
TEST_F(SearchIndexStoreTest, AnEmptiedIndexIsMendedByARebuild) {
  std::unique_ptr<SqliteStore> store = Open();
  ASSERT_NE(store, nullptr);
  AddEntries(*store, 0, 10);
  const absl::Status emptied =
      store->db().Exec("INSERT INTO entries_search(entries_search) VALUES('delete-all')");
  ASSERT_TRUE(emptied.ok()) << Message(emptied);
  absl::StatusOr<SearchIndexBuild> build = store->BuildSearchIndex({});
  ASSERT_TRUE(build.ok()) << Message(build.status());
  EXPECT_EQ(build->outcome, SearchIndexBuild::Outcome::kPresent);
  build = store->RebuildSearchIndex({});
  ASSERT_TRUE(build.ok()) << Message(build.status());
  EXPECT_EQ(build->outcome, SearchIndexBuild::Outcome::kBuilt);
  EXPECT_EQ(Search(*store, "word 7").size(), 1u);
}

// A rebuild of a sound index makes the same index again; of a journal
// without one (a large journal, say) makes it, reporting progress as a
// build does.
TEST_F(SearchIndexStoreTest, RebuildOfASoundIndexAndOfNone) {
  std::unique_ptr<SqliteStore> store = Open();
  ASSERT_NE(store, nullptr);
  const std::vector<std::pair<std::string, std::string>> sound = IndexObjects(*store);
  AddEntries(*store, 0, 12);
  for (bool drop_first : {false, true}) {
    SCOPED_TRACE(drop_first ? "no index" : "sound index");
    if (drop_first) DropIndex(*store);
    int64_t last_done = -1;
    absl::StatusOr<SearchIndexBuild> build =
        store->RebuildSearchIndex([&](int64_t done, int64_t total) {
          EXPECT_EQ(total, 12);
          last_done = done;
        });
    ASSERT_TRUE(build.ok()) << Message(build.status());
    EXPECT_EQ(build->outcome, SearchIndexBuild::Outcome::kBuilt);
    EXPECT_EQ(build->entries, 12);
    EXPECT_EQ(last_done, 12);
    EXPECT_EQ(IndexObjects(*store), sound);
    EXPECT_EQ(Search(*store, "word 1").size(), 3u);  // 1, 10, 11
  }
}

}  // namespace
}  // namespace jot::journal
