/*
 * Tests Add against a real SQLite store in a temporary directory. Most tests add an entry, add it
 * again with something changed, and check both the result and the rows left in the table, which
 * Rows reads with its own query and not through Add. The retries pin down which differences are
 * ignored, which are refused and which make a new entry. Later tests cover the scope of an event
 * key, failures before and during the insert, and when the journal's project naming is read. The
 * fixture fixes the default zone, so results do not depend on the machine's setting.
 */
#include "journal/entry_add.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "journal/project_naming.h"
#include "journal/sqlite/statements.h"
#include "journal/sqlite/store.h"
#include "journal/store.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::testing::ScopedEnv;
using ::jot::testing::TempDir;

// Written out here and not shared with the code under test, so a change of the wording fails the
// tests.
constexpr char kConflict[] = "event_key already exists with different content";

// A store in a fresh directory, with the default zone pinned.
class AddTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenStore(); }

  // Also called in the middle of a test to start over. The old store is closed before its
  // directory is replaced, and the directories "a" and "b" are there to serve as projects.
  void OpenStore() {
    store_.reset();
    dir_ = std::make_unique<TempDir>();
    ::jot::testing::MakeDirs(dir_->Join("a"));
    ::jot::testing::MakeDirs(dir_->Join("b"));
    auto store = SqliteStore::Open(dir_->Join("log.db"));
    ASSERT_TRUE(store.ok()) << base::Message(store.status());
    store_ = std::move(*store);
  }

  // A failed add is reported but does not stop the test: the caller then gets an empty result with
  // created false. The default empty base means that an input without a project is stored without
  // one.
  AddResult MustAdd(const Input& input, std::string_view base = "") {
    absl::StatusOr<AddResult> got = Add(*store_, base, input);
    EXPECT_TRUE(got.ok()) << base::Message(got.status());
    return got.ok() ? *std::move(got) : AddResult{};
  }

  // Reads the whole table in ID order. A failing step is reported and ends the loop, so the rows
  // read up to then are still returned.
  std::vector<Entry> Rows() {
    std::vector<Entry> rows;
    auto select = store_->db().Prepare(std::string("SELECT ") + SqliteEntryColumns() +
                                       " FROM entries ORDER BY id");
    EXPECT_TRUE(select.ok()) << base::Message(select.status());
    if (!select.ok()) return rows;
    while (true) {
      absl::StatusOr<bool> more = select->Step();
      EXPECT_TRUE(more.ok()) << base::Message(more.status());
      if (!more.ok() || !*more) break;
      absl::StatusOr<Entry> entry = ScanEntry(*select);
      EXPECT_TRUE(entry.ok()) << base::Message(entry.status());
      if (entry.ok()) rows.push_back(*entry);
    }
    return rows;
  }

  // In a fresh journal: adds Full() (into `first`), then retries it changed
  // by `change`.
  absl::StatusOr<AddResult> RetryChanged(const std::function<void(Input&)>& change,
                                         AddResult* first) {
    // Each retry needs its own journal, or entries of earlier cases would upset the row counts
    // that the callers check.
    OpenStore();
    *first = MustAdd(Full());
    Input retry = Full();
    change(retry);
    return Add(*store_, "", retry);
  }

  // An input with every member set but the project. The tags are out of order and the time is not
  // in UTC, so normalisation has something to change in both.
  static Input Full() {
    Input in;
    in.kind = "release";
    in.summary = "Shipped 1.2";
    in.details = "notes";
    in.source_ref = "pr/7";
    in.tags = {"b", "a"};
    in.event_key = "release-1.2";
    in.occurred_at = "2026-10-18T09:30:00+07:00";
    in.timezone = "+07:00";
    return in;
  }

  // Declared first, so the variable is set before the store is opened and restored only after the
  // store is gone.
  ScopedEnv zone_{"JOTLINE_TIMEZONE", "UTC"};
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<SqliteStore> store_;
};

// Uses EXPECT throughout, so one run shows every member that differs and not just the first.
void ExpectSameEntry(const Entry& got, const Entry& want) {
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.tags, want.tags);
  EXPECT_EQ(got.occurred_at, want.occurred_at);
  EXPECT_EQ(got.timezone, want.timezone);
  EXPECT_EQ(got.project, want.project);
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.summary, want.summary);
  EXPECT_EQ(got.details, want.details);
  EXPECT_EQ(got.source_ref, want.source_ref);
  EXPECT_EQ(got.event_key, want.event_key);
}

TEST_F(AddTest, CreatesTheNormalizedEntry) {
  AddResult first = MustAdd(Full());
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.entry.id.size(), 26u);
  // 09:30 at +07:00 is 02:30 in UTC; the stored form has nine digits of fraction, even when they
  // are all zero.
  EXPECT_EQ(first.entry.occurred_at, "2026-10-18T02:30:00.000000000Z");
  EXPECT_EQ(first.entry.tags, (std::vector<std::string>{"a", "b"}));
  const std::vector<Entry> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  ExpectSameEntry(rows[0], first.entry);

  // The raw columns: tags as compact text, no key as NULL.
  Input keyless = Full();
  keyless.event_key = "";
  keyless.tags = {};
  AddResult second = MustAdd(keyless);
  Statement raw = *store_->db().Prepare("SELECT tags, event_key IS NULL FROM entries WHERE id=?");
  ASSERT_TRUE(raw.BindAll({first.entry.id}).ok());
  ASSERT_TRUE(raw.StepOne().ok());
  EXPECT_EQ(raw.ColumnText(0), R"(["a","b"])");
  EXPECT_EQ(raw.ColumnInt64(1), 0);
  // SQLite refuses new bindings on a statement that has been stepped until it is reset.
  ASSERT_TRUE(raw.Reset().ok());
  ASSERT_TRUE(raw.BindAll({second.entry.id}).ok());
  ASSERT_TRUE(raw.StepOne().ok());
  EXPECT_EQ(raw.ColumnText(0), "[]");
  EXPECT_EQ(raw.ColumnInt64(1), 1);
}

// Without a key there is nothing to recognise a retry by, so even identical content makes a second
// entry.
TEST_F(AddTest, WithoutEventKeyEveryAddCreates) {
  Input in = Full();
  in.event_key = "";
  AddResult a = MustAdd(in);
  AddResult b = MustAdd(in);
  EXPECT_TRUE(a.created);
  EXPECT_TRUE(b.created);
  EXPECT_NE(a.entry.id, b.entry.id);
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(AddTest, RetryGetsTheStoredEntryBack) {
  // No time and no zone: both are filled in by default and never compared.
  Input in;
  in.kind = "decision";
  in.summary = "Use SQLite";
  in.event_key = "k";
  AddResult first = MustAdd(in);
  ASSERT_TRUE(first.created);
  // Keeps the two clock readings apart. If the default time were compared, the second add would be
  // refused.
  absl::SleepFor(absl::Milliseconds(5));
  // Overrides the fixture's zone for the retry alone. The retry normalises to +05:00, yet the
  // entry that comes back must still say UTC.
  ScopedEnv other_zone("JOTLINE_TIMEZONE", "+05:00");
  AddResult again = MustAdd(in);
  EXPECT_FALSE(again.created);
  ExpectSameEntry(again.entry, first.entry);
  EXPECT_EQ(again.entry.timezone, "UTC");
  EXPECT_EQ(Rows().size(), 1u);
}

// Each case adds Full(), then a changed copy, and checks the outcome.
TEST_F(AddTest, RetryComparesWhatTheCallerGave) {
  // kMatches returns the stored entry, kConflicts refuses the retry, and kCreates adds a second
  // row because the changed key is a new one.
  enum Outcome { kMatches, kConflicts, kCreates };
  struct Case {
    const char* name;
    std::function<void(Input&)> change;
    Outcome want;
  };
  const Case cases[] = {
      {"identical", [](Input&) {}, kMatches},
      {"tags reordered and cased",
       [](Input& in) {
         // Trimmed, put in lower case, sorted and freed of the duplicate, these become "a" and
         // "b", the same as the stored tags.
         in.tags = {" A", "B ", "a"};
       },
       kMatches},
      {"tag dropped", [](Input& in) { in.tags = {"a"}; }, kConflicts},
      {"tag added",
       [](Input& in) {
         in.tags = {"a", "b", "c"};
       },
       kConflicts},
      {"tag changed",
       [](Input& in) {
         in.tags = {"a", "c"};
       },
       kConflicts},
      {"kind", [](Input& in) { in.kind = "milestone"; }, kConflicts},
      {"summary blanks", [](Input& in) { in.summary = "  Shipped 1.2 \n"; }, kMatches},
      {"summary", [](Input& in) { in.summary = "Shipped 1.3"; }, kConflicts},
      {"details trailing blank", [](Input& in) { in.details = "notes "; }, kConflicts},
      {"source_ref", [](Input& in) { in.source_ref = ""; }, kConflicts},
      {"occurred_at left out", [](Input& in) { in.occurred_at = ""; }, kMatches},
      {"same instant in UTC", [](Input& in) { in.occurred_at = "2026-10-18T02:30:00Z"; }, kMatches},
      {"another instant", [](Input& in) { in.occurred_at = "2026-10-18T02:30:00.000000001Z"; },
       kConflicts},
      {"timezone left out", [](Input& in) { in.timezone = ""; }, kMatches},
      {"timezone differs", [](Input& in) { in.timezone = "UTC"; }, kConflicts},
      {"same instant, other zone",
       [](Input& in) {
         // 02:30 in UTC is the stored instant, so the conflict comes from the zone alone.
         in.occurred_at = "2026-10-18T02:30:00Z";
         in.timezone = "UTC";
       },
       kConflicts},
      {"event key with blanks", [](Input& in) { in.event_key = " release-1.2 "; }, kCreates},
      {"another event key", [](Input& in) { in.event_key = "release-1.3"; }, kCreates},
  };
  for (const Case& c : cases) {
    // Names the case in a failure. A failing ASSERT in the loop leaves the whole test, so the
    // cases after it do not run.
    SCOPED_TRACE(c.name);
    AddResult first;
    absl::StatusOr<AddResult> got = RetryChanged(c.change, &first);
    const std::vector<Entry> rows = Rows();
    switch (c.want) {
      case kMatches:
        ASSERT_TRUE(got.ok()) << base::Message(got.status());
        EXPECT_FALSE(got->created);
        ExpectSameEntry(got->entry, first.entry);
        // A single row shows that the retry was answered from the store and wrote nothing.
        ASSERT_EQ(rows.size(), 1u);
        break;
      case kConflicts:
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(base::Message(got.status()), kConflict);
        ASSERT_EQ(rows.size(), 1u);
        // A refusal must also leave the stored entry as it was, not overwrite it with the retry's
        // values.
        ExpectSameEntry(rows[0], first.entry);
        break;
      case kCreates:
        ASSERT_TRUE(got.ok()) << base::Message(got.status());
        EXPECT_TRUE(got->created);
        EXPECT_EQ(rows.size(), 2u);
        break;
    }
  }
}

// The refusal carries the stored entry's ID and the members that differ,
// in record order, for a front end that can say more than the message.
TEST_F(AddTest, ARefusedRetryNamesTheStoredEntryAndWhatDiffers) {
  struct Case {
    const char* name;
    std::function<void(Input&)> change;
    std::vector<std::string> differing;
  };
  const Case cases[] = {
      {"tags", [](Input& in) { in.tags = {"a"}; }, {"tags"}},
      {"kind", [](Input& in) { in.kind = "milestone"; }, {"kind"}},
      {"summary", [](Input& in) { in.summary = "Shipped 1.3"; }, {"summary"}},
      {"details", [](Input& in) { in.details = ""; }, {"details"}},
      {"source_ref", [](Input& in) { in.source_ref = "pr/8"; }, {"source_ref"}},
      {"occurred_at",
       [](Input& in) { in.occurred_at = "2026-10-18T09:30:01+07:00"; },
       {"occurred_at"}},
      {"timezone", [](Input& in) { in.timezone = "UTC"; }, {"timezone"}},
      {"several",
       [](Input& in) {
         // Four members are set, but only three are reported: 02:30 in UTC is the same instant as
         // 09:30 at +07:00. The expected order is that of the record, not the order of these
         // assignments.
         in.summary = "Shipped 1.3";
         in.tags = {};
         in.occurred_at = "2026-10-18T02:30:00Z";
         in.timezone = "UTC";
       },
       {"tags", "timezone", "summary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddResult first;
    absl::StatusOr<AddResult> got = RetryChanged(c.change, &first);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(base::Message(got.status()), kConflict);
    const std::optional<AddConflict> conflict = AddConflictOf(got.status());
    ASSERT_TRUE(conflict.has_value());
    EXPECT_EQ(conflict->stored_id, first.entry.id);
    EXPECT_EQ(conflict->differing, c.differing);
  }
  // Any other failure carries none.
  Input bad = Full();
  bad.kind = "party";
  absl::StatusOr<AddResult> refused = Add(*store_, "", bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(AddConflictOf(refused.status()).has_value());
}

// A time that the first add took from the clock is still compared once a retry gives one. A
// different time is refused, while the stored text, fed back as input, parses to the same instant
// and matches.
TEST_F(AddTest, RetryWithTheStoredInstantMatches) {
  Input in = Full();
  in.occurred_at = "";
  const AddResult first = MustAdd(in);
  in.occurred_at = "2026-10-18T02:30:00Z";
  absl::StatusOr<AddResult> other = Add(*store_, "", in);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(base::Message(other.status()), kConflict);
  in.occurred_at = first.entry.occurred_at;
  AddResult same = MustAdd(in);
  EXPECT_FALSE(same.created);
  EXPECT_EQ(same.entry.id, first.entry.id);
}

TEST_F(AddTest, EventKeysAreScopedByProject) {
  const Input in = Full();
  AddResult in_a = MustAdd(in, dir_->Join("a"));
  AddResult in_b = MustAdd(in, dir_->Join("b"));
  AddResult none = MustAdd(in, "");
  EXPECT_TRUE(in_a.created);
  EXPECT_TRUE(in_b.created);
  EXPECT_TRUE(none.created);
  EXPECT_EQ(in_a.entry.project, dir_->Join("a"));
  // With neither a project nor a base directory the project stays empty, which is a scope of its
  // own beside the two directories.
  EXPECT_EQ(none.entry.project, "");

  // Entries without a project share one scope.
  AddResult none_again = MustAdd(in, "");
  EXPECT_FALSE(none_again.created);
  EXPECT_EQ(none_again.entry.id, none.entry.id);
  // The same directory named explicitly is the same project.
  Input explicit_project = in;
  // Resolved against the base "b", this leads back to "a", so the key is found there although the
  // add was made from the other directory.
  explicit_project.project = "../a";
  AddResult a_again = MustAdd(explicit_project, dir_->Join("b"));
  EXPECT_FALSE(a_again.created);
  EXPECT_EQ(a_again.entry.id, in_a.entry.id);
  // Five adds leave three rows, one for each of "a", "b" and no project.
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(AddTest, FailedNormalizationStoresNothing) {
  Input in = Full();
  // Wrong only in its capital letter. The kind is checked before the insert is reached, so the
  // table stays empty.
  in.kind = "Release";
  absl::StatusOr<AddResult> got = Add(*store_, "", in);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(base::Message(got.status()),
            "kind must be one of milestone, release, deployment, migration, decision, blocker");
  EXPECT_TRUE(Rows().empty());
}

TEST_F(AddTest, StoredRowWithBadTagsIsAnError) {
  // Written with plain SQL to get past normalisation, which would not produce such tags. The row
  // has the event key of Full(), so the add below runs into it.
  ASSERT_TRUE(store_->db()
                  .Exec("INSERT INTO entries (id, occurred_at, timezone, kind, summary, "
                        "event_key, tags) VALUES ('X', 'T', 'UTC', 'release', 'S', "
                        "'release-1.2', 'not json')")
                  .ok());
  absl::StatusOr<AddResult> got = Add(*store_, "", Full());
  ASSERT_FALSE(got.ok());
  // The failure must not look like a conflict, which would tell the caller that the contents had
  // been compared.
  EXPECT_NE(base::Message(got.status()), kConflict);
}

TEST_F(AddTest, InsertFailureIsReturned) {
  // Without the table the insert itself fails, and SQLite's message must arrive with nothing added
  // to it.
  ASSERT_TRUE(store_->db().Exec("DROP TABLE entries").ok());
  absl::StatusOr<AddResult> got = Add(*store_, "", Full());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(base::Message(got.status()), "no such table: entries");
}

// A stored naming of a later version, which fails every read of it.
constexpr char kUnknownNaming[] =
    "journal setting projects holds \"later\", which this jotline does not know (it knows path "
    "and repository)";

TEST_F(AddTest, TheProjectIsNamedAsTheJournalSays) {
  Input input;
  input.kind = "decision";
  input.summary = "named";
  // The same text is read in two ways. By path it is a directory below the base, and the lookup
  // fails at its first part, which does not exist. By repository it is a remote's name, stored
  // with the host in lower case and without ".git".
  input.project = "GitHub.com/acme/webapp.git";
  EXPECT_EQ(base::Message(Add(*store_, dir_->path(), input).status()),
            "resolve project: lstat " + dir_->Join("GitHub.com") + ": no such file or directory");
  ASSERT_TRUE(WriteProjectNaming(*store_, ProjectNaming::kRepository).ok());
  EXPECT_EQ(MustAdd(input, dir_->path()).entry.project, "github.com/acme/webapp");
  // A plain directory is still named by its path after the switch to repository naming.
  input.project = "a";
  EXPECT_EQ(MustAdd(input, dir_->path()).entry.project, dir_->Join("a"));
}

TEST_F(AddTest, TheNamingIsReadOnlyForAProjectToResolve) {
  // An unknown value makes each read of the setting fail, so success or failure below shows
  // whether the naming was read.
  ASSERT_TRUE(store_->WriteSetting(kProjectNamingSetting, "later").ok());
  Input input;
  input.kind = "decision";
  input.summary = "no project";
  // No project and no base: there is nothing to resolve, so the bad setting goes unnoticed.
  EXPECT_TRUE(MustAdd(input).created);
  input.project = "a";
  EXPECT_EQ(base::Message(Add(*store_, dir_->path(), input).status()), kUnknownNaming);
  // With a base directory an empty project is inferred from it, and that needs the naming as well.
  input.project = "";
  EXPECT_EQ(base::Message(Add(*store_, dir_->path(), input).status()), kUnknownNaming);
}

}  // namespace
}  // namespace jot::journal
