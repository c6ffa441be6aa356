/*
 * Checks Get, List and ListAfter against a real SQLite database in a temporary directory, and the
 * SQL text and parameters that BuildEntryQuery produces from a filter. The fixture opens a new
 * store for each test, and rows go in through plain INSERT statements, so a test chooses IDs,
 * instants and even unreadable content itself. Listing tests mostly reduce results to ID vectors
 * and compare them in order, which checks the newest-first order along with the filter. Dates
 * depend on the default zone, read from JOTLINE_TIMEZONE, so a test that names no zone in its
 * filter needs that variable pinned.
 */
#include "journal/entry_query.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/status.h"
#include "journal/sqlite/filter_statements.h"
#include "journal/sqlite/store.h"
#include "journal/store.h"
#include "journal/tags.h"
#include "journal/timestamp.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::base::Message;

// Keeps the order of the entries, so comparing two results also compares their sorting.
std::vector<std::string> Ids(const std::vector<Entry>& entries) {
  std::vector<std::string> ids;
  for (const Entry& e : entries) ids.push_back(e.id);
  return ids;
}

// A fresh store with the default zone pinned to UTC, and fast ways to put
// rows into it directly.
class EntryQueryTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests use store_ without
  // checking it for null.
  void SetUp() override {
    auto store = SqliteStore::Open(dir_.Join("log.db"));
    ASSERT_TRUE(store.ok()) << Message(store.status());
    store_ = std::move(store).value();
  }

  // An ASSERT in a helper returns only from the helper: after a failed insert the test is marked
  // failed but its body runs on.
  void Insert(const Entry& e) {
    auto stmt = store_->db().Prepare(
        "INSERT INTO entries(id, occurred_at, timezone, project, tags, kind, summary, details, "
        "source_ref, event_key) VALUES(?,?,?,?,?,?,?,?,?,?)");
    ASSERT_TRUE(stmt.ok()) << Message(stmt.status());
    // An empty key is stored as NULL. A unique index in SQLite treats NULLs as distinct from each
    // other, so many entries without a key can share one project, while two empty strings there
    // would collide.
    Param event_key = nullptr;
    if (!e.event_key.empty()) event_key = std::string_view(e.event_key);
    ASSERT_TRUE(stmt->BindAll({e.id, e.occurred_at, e.timezone, e.project,
                               std::string_view(TagListText(e.tags)), e.kind, e.summary, e.details,
                               e.source_ref, event_key})
                    .ok());
    const absl::Status ran = stmt->Run();
    ASSERT_TRUE(ran.ok()) << Message(ran);
  }

  // Entries <prefix>0000000, <prefix>0000001, ... one second apart from
  // 2026-01-01 (or all at that instant when `same_time`), inserted in one
  // transaction.
  void InsertMany(int count, const std::string& prefix, const std::string& project = "",
                  bool same_time = false) {
    // Without an explicit transaction SQLite would commit after every INSERT, which is slow for
    // the thousands of rows some tests need.
    ASSERT_TRUE(store_->db().Exec("BEGIN").ok());
    for (int i = 0; i < count; ++i) {
      // The zero-padded number makes the IDs sort as text in the order of i, so with same_time the
      // ties still list from the highest number down. Otherwise the time carries the order: i = 75
      // gives 2026-01-01T00:01:15.000000000Z.
      Entry e = Make(absl::StrFormat("%s%07d", prefix, i),
                     same_time ? "2026-01-01T00:00:00.000000000Z"
                               : EntryTimestamp(absl::FromUnixSeconds(1767225600 + i)));
      e.project = project;
      Insert(e);
    }
    ASSERT_TRUE(store_->db().Exec("COMMIT").ok());
  }

  // Fills in what most tests don't care about and leaves the other fields empty. occurred_at is
  // stored as given, so callers must pass the fixed-width UTC form with nine decimals; any other
  // form would sort wrongly, because times are compared as text.
  static Entry Make(std::string id, std::string occurred_at) {
    Entry e;
    e.id = std::move(id);
    e.occurred_at = std::move(occurred_at);
    e.timezone = "UTC";
    e.kind = "milestone";
    e.summary = "s";
    return e;
  }

  // A failure of List comes back as the status instead of failing the test here, so the caller can
  // report which case it was.
  absl::StatusOr<std::vector<std::string>> ListIds(const EntryFilter& filter) {
    JOT_ASSIGN_OR_RETURN(std::vector<Entry> entries, List(*store_, filter));
    return Ids(entries);
  }

  // Every match, read in keyset pages of `page`; `sizes` gets each page's size.
  std::vector<Entry> ReadAllAfter(EntryFilter filter, int64_t page, std::vector<size_t>* sizes) {
    // The filter is a copy, so the caller's own limit is untouched. page must be at least 1: with
    // 0 the default page size would apply, the short-page check below could never be true, and the
    // loop would take back() of an empty vector.
    filter.limit = page;
    std::vector<Entry> all;
    std::optional<EntryCursor> after;
    // One vector for every page, as the export reads them: each page must
    // replace what the one before left in it.
    std::vector<Entry> got;
    while (true) {
      const absl::Status read = ListAfter(*store_, filter, after, &got);
      EXPECT_TRUE(read.ok()) << Message(read);
      // EXPECT does not stop the function, and after a failed read the contents of got are
      // unspecified, so only the pages read before it are returned.
      if (!read.ok()) return all;
      sizes->push_back(got.size());
      all.insert(all.end(), got.begin(), got.end());
      // A page shorter than asked for is the last one. A full page proves nothing about what
      // follows, so a match count that is an exact multiple of page costs one more, empty, read.
      if (static_cast<int64_t>(got.size()) < page) return all;
      // Both fields are needed: with the time alone, entries sharing the last entry's instant
      // would be either skipped or read again. got is not empty here, since it holds at least page
      // entries.
      after = EntryCursor{got.back().occurred_at, got.back().id};
    }
  }

  // Members are built in this order and destroyed in reverse: the zone is pinned before SetUp
  // opens the store, and the store goes before the directory that holds its file.
  testing::ScopedEnv zone_{"JOTLINE_TIMEZONE", "UTC"};
  testing::TempDir dir_;
  std::unique_ptr<SqliteStore> store_;
};

// The values would expose any tidying on the way back: the details start and end with a newline,
// the key has spaces around it, and the timezone text is +07:00 while the instant is in UTC.
TEST_F(EntryQueryTest, GetReadsBackEveryField) {
  Entry e = Make("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "2026-10-18T02:30:00.000000000Z");
  e.tags = {"a b", "ux"};
  e.timezone = "+07:00";
  e.project = "/work/repo";
  e.details = "\nline\n";
  e.source_ref = "pr/1";
  e.event_key = " key ";
  Insert(e);
  Insert(Make("WITHOUTKEY", "2026-10-18T02:30:00.000000000Z"));

  auto got = Get(*store_, e.id);
  ASSERT_TRUE(got.ok()) << Message(got.status());
  EXPECT_EQ(got->tags, e.tags);
  EXPECT_EQ(got->id, e.id);
  EXPECT_EQ(got->occurred_at, e.occurred_at);
  EXPECT_EQ(got->timezone, e.timezone);
  EXPECT_EQ(got->project, e.project);
  EXPECT_EQ(got->kind, e.kind);
  EXPECT_EQ(got->summary, e.summary);
  EXPECT_EQ(got->details, e.details);
  EXPECT_EQ(got->source_ref, e.source_ref);
  EXPECT_EQ(got->event_key, e.event_key);

  auto without = Get(*store_, "WITHOUTKEY");
  ASSERT_TRUE(without.ok()) << Message(without.status());
  EXPECT_EQ(without->event_key, "");  // NULL in the row
  EXPECT_TRUE(without->tags.empty());
}

TEST_F(EntryQueryTest, GetNamesTheMissingIdAsGiven) {
  Insert(Make("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "2026-10-18T02:30:00.000000000Z"));
  // Near misses of the stored ID: other case, a leading space, an unknown ID, and the empty text.
  // The last one would match every row if it were pasted into the SQL instead of bound as a value.
  for (const std::string id :
       {"abcdefghijklmnopqrstuvwxyz", " ABCDEFGHIJKLMNOPQRSTUVWXYZ", "NOPE", "", "' OR 1=1 --"}) {
    auto got = Get(*store_, id);
    ASSERT_FALSE(got.ok()) << id;
    EXPECT_EQ(Message(got.status()), "entry not found: " + id);
  }
}

TEST_F(EntryQueryTest, UnreadableRowFailsAndReleasesTheConnection) {
  Entry bad = Make("BAD", "2026-10-18T02:30:00.000000000Z");
  Insert(bad);
  // Insert always writes a proper tag list, so the damage has to be done afterwards with an
  // UPDATE.
  ASSERT_TRUE(store_->db().Exec("UPDATE entries SET tags='not json' WHERE id='BAD'").ok());

  auto got = Get(*store_, "BAD");
  EXPECT_FALSE(got.ok());
  auto listed = List(*store_, EntryFilter{});
  EXPECT_FALSE(listed.ok());
  // Both ways of reading must give the same message, so neither adds its own wording to the row's
  // error.
  EXPECT_EQ(Message(listed.status()), Message(got.status()));
  // No statement is left open behind the failures.
  const absl::Status closed = store_->Close();
  EXPECT_TRUE(closed.ok()) << Message(closed);
}

// A limit of 0 selects the default page size. Of N0000000 to N0000149 the hundred newest are 149
// down to 50.
TEST_F(EntryQueryTest, NoFilterGivesTheHundredNewest) {
  InsertMany(150, "N");
  auto ids = ListIds(EntryFilter{});
  ASSERT_TRUE(ids.ok()) << Message(ids.status());
  ASSERT_EQ(ids->size(), 100u);
  EXPECT_EQ(ids->front(), "N0000149");
  EXPECT_EQ(ids->back(), "N0000050");
}

TEST_F(EntryQueryTest, LimitAndOffset) {
  InsertMany(5, "N");
  struct Case {
    int64_t limit, offset;
    std::vector<std::string> want;
  } cases[] = {
      {2, 0, {"N0000004", "N0000003"}},
      {2, 2, {"N0000002", "N0000001"}},
      {2, 4, {"N0000000"}},
      {2, 5, {}},
      {1, 1000, {}},
      {0, 0, {"N0000004", "N0000003", "N0000002", "N0000001", "N0000000"}},
      {-3, 3, {"N0000001", "N0000000"}},
  };
  for (const Case& c : cases) {
    EntryFilter f;
    f.limit = c.limit;
    f.offset = c.offset;
    auto ids = ListIds(f);
    ASSERT_TRUE(ids.ok()) << Message(ids.status());
    EXPECT_EQ(*ids, c.want) << "limit " << c.limit << " offset " << c.offset;
  }
}

TEST_F(EntryQueryTest, EqualTimesListGreaterIdFirst) {
  const std::string t = "2026-10-18T02:30:00.000000000Z";
  // The IDs go in unsorted, so insertion order cannot pass for the right order. ZZZ has the
  // greatest ID but is one nanosecond older, which shows that time is compared before ID.
  for (const char* id : {"BBB", "AAA", "CCC"}) Insert(Make(id, t));
  Insert(Make("ZZZ", "2026-10-18T02:29:59.999999999Z"));
  auto ids = ListIds(EntryFilter{});
  ASSERT_TRUE(ids.ok()) << Message(ids.status());
  EXPECT_EQ(*ids, (std::vector<std::string>{"CCC", "BBB", "AAA", "ZZZ"}));
}

TEST_F(EntryQueryTest, Filters) {
  struct Row {
    const char* id;
    const char* occurred_at;
    const char* project;
    const char* kind;
    std::vector<std::string> tags;
    const char* summary;
    const char* details;
    const char* event_key = "";
  };
  // The times sit on both sides of midnight in Bangkok, which is 17:00 UTC. A is the last
  // nanosecond of 17 October there, B the first instant of the 18th, C its last nanosecond and D
  // the first instant of the 19th. E and F straddle the start of 1 October in the same way.
  const Row rows[] = {
      {"A",
       "2026-10-17T16:59:59.999999999Z",
       "/a/b",
       "milestone",
       {"ux"},
       "Ship 100% done",
       "",
       "deploy-1"},
      {"B", "2026-10-17T17:00:00.000000000Z", "/a/b", "release", {}, "Release_1", "notes"},
      {"C",
       "2026-10-18T16:59:59.999999999Z",
       "",
       "decision",
       {"api", "ux"},
       "上线了新版本",
       "Details MENTION Widget",
       "deploy-1"},
      {"D",
       "2026-10-18T17:00:00.000000000Z",
       "/a/b/c",
       "blocker",
       {"ünicode"},
       "Cole",
       "école",
       "deploy-2"},
      {"E", "2026-09-30T16:59:59.999999999Z", "", "milestone", {}, "old", ""},
      {"F", "2026-09-30T17:00:00.000000000Z", "/a/b", "milestone", {"ux"}, "edge", ""},
  };
  for (const Row& r : rows) {
    Entry e = Make(r.id, r.occurred_at);
    e.project = r.project;
    e.kind = r.kind;
    e.tags = r.tags;
    e.summary = r.summary;
    e.details = r.details;
    e.event_key = r.event_key;
    Insert(e);
  }
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    EntryFilter filter;
    V want;
  };
  // Applies the given lambda to a default filter, so each case below names only the fields it
  // sets.
  auto f = [](auto&& set) {
    EntryFilter filter;
    set(filter);
    return filter;
  };
  // Some cases mark a boundary of the matching. A blank tag is not the same as no tag: it is not
  // empty, so the filter applies and matches nothing. Project "/a/b" leaves out D in "/a/b/c", as
  // there is no prefix match. Search folds ASCII letters only, so "éCOLE" finds "école" but
  // "ÉCOLE" does not.
  const Case cases[] = {
      {"none", {}, {"D", "C", "B", "A", "F", "E"}},
      {"project", f([](auto& x) { x.project = "/a/b"; }), {"B", "A", "F"}},
      {"project trailing slash", f([](auto& x) { x.project = "/a/b/"; }), {}},
      {"kind", f([](auto& x) { x.kind = "milestone"; }), {"A", "F", "E"}},
      {"kind unknown", f([](auto& x) { x.kind = "Milestone"; }), {}},
      {"project and kind", f([](auto& x) { x.project = "/a/b", x.kind = "release"; }), {"B"}},
      {"no project", f([](auto& x) { x.no_project = true; }), {"C", "E"}},
      {"untagged", f([](auto& x) { x.untagged = true; }), {"B", "E"}},
      {"tag", f([](auto& x) { x.tag = "ux"; }), {"C", "A", "F"}},
      {"tag trimmed and lowered", f([](auto& x) { x.tag = " UX\t"; }), {"C", "A", "F"}},
      {"tag non-ASCII lowered", f([](auto& x) { x.tag = "ÜNICODE"; }), {"D"}},
      {"tag blank", f([](auto& x) { x.tag = "   "; }), {}},
      {"tag with comma", f([](auto& x) { x.tag = "a,b"; }), {}},
      {"search ASCII case", f([](auto& x) { x.search = "SHIP"; }), {"A"}},
      {"search details", f([](auto& x) { x.search = "mention widget"; }), {"C"}},
      {"search percent literal", f([](auto& x) { x.search = "100%"; }), {"A"}},
      {"search percent alone", f([](auto& x) { x.search = "%"; }), {"A"}},
      {"search underscore literal", f([](auto& x) { x.search = "_"; }), {"B"}},
      {"search Chinese", f([](auto& x) { x.search = "新版"; }), {"C"}},
      {"search Chinese not substring", f([](auto& x) { x.search = "新本"; }), {}},
      {"search non-ASCII exact", f([](auto& x) { x.search = "éCOLE"; }), {"D"}},
      {"search capital non-ASCII", f([](auto& x) { x.search = "ÉCOLE"; }), {}},
      {"one day in Bangkok",
       f([](auto& x) { x.since = x.until = "2026-10-18", x.timezone = "Asia/Bangkok"; }),
       {"C", "B"}},
      {"one day in UTC", f([](auto& x) { x.since = x.until = "2026-10-18"; }), {"D", "C"}},
      {"since alone", f([](auto& x) { x.since = "2026-10-18"; }), {"D", "C"}},
      {"until alone", f([](auto& x) { x.until = "2026-10-17"; }), {"B", "A", "F", "E"}},
      {"worked example",
       f([](auto& x) {
         // The range runs from 2026-09-30T17:00:00Z, exactly F's time and so included, up to but
         // not including 2026-10-18T17:00:00Z. B is in the project and the range but has no tag; C
         // has the tag but no project.
         x.project = "/a/b", x.tag = "UX", x.since = "2026-10-01", x.until = "2026-10-18",
         x.timezone = "Asia/Bangkok";
       }),
       {"A", "F"}},
      {"event key in every project", f([](auto& x) { x.event_key = "deploy-1"; }), {"C", "A"}},
      {"event key in one project",
       f([](auto& x) { x.event_key = "deploy-1", x.project = "/a/b"; }),
       {"A"}},
      {"event key without a project",
       f([](auto& x) { x.event_key = "deploy-1", x.no_project = true; }),
       {"C"}},
      {"event key and another filter",
       f([](auto& x) { x.event_key = "deploy-1", x.kind = "release"; }),
       {}},
      {"event key exact case", f([](auto& x) { x.event_key = "DEPLOY-1"; }), {}},
      {"event key prefix", f([](auto& x) { x.event_key = "deploy"; }), {}},
      {"event key unknown", f([](auto& x) { x.event_key = "nope"; }), {}},
      {"fixed offset zone",
       f([](auto& x) { x.since = x.until = "2026-10-18", x.timezone = "+07:00"; }),
       {"C", "B"}},
  };
  for (const Case& c : cases) {
    auto ids = ListIds(c.filter);
    ASSERT_TRUE(ids.ok()) << c.name << ": " << Message(ids.status());
    EXPECT_EQ(*ids, c.want) << c.name;
  }
}

TEST_F(EntryQueryTest, FailuresInTheirOrder) {
  // Takes the reason from ParseDate itself, so these cases pin the prefix and which date is
  // reported, not the parser's wording.
  auto date_error = [](const std::string& text) {
    return "date must be YYYY-MM-DD: " + std::string(Message(ParseDate(text).status()));
  };
  struct Case {
    const char* name;
    EntryFilter filter;
    std::string want;
    const char* default_zone = "UTC";
  };
  auto f = [](auto&& set) {
    EntryFilter filter;
    set(filter);
    return filter;
  };
  // Cases named for an order contain several faults at once and expect only the message of the
  // earliest check. In "since before until" both dates are bad, and the text reported is that of
  // since.
  const Case cases[] = {
      {"bad zone without dates", f([](auto& x) { x.timezone = "Mars/Base"; }),
       "invalid timezone \"Mars/Base\": unknown time zone Mars/Base"},
      {"bad default zone without dates", {}, "invalid timezone offset \"+25:00\"", "+25:00"},
      {"zone before dates",
       f([](auto& x) { x.timezone = "+7:00", x.since = "bad", x.offset = -1; }),
       "invalid timezone offset \"+7:00\""},
      {"30 February", f([](auto& x) { x.since = "2026-02-30"; }), date_error("2026-02-30")},
      {"no leading zeros", f([](auto& x) { x.until = "2026-1-5"; }), date_error("2026-1-5")},
      {"trailing text", f([](auto& x) { x.until = "2026-02-28x"; }), date_error("2026-02-28x")},
      {"since before until", f([](auto& x) { x.since = "2026-1-5", x.until = "x"; }),
       date_error("2026-1-5")},
      {"since after until", f([](auto& x) { x.since = "2026-10-18", x.until = "2026-10-01"; }),
       "since must not be after until"},
      {"range before offset",
       f([](auto& x) { x.since = "2026-10-18", x.until = "2026-10-01", x.offset = -1; }),
       "since must not be after until"},
      {"negative offset", f([](auto& x) { x.offset = -1; }), "offset must be nonnegative"},
  };
  for (const Case& c : cases) {
    // Overrides the fixture's UTC for one iteration. It matters to the case with an empty filter,
    // where "+25:00" is reached only as the default zone and still fails although no date is
    // given.
    testing::ScopedEnv zone("JOTLINE_TIMEZONE", c.default_zone);
    auto got = List(*store_, c.filter);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(Message(got.status()), c.want) << c.name;
  }
  // The leap day exists in 2024.
  EntryFilter leap;
  leap.since = "2024-02-29";
  EXPECT_TRUE(List(*store_, leap).ok());
}

// Needs no store and no pinned default zone, because it only builds the statement and the filter
// names its own zone.
TEST(EntryQueryBuildTest, WorkedExampleStatementAndParameters) {
  EntryFilter f;
  f.project = "/p";
  f.tag = "UX";
  f.since = "2026-10-01";
  f.until = "2026-10-18";
  f.timezone = "Asia/Bangkok";
  auto q = BuildEntryQuery(f, Paging::kOffset, std::nullopt);
  ASSERT_TRUE(q.ok()) << Message(q.status());
  EXPECT_EQ(q->sql,
            "SELECT id, occurred_at, timezone, project, kind, summary, details, source_ref, "
            "COALESCE(event_key, ''), tags FROM entries WHERE 1=1 AND project=? AND EXISTS "
            "(SELECT 1 FROM json_each(entries.tags) WHERE value=?) AND occurred_at >= ? AND "
            "occurred_at < ? ORDER BY occurred_at DESC,id DESC LIMIT ? OFFSET ?");
  using P = std::vector<EntryQuery::Value>;
  // Values follow the order of the question marks. Midnight of 1 October in Bangkok is 17:00 UTC
  // the day before; until is inclusive, so its bound is the start of 19 October there,
  // 2026-10-18T17:00 UTC. The unset limit becomes 100.
  EXPECT_EQ(q->params,
            (P{std::string("/p"), std::string("ux"), std::string("2026-09-30T17:00:00.000000000Z"),
               std::string("2026-10-18T17:00:00.000000000Z"), int64_t{100}, int64_t{0}}));
}

TEST(EntryQueryBuildTest, EveryConditionInItsPlace) {
  testing::ScopedEnv zone("JOTLINE_TIMEZONE", "UTC");
  EntryFilter f;
  f.tag = "t";
  f.untagged = true;  // the front end refuses these pairs; the store simply joins them
  f.no_project = true;
  f.project = "/p";
  f.kind = "k";
  f.search = "s";
  // The last day of a year makes the exclusive upper bound roll over into 2027-01-01.
  f.since = "2026-12-31";
  f.until = "2026-12-31";
  f.limit = 7;
  f.offset = 3;
  auto q = BuildEntryQuery(f, Paging::kOffset, std::nullopt);
  ASSERT_TRUE(q.ok()) << Message(q.status());
  EXPECT_EQ(q->sql,
            "SELECT id, occurred_at, timezone, project, kind, summary, details, source_ref, "
            "COALESCE(event_key, ''), tags FROM entries WHERE 1=1 AND project=? AND kind=? AND "
            "project='' AND json_array_length(tags)=0 AND EXISTS (SELECT 1 FROM "
            "json_each(entries.tags) WHERE value=?) AND (instr(lower(summary),lower(?))>0 OR "
            "instr(lower(details),lower(?))>0) AND occurred_at >= ? AND occurred_at < ? ORDER BY "
            "occurred_at DESC,id DESC LIMIT ? OFFSET ?");
  using P = std::vector<EntryQuery::Value>;
  // The search text appears twice because summary and details each have their own placeholder.
  EXPECT_EQ(q->params, (P{std::string("/p"), std::string("k"), std::string("t"), std::string("s"),
                          std::string("s"), std::string("2026-12-31T00:00:00.000000000Z"),
                          std::string("2027-01-01T00:00:00.000000000Z"), int64_t{7}, int64_t{3}}));

  // Reuses the filter with its offset of 3 still set, which must leave no trace: the statement
  // ends with LIMIT and has no OFFSET.
  auto keyset = BuildEntryQuery(f, Paging::kKeyset, EntryCursor{"T", "I"});
  ASSERT_TRUE(keyset.ok()) << Message(keyset.status());
  // The term "occurred_at <= ?" follows from the group after it and excludes nothing more. It
  // states the cursor as a plain range, a form an index on the time can use directly, which the OR
  // group is not.
  EXPECT_TRUE(keyset->sql.ends_with(
      " AND occurred_at < ? AND occurred_at <= ? AND (occurred_at < ? OR (occurred_at = ? AND "
      "id < ?)) ORDER BY occurred_at DESC,id DESC LIMIT ?"))
      << keyset->sql;
  // Seven values for the filters (project, kind, tag, the search text twice, both dates), four for
  // the cursor and one for the limit.
  EXPECT_EQ(keyset->params.size(), 12u);
  EXPECT_EQ(keyset->params.back(), EntryQuery::Value(int64_t{7}));
}

// A key lookup within a project is one probe of the unique key index, not a
// walk along the listing order.
TEST_F(EntryQueryTest, EventKeyWithAProjectProbesTheKeyIndex) {
  EntryFilter f;
  f.project = "/p";
  f.event_key = "k";
  auto q = BuildEntryQuery(f, Paging::kOffset, std::nullopt);
  ASSERT_TRUE(q.ok()) << Message(q.status());
  // EXPLAIN QUERY PLAN reports how SQLite would run the statement without running it, so the table
  // can stay empty.
  auto plan = store_->db().Prepare("EXPLAIN QUERY PLAN " + q->sql);
  ASSERT_TRUE(plan.ok()) << Message(plan.status());
  std::vector<Param> params;
  // Text parameters are views into q->params, so q has to stay alive and unchanged while the
  // statement is used.
  for (const EntryQuery::Value& v : q->params) {
    if (const auto* text = std::get_if<std::string>(&v)) {
      params.emplace_back(std::string_view(*text));
    } else {
      params.emplace_back(std::get<int64_t>(v));
    }
  }
  ASSERT_TRUE(plan->BindAll(params).ok());
  std::string steps;
  while (true) {
    absl::StatusOr<bool> row = plan->Step();
    ASSERT_TRUE(row.ok()) << Message(row.status());
    if (!*row) break;
    // SQLite returns a plan as rows of four columns; the last, at index 3, is the readable
    // description of the step.
    steps += plan->ColumnText(3) + "\n";
  }
  EXPECT_NE(steps.find("USING INDEX entries_event (project=? AND event_key=?)"), std::string::npos)
      << steps;
}

// The upper bound of 9999-12-31 lies in year 10000, whose text
// ("10000-01-01T...") sorts before every four-digit year: taken as it is, it
// would exclude every entry.
TEST_F(EntryQueryTest, BoundsBeyondFourDigitYearsLeaveTheRangeOpen) {
  // LAST lies an hour before year 10000, so a lower bound can fall exactly on it: the start of
  // 9999-12-31 at -23:00 is 23:00 UTC, and the inclusive comparison keeps the entry. One hour
  // further west, at -24:00, the bound reaches year 10000 and nothing matches.
  Insert(Make("LAST", "9999-12-31T23:00:00.000000000Z"));
  Insert(Make("NOW", "2026-10-18T02:30:00.000000000Z"));
  Insert(Make("FIRST", "0000-01-01T00:00:00.000000000Z"));
  using V = std::vector<std::string>;
  struct Case {
    const char* since;
    const char* until;
    const char* zone;
    V want;
  } cases[] = {
      {"", "9999-12-31", "UTC", {"LAST", "NOW", "FIRST"}},
      {"9999-12-31", "9999-12-31", "UTC", {"LAST"}},
      {"2026-10-17", "9999-12-31", "-05:00", {"LAST", "NOW"}},
      // The lower bound of 0000-01-01 east of UTC lies in year -1.
      {"0000-01-01", "", "+05:00", {"LAST", "NOW", "FIRST"}},
      {"0000-01-01", "0000-01-01", "+05:00", {"FIRST"}},
      // A full day west of UTC the lower bound of 9999-12-31 lies in year
      // 10000, past every stored instant.
      {"9999-12-31", "", "-24:00", {}},
      {"9999-12-31", "", "-23:00", {"LAST"}},
  };
  for (const Case& c : cases) {
    EntryFilter f;
    f.since = c.since;
    f.until = c.until;
    f.timezone = c.zone;
    auto ids = ListIds(f);
    ASSERT_TRUE(ids.ok()) << Message(ids.status());
    EXPECT_EQ(*ids, c.want) << c.since << ".." << c.until << " in " << c.zone;
  }

  EntryFilter open;
  open.until = "9999-12-31";
  auto q = BuildEntryQuery(open, Paging::kOffset, std::nullopt);
  ASSERT_TRUE(q.ok());
  // An open side must add no condition at all. The search text cannot hit the ORDER BY clause,
  // where occurred_at is followed by DESC.
  EXPECT_EQ(q->sql.find("occurred_at <"), std::string::npos) << q->sql;
  EXPECT_EQ(q->params.size(), 2u);  // limit and offset only
}

TEST_F(EntryQueryTest, KeysetPagesMatchOffsetPages) {
  // Ties on occurred_at across every page boundary, plus a few distinct times.
  InsertMany(2300, "T", "/p", /*same_time=*/true);
  // P0000000 shares the instant of all the T entries and lists after them, since P sorts before T.
  // The order is therefore 199 P entries, 2300 T entries, then P0000000, and the page ends at 1000
  // and 2000 both fall among the ties.
  InsertMany(200, "P", "/p");
  InsertMany(40, "N");  // not matched by the project filter
  EntryFilter filter;
  filter.project = "/p";

  std::vector<size_t> sizes;
  const std::vector<Entry> keyset = ReadAllAfter(filter, 1000, &sizes);
  EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 500}));

  std::vector<std::string> by_offset;
  // Stops at the first page under 1000, here the one at offset 2000 with 500 entries.
  for (int64_t offset = 0;; offset += 1000) {
    filter.limit = 1000;
    filter.offset = offset;
    auto page = ListIds(filter);
    ASSERT_TRUE(page.ok()) << Message(page.status());
    by_offset.insert(by_offset.end(), page->begin(), page->end());
    if (page->size() < 1000) break;
  }
  EXPECT_EQ(Ids(keyset), by_offset);
  // Equal lists could both be short, so the total is checked as well: 2300 and 200, without the 40
  // entries that have no project.
  EXPECT_EQ(by_offset.size(), 2500u);
}

// The second read continues after the oldest entry and must succeed with nothing. Its size of 0
// also shows that the thousand entries of the first page are removed from the reused vector.
TEST_F(EntryQueryTest, ExactlyOnePageTakesASecondEmptyRead) {
  InsertMany(1000, "N");
  std::vector<size_t> sizes;
  EXPECT_EQ(ReadAllAfter(EntryFilter{}, 1000, &sizes).size(), 1000u);
  EXPECT_EQ(sizes, (std::vector<size_t>{1000, 0}));
}

TEST_F(EntryQueryTest, EntryAddedBetweenKeysetPagesIsNotReadTwice) {
  InsertMany(30, "N");
  EntryFilter filter;
  filter.limit = 10;
  std::vector<Entry> first, second;
  ASSERT_TRUE(ListAfter(*store_, filter, std::nullopt, &first).ok());
  // Newer than everything: with OFFSET paging it would push the last entry of
  // the first page onto the second one.
  Insert(Make("NEWEST", "2027-01-01T00:00:00.000000000Z"));
  // The first page held N0000029 to N0000020. Continuing from its last entry gives N0000019 to
  // N0000010 whatever was added above, while an offset of 10 would now start at N0000020 again.
  ASSERT_TRUE(
      ListAfter(*store_, filter, EntryCursor{first.back().occurred_at, first.back().id}, &second)
          .ok());
  EXPECT_EQ(first.back().id, "N0000020");
  EXPECT_EQ(second.front().id, "N0000019");
  EXPECT_EQ(second.size(), 10u);
}

}  // namespace
}  // namespace jot::journal
