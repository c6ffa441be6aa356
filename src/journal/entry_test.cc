/*
 * Checks how Normalize turns an Input into the Entry to store, and how ScanEntry reads a stored
 * row back. The Normalize cases change a few fields of a small accepted input, or break several at
 * once to see which check answers first. Project cases put a substitute git on PATH, whose log
 * shows whether inference ran. The row cases insert with plain SQL into a temporary SQLite store,
 * so decoding is tested apart from Normalize.
 */
#include "journal/entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "absl/time/time.h"
#include "base/status.h"
#include "journal/sqlite/statements.h"
#include "journal/sqlite/store.h"
#include "journal/store.h"
#include "journal/timestamp.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::testing::ScopedEnv;
using ::jot::testing::TempDir;

constexpr char kKindMessage[] =
    "kind must be one of milestone, release, deployment, migration, decision, blocker";

// The least input Normalize accepts. Zone, time and project stay empty and take their defaults, so
// a case that changes one field knows where a failure comes from.
Input Valid() {
  Input in;
  in.kind = "milestone";
  in.summary = "Shipped";
  return in;
}

class NormalizeTest : public ::testing::Test {
 protected:
  // The default zone is pinned so results do not depend on the machine.
  ScopedEnv zone_{"JOTLINE_TIMEZONE", "UTC"};
  TempDir tmp_;
};

TEST_F(NormalizeTest, ReportsTheFirstFailureInOrder) {
  ::jot::testing::WriteFile(tmp_.Join("file"), "x");
  struct Case {
    const char* name;
    Input in;
    std::string want;  // a message ending in "*" matches by prefix
  };
  // Each field set here fails a check of its own, so the message that comes back shows which check
  // ran first.
  Input all_wrong;
  all_wrong.kind = "Milestone";
  all_wrong.summary = "   ";
  all_wrong.timezone = "+25:00";
  all_wrong.occurred_at = "yesterday";
  all_wrong.project = tmp_.Join("missing");
  all_wrong.tags = {"a,b"};
  auto from = [&](int step) {
    // Fixes the fields before `step`, leaving the later ones wrong.
    Input in = all_wrong;
    // The repairs add up: from(2) mends kind and summary, making the zone the first fault, and
    // from(5) leaves only the tags wrong.
    if (step > 0) in.kind = "blocker";
    if (step > 1) in.summary = "Done";
    // Empty is a valid value for these three: the zone comes from the environment, the time is
    // now, and there is no project.
    if (step > 2) in.timezone = "";
    if (step > 3) in.occurred_at = "";
    if (step > 4) in.project = "";
    return in;
  };
  Input lower_kind = Valid(), spaced_kind = Valid(), no_kind = Valid();
  lower_kind.kind = "Milestone";
  spaced_kind.kind = " milestone";
  no_kind.kind = "";
  Input offset_zone = Valid(), letter_zone = Valid(), bare_zone = Valid(), local_time = Valid();
  // A leading sign makes the text an offset, so "+7:00" is reported as a bad offset, while the
  // unsigned "07:00" is looked up as a zone name.
  offset_zone.timezone = "+7:00";
  letter_zone.timezone = "Z";
  bare_zone.timezone = "07:00";
  // Without an offset the text names no single instant, and it must be refused rather than read in
  // the entry's zone.
  local_time.occurred_at = "2026-10-18T09:30:00";
  Input lower_t = Valid(), regular_file = Valid();
  lower_t.occurred_at = "2026-10-18t09:30:00z";
  // This path exists, so it passes resolution and fails the later directory check, unlike the
  // missing path in all_wrong.
  regular_file.project = tmp_.Join("file");

  const Case cases[] = {
      {"everything wrong", from(0), kKindMessage},
      {"kind case", lower_kind, kKindMessage},
      {"kind blank", spaced_kind, kKindMessage},
      {"kind empty", no_kind, kKindMessage},
      {"summary", from(1), "summary is required"},
      {"zone", from(2), "invalid timezone offset \"+25:00\""},
      {"zone offset form", offset_zone, "invalid timezone offset \"+7:00\""},
      {"zone letter", letter_zone, "invalid timezone \"Z\": unknown time zone Z"},
      {"zone unsigned", bare_zone, "invalid timezone \"07:00\": unknown time zone 07:00"},
      {"occurred_at", from(3), "occurred_at must be RFC3339: *"},
      {"occurred_at no offset", local_time, "occurred_at must be RFC3339: *"},
      {"occurred_at lower case", lower_t, "occurred_at must be RFC3339: *"},
      {"project missing", from(4), "resolve project: *"},
      {"project file", regular_file, "project must be a directory"},
      {"tags", from(5), "tags cannot contain commas or newlines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<Entry> got = Normalize("", c.in);
    ASSERT_FALSE(got.ok());
    const std::string message(base::Message(got.status()));
    if (!c.want.empty() && c.want.back() == '*') {
      // Drops the star, so "resolve project: *" compares as "resolve project: ". The message must
      // also be longer than that, since the cause follows it.
      const std::string prefix = c.want.substr(0, c.want.size() - 1);
      EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
      EXPECT_GT(message.size(), prefix.size()) << "the cause is missing";
    } else {
      EXPECT_EQ(message, c.want);
    }
  }
}

TEST_F(NormalizeTest, BuildsTheStoredShape) {
  Input in;
  in.kind = "blocker";
  // Only the summary loses its outer whitespace; details, source_ref and event_key below must come
  // back unchanged.
  in.summary = "  Done \n";
  in.timezone = "+07:00";
  // 09:30 at five hours behind UTC is 14:30 UTC. The entry's zone differs on purpose: applying
  // +07:00 instead would give 02:30.
  in.occurred_at = "2026-10-18T09:30:00-05:00";
  // Five tags become two: they are trimmed and lowercased, blanks are dropped, the two forms of
  // "ux" merge, and the result is sorted.
  in.tags = {" UX ", "ux", "Follow-Up", "", "  "};
  in.details = "\n  body  \n\n";
  in.source_ref = " pr/12 ";
  in.event_key = " key ";
  absl::StatusOr<Entry> got = Normalize("", in);
  ASSERT_TRUE(got.ok()) << base::Message(got.status());
  EXPECT_EQ(got->id, "");
  EXPECT_EQ(got->kind, "blocker");
  EXPECT_EQ(got->summary, "Done");
  // The zone names the author's zone; it does not shift the instant.
  EXPECT_EQ(got->occurred_at, "2026-10-18T14:30:00.000000000Z");
  EXPECT_EQ(got->timezone, "+07:00");
  EXPECT_EQ(got->tags, (std::vector<std::string>{"follow-up", "ux"}));
  EXPECT_EQ(got->project, "");
  EXPECT_EQ(got->details, in.details);
  EXPECT_EQ(got->source_ref, in.source_ref);
  EXPECT_EQ(got->event_key, in.event_key);
}

TEST_F(NormalizeTest, ZoneNames) {
  struct Case {
    const char* timezone;
    const char* env;  // JOTLINE_TIMEZONE
    const char* want;
  };
  // An explicit zone wins over the environment, which counts only when the input is empty. Offsets
  // keep their spelling, so "-00:00" is not rewritten as "UTC".
  const Case cases[] = {
      {"", "UTC", "UTC"},
      {"", "+05:30", "+05:30"},
      {"-00:00", "+05:30", "-00:00"},
      {"UTC", "+05:30", "UTC"},
      {"Asia/Bangkok", "", "Asia/Bangkok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.timezone) + " / " + c.env);
    // Overrides the fixture's UTC for one pass of the loop only.
    ScopedEnv env("JOTLINE_TIMEZONE", c.env);
    Input in = Valid();
    in.timezone = c.timezone;
    absl::StatusOr<Entry> got = Normalize("", in);
    ASSERT_TRUE(got.ok()) << base::Message(got.status());
    EXPECT_EQ(got->timezone, c.want);
  }
}

TEST_F(NormalizeTest, OccurredAtDefaultsToNow) {
  const absl::Time before = Now();
  absl::StatusOr<Entry> got = Normalize("", Valid());
  const absl::Time after = Now();
  ASSERT_TRUE(got.ok()) << base::Message(got.status());
  // 19 characters of date and time, a point, nine fraction digits and "Z" make 30. This fixed
  // width lets the string comparisons below follow time order.
  EXPECT_EQ(got->occurred_at.size(), 30u) << got->occurred_at;
  EXPECT_LE(EntryTimestamp(before), got->occurred_at);
  EXPECT_GE(EntryTimestamp(after), got->occurred_at);
}

TEST_F(NormalizeTest, OccurredAtForms) {
  // Results are in UTC with nine fraction digits. Extra digits are cut, not rounded: .123456789987
  // ends in 789, not 790. A one-digit hour and a comma before the fraction are accepted.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-10-18T09:30:00+07:00", "2026-10-18T02:30:00.000000000Z"},
      {"2026-10-18T09:30:00.123456789987Z", "2026-10-18T09:30:00.123456789Z"},
      {"2026-10-18T9:30:00,5Z", "2026-10-18T09:30:00.500000000Z"},
  };
  for (const auto& [in_text, want] : cases) {
    SCOPED_TRACE(in_text);
    Input in = Valid();
    in.occurred_at = in_text;
    absl::StatusOr<Entry> got = Normalize("", in);
    ASSERT_TRUE(got.ok()) << base::Message(got.status());
    EXPECT_EQ(got->occurred_at, want);
  }
}

// A stand-in git on PATH that records every call and fails, so inference
// falls back to the directory itself.
class ProjectTest : public NormalizeTest {
 protected:
  ProjectTest() {
    ::jot::testing::MakeDirs(tmp_.Join("bin"));
    ::jot::testing::MakeDirs(tmp_.Join("work/sub"));
    const std::string git = tmp_.Join("bin/git");
    ::jot::testing::WriteFile(git, "#!/bin/sh\necho \"$@\" >> '" + marker() + "'\nexit 1\n");
    ::chmod(git.c_str(), 0755);
    // PATH holds only this directory, so an installed git cannot be found. The script names its
    // shell by absolute path and still runs.
    path_ = std::make_unique<ScopedEnv>("PATH", tmp_.Join("bin").c_str());
  }
  std::string marker() const { return tmp_.Join("git-calls"); }
  // The script creates the marker on its first call, so its existence alone proves that git ran.
  bool GitRan() const { return ::access(marker().c_str(), F_OK) == 0; }

  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(ProjectTest, NoProjectAndNoBaseSkipsGit) {
  absl::StatusOr<Entry> got = Normalize("", Valid());
  ASSERT_TRUE(got.ok()) << base::Message(got.status());
  EXPECT_EQ(got->project, "");
  EXPECT_FALSE(GitRan());
}

TEST_F(ProjectTest, InfersFromBase) {
  absl::StatusOr<Entry> got = Normalize(tmp_.Join("work/sub"), Valid());
  ASSERT_TRUE(got.ok()) << base::Message(got.status());
  // The failing git gives no repository root, so the base directory itself becomes the project.
  EXPECT_EQ(got->project, tmp_.Join("work/sub"));
  EXPECT_TRUE(GitRan());
}

TEST_F(ProjectTest, ExplicitProjectIsReadFromBase) {
  Input in = Valid();
  // A relative project is joined to the base and cleaned: "work" with "sub/../sub" gives
  // "work/sub". Being explicit, it needs no git call.
  in.project = "sub/../sub";
  absl::StatusOr<Entry> got = Normalize(tmp_.Join("work"), in);
  ASSERT_TRUE(got.ok()) << base::Message(got.status());
  EXPECT_EQ(got->project, tmp_.Join("work/sub"));
  EXPECT_FALSE(GitRan());
}

class ScanEntryTest : public ::testing::Test {
 protected:
  // The fatal assertion needs a void function, so opening happens here and not in a constructor;
  // if it fails, the test body is skipped.
  void SetUp() override {
    auto store = SqliteStore::Open(tmp_.Join("log.db"));
    ASSERT_TRUE(store.ok()) << base::Message(store.status());
    store_ = std::move(*store);
  }
  // Selects the columns in the order ScanEntry expects. A failed step returns its own status,
  // which the missing-row test relies on.
  absl::StatusOr<Entry> Read(const std::string& id) {
    JOT_ASSIGN_OR_RETURN(Statement row,
                         store_->db().Prepare(std::string("SELECT ") + SqliteEntryColumns() +
                                              " FROM entries WHERE id=?"));
    JOT_RETURN_IF_ERROR(row.BindAll({id}));
    JOT_RETURN_IF_ERROR(row.StepOne());
    return ScanEntry(row);
  }

  TempDir tmp_;
  // Declared after tmp_ and so destroyed before it, while the directory holding the database still
  // exists.
  std::unique_ptr<SqliteStore> store_;
};

TEST_F(ScanEntryTest, ReadsTheColumnsInOrder) {
  // Row A has a different value in nearly every column, so swapped columns would show. "T" is no
  // timestamp, yet it must be read back as it stands.
  ASSERT_TRUE(store_->db()
                  .Exec("INSERT INTO entries (id, occurred_at, timezone, project, kind, summary, "
                        "details, source_ref, event_key, tags) VALUES ('A', 'T', 'Z', '/p', "
                        "'release', 'S', 'D', 'R', 'K', '[\"x\",\"y\"]'), ('B', 'T', 'Z', '', "
                        "'release', 'S', '', '', NULL, '[]')")
                  .ok());
  absl::StatusOr<Entry> a = Read("A");
  ASSERT_TRUE(a.ok()) << base::Message(a.status());
  EXPECT_EQ(a->id, "A");
  EXPECT_EQ(a->occurred_at, "T");
  EXPECT_EQ(a->timezone, "Z");
  EXPECT_EQ(a->project, "/p");
  EXPECT_EQ(a->kind, "release");
  EXPECT_EQ(a->summary, "S");
  EXPECT_EQ(a->details, "D");
  EXPECT_EQ(a->source_ref, "R");
  EXPECT_EQ(a->event_key, "K");
  EXPECT_EQ(a->tags, (std::vector<std::string>{"x", "y"}));

  absl::StatusOr<Entry> b = Read("B");
  ASSERT_TRUE(b.ok()) << base::Message(b.status());
  // A NULL key reads as an empty string, and the list "[]" as no tags.
  EXPECT_EQ(b->event_key, "");
  EXPECT_TRUE(b->tags.empty());
}

TEST_F(ScanEntryTest, BadTagTextFails) {
  // Not JSON, an object, a list holding a number, and empty text: each must fail instead of
  // passing for an entry without tags.
  for (const char* tags : {"oops", "{}", "[1]", ""}) {
    SCOPED_TRACE(tags);
    // Replacing lets each pass reuse the ID "A", so Read sees only the current tag text.
    Statement insert = *store_->db().Prepare(
        "INSERT OR REPLACE INTO entries (id, occurred_at, timezone, kind, "
        "summary, tags) VALUES ('A', 'T', 'Z', 'release', 'S', ?)");
    ASSERT_TRUE(insert.BindAll({tags}).ok());
    ASSERT_TRUE(insert.Run().ok());
    EXPECT_FALSE(Read("A").ok());
  }
}

TEST_F(ScanEntryTest, MissingRowIsNoRows) {
  absl::StatusOr<Entry> got = Read("nope");
  ASSERT_FALSE(got.ok());
  // An absent row must be told apart from other failures, so the kind of error is checked too.
  EXPECT_TRUE(IsNoRows(got.status()));
}

}  // namespace
}  // namespace jot::journal
