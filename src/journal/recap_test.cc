/*
 * Tests saving, showing and listing recaps against a SQLite store in a temporary directory, and
 * the language check without a store. The fixture adds entries just inside and just outside one
 * 25-hour day in Berlin, and a test starts from a valid input and changes the members it is about.
 * Results are checked both as returned and as read back, through ShowRecap, ListRecaps or the
 * store itself. Tests that depend on one save being later than another sleep briefly between them.
 */
#include "journal/recap.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/status.h"
#include "journal/sqlite/store.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::testing::TempDir;

// A day in Berlin on which the clocks go back: 25 hours, from
// 2026-10-24T22:00Z to 2026-10-25T23:00Z.
constexpr char kDay[] = "2026-10-25";
constexpr char kZone[] = "Europe/Berlin";

class RecapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = SqliteStore::Open(tmp_.Join("log.db"));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use store_
    // without checking it.
    ASSERT_TRUE(store.ok()) << base::Message(store.status());
    store_ = std::move(*store);
    // The first two entries are the first and last nanosecond of the day; the other two lie one
    // nanosecond outside it, before and after. A day counted as 24 hours from its start would end
    // at 22:00Z and wrongly leave out LASTOFDAY.
    AddEntry("FIRSTOFDAY", "2026-10-24T22:00:00.000000000Z");
    AddEntry("LASTOFDAY", "2026-10-25T22:59:59.999999999Z");  // 23:59:59 CET
    AddEntry("DAYBEFORE", "2026-10-24T21:59:59.999999999Z");  // 23:59:59 CEST
    AddEntry("DAYAFTER", "2026-10-25T23:00:00.000000000Z");   // 00:00 CET next day
  }

  // The assertion ends this helper alone: a caller goes on after a failed insert, with the failure
  // recorded.
  void AddEntry(const std::string& id, const std::string& occurred_at) {
    Entry entry;
    entry.id = id;
    entry.occurred_at = occurred_at;
    entry.timezone = kZone;
    entry.kind = "decision";
    entry.summary = "summary of " + id;
    ASSERT_TRUE(store_->InsertEntry(entry).ok());
  }

  // Passes every check in SaveRecap given the entries from SetUp, so a refusal comes from the
  // member a test has changed.
  static RecapInput Valid() {
    RecapInput input;
    input.date = kDay;
    input.timezone = kZone;
    input.language = "en";
    input.model = "test-model";
    input.markdown = "The team decided things [FIRSTOFDAY].";
    input.sources = std::vector<std::string>{"FIRSTOFDAY", "LASTOFDAY"};
    return input;
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // save the result is empty and its status reads kCreated, the zero enumerator, so the recorded
  // failure is the one to look at first.
  RecapSaveResult MustSave(const RecapInput& input) {
    auto saved = SaveRecap(*store_, input);
    EXPECT_TRUE(saved.ok()) << base::Message(saved.status());
    return saved.ok() ? *saved : RecapSaveResult{};
  }

  // Declared before store_ and so destroyed after it: the store is closed while the directory
  // object still exists.
  TempDir tmp_;
  std::unique_ptr<SqliteStore> store_;
};

TEST_F(RecapTest, ChecksEachMemberInOrderAndNamesTheFirstFailure) {
  using Change = std::function<void(RecapInput&)>;
  const std::string day_of = std::string(" is not an entry of ") + kDay + " in " + kZone;
  struct Case {
    const char* name;
    Change change;
    // Matched as a prefix, so a case can leave out the detail that follows, such as the reason a
    // date did not parse.
    std::string message;
  };
  const Case cases[] = {
      {"no date", [](RecapInput& in) { in.date.reset(); }, "date is required"},
      {"empty date", [](RecapInput& in) { in.date = ""; }, "date must be YYYY-MM-DD"},
      {"date form", [](RecapInput& in) { in.date = "2026-2-28"; }, "date must be YYYY-MM-DD"},
      {"no such day", [](RecapInput& in) { in.date = "2026-02-29"; }, "date must be YYYY-MM-DD"},
      {"bad zone", [](RecapInput& in) { in.timezone = "Mars/Olympus"; },
       "invalid timezone \"Mars/Olympus\": unknown time zone Mars/Olympus"},
      {"bad offset", [](RecapInput& in) { in.timezone = "+25:00"; },
       "invalid timezone offset \"+25:00\""},
      {"no language", [](RecapInput& in) { in.language.reset(); }, "language is required"},
      {"empty language", [](RecapInput& in) { in.language = ""; }, "language is required"},
      {"underscore", [](RecapInput& in) { in.language = "en_GB"; },
       "invalid language \"en_GB\": not a BCP 47 tag such as en, en-GB or zh-Hant"},
      {"one letter", [](RecapInput& in) { in.language = "e"; }, "invalid language \"e\""},
      {"no model", [](RecapInput& in) { in.model.reset(); }, "model is required"},
      {"blank model", [](RecapInput& in) { in.model = " \t "; }, "model is required"},
      {"no markdown", [](RecapInput& in) { in.markdown.reset(); }, "markdown is required"},
      {"empty markdown", [](RecapInput& in) { in.markdown = ""; }, "markdown is required"},
      {"no sources", [](RecapInput& in) { in.sources.reset(); },
       "sources must list at least one entry ID"},
      {"empty sources", [](RecapInput& in) { in.sources = std::vector<std::string>{}; },
       "sources must list at least one entry ID"},
      {"unknown source",
       [](RecapInput& in) {
         // The first source is valid, so the check has to go past it and name the second.
         in.sources = std::vector<std::string>{"FIRSTOFDAY", "NOSUCH"};
       },
       "source \"NOSUCH\"" + day_of},
      {"day before", [](RecapInput& in) { in.sources = std::vector<std::string>{"DAYBEFORE"}; },
       "source \"DAYBEFORE\"" + day_of},
      {"day after", [](RecapInput& in) { in.sources = std::vector<std::string>{"DAYAFTER"}; },
       "source \"DAYAFTER\"" + day_of},
      {"first bad source named",
       [](RecapInput& in) {
         // Both are refused, one for its time and one for being unknown; the order of the list
         // decides which is named.
         in.sources = std::vector<std::string>{"DAYAFTER", "NOSUCH"};
       },
       "source \"DAYAFTER\"" + day_of},
      {"same day elsewhere is another day",
       [](RecapInput& in) { in.timezone = "UTC"; },  // LASTOFDAY is fine, FIRSTOFDAY is the 24th
       "source \"FIRSTOFDAY\" is not an entry of 2026-10-25 in UTC"},
      {"date before zone",
       [](RecapInput& in) {
         // Both members are bad, and the date's error shows that the zone was not reached.
         in.date = "x";
         in.timezone = "bad";
       },
       "date must be YYYY-MM-DD"},
      {"model before markdown and sources",
       [](RecapInput& in) {
         in.model = "";
         in.markdown = "";
         in.sources.reset();
       },
       "model is required"},
  };
  for (const Case& c : cases) {
    RecapInput input = Valid();
    c.change(input);
    auto saved = SaveRecap(*store_, input);
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_TRUE(std::string(base::Message(saved.status())).starts_with(c.message))
        << c.name << ": " << base::Message(saved.status());
  }
  // After all the refusals the table must still be empty: a failed save leaves no row behind.
  std::vector<Recap> none;
  ASSERT_TRUE(store_->ReadRecaps(RecapQueryPlan{}, &none).ok());
  EXPECT_TRUE(none.empty());
}

TEST(RecapLanguageTest, AcceptsWellFormedTagsInCanonicalCase) {
  // The pairs cover the separate steps of the parser: 419 is a region of digits, 1996 a variant
  // led by a digit, yue an extended subtag, u an extension, and x a private part whose Berlin is
  // lowered.
  const std::pair<const char*, const char*> good[] = {
      {"en", "en"},
      {"DE", "de"},
      {"zh-hant", "zh-Hant"},
      {"en-gb", "en-GB"},
      {"sr-latn-rs", "sr-Latn-RS"},
      {"es-419", "es-419"},
      {"de-ch-1996", "de-CH-1996"},
      {"zh-yue-HK", "zh-yue-HK"},
      {"en-US-u-ca-gregory", "en-US-u-ca-gregory"},
      {"de-x-Berlin", "de-x-berlin"},
  };
  for (const auto& [tag, canonical] : good) {
    auto got = CanonicalLanguage(tag);
    ASSERT_TRUE(got.ok()) << tag << ": " << base::Message(got.status());
    EXPECT_EQ(*got, canonical) << tag;
  }
  // These fail at different steps: empty parts for the empty tag and stray dashes; characters for
  // en_GB, en GB and fr-ü; length for englishlanguage, at 15; the first subtag for e, x-private
  // and 12; and a singleton with nothing after it for en-GB-x, en-u and en-GB-1.
  for (const char* bad : {"", "e", "en-", "-en", "en--GB", "en_GB", "englishlanguage", "en-GB-x",
                          "en-u", "x-private", "12", "en-GB-1", "fr-ü", "en GB"}) {
    EXPECT_FALSE(CanonicalLanguage(bad).ok()) << bad;
  }
}

TEST_F(RecapTest, SavesReplacesAndKeepsTheSameContent) {
  RecapInput input = Valid();
  // The language, model and sources are all given in a form that SaveRecap changes. Saving this
  // same input again must then find equal content, which holds only if the comparison uses the
  // cleaned values.
  input.language = "EN";
  input.model = "  test-model ";
  input.sources = std::vector<std::string>{"LASTOFDAY", "FIRSTOFDAY", "LASTOFDAY"};
  const RecapSaveResult created = MustSave(input);
  EXPECT_EQ(created.status, RecapSaveStatus::kCreated);
  EXPECT_EQ(created.recap.id.size(), 26u);
  EXPECT_EQ(created.recap.language, "en");
  EXPECT_EQ(created.recap.model, "test-model");
  EXPECT_EQ(created.recap.sources, (std::vector<std::string>{"LASTOFDAY", "FIRSTOFDAY"}));
  // A new recap takes both times from one reading of the clock, so they are equal and not merely
  // close.
  EXPECT_EQ(created.recap.created_at, created.recap.updated_at);

  const RecapSaveResult again = MustSave(input);
  EXPECT_EQ(again.status, RecapSaveStatus::kExisting);
  EXPECT_EQ(again.recap.id, created.recap.id);
  EXPECT_EQ(again.recap.updated_at, created.recap.updated_at);

  // Gives the clock time to move, since the check below needs an updated_at that differs from the
  // first.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  input.markdown = "A better story [LASTOFDAY].";
  const RecapSaveResult updated = MustSave(input);
  EXPECT_EQ(updated.status, RecapSaveStatus::kUpdated);
  EXPECT_EQ(updated.recap.id, created.recap.id);
  EXPECT_EQ(updated.recap.created_at, created.recap.created_at);
  EXPECT_NE(updated.recap.updated_at, created.recap.updated_at);

  // Reads the row back, so the update is shown to be stored and not only returned.
  auto shown = ShowRecap(*store_, kDay, kZone, "en");
  ASSERT_TRUE(shown.ok()) << base::Message(shown.status());
  EXPECT_EQ(shown->markdown, "A better story [LASTOFDAY].");
  EXPECT_EQ(shown->sources, updated.recap.sources);

  // Another language is another recap of the same day.
  input.language = "de";
  EXPECT_EQ(MustSave(input).status, RecapSaveStatus::kCreated);
  std::vector<Recap> all;
  ASSERT_TRUE(store_->ReadRecaps(RecapQueryPlan{}, &all).ok());
  // One row for en, replaced in place, and one for de.
  EXPECT_EQ(all.size(), 2u);
}

TEST_F(RecapTest, ShowFindsOneLanguageOrTheLatestOfTheDay) {
  RecapInput input = Valid();
  const RecapSaveResult english = MustSave(input);
  // An empty language picks the latest updated_at, so the two saves must not share a time.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  input.language = "de";
  const RecapSaveResult german = MustSave(input);

  auto latest = ShowRecap(*store_, kDay, kZone, "");
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(latest->id, german.recap.id);
  auto chosen = ShowRecap(*store_, kDay, kZone, "EN");
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->id, english.recap.id);

  // Compared in full, unlike the refusals of a save: the language may appear only when one was
  // asked for.
  const std::pair<std::pair<const char*, const char*>, const char*> missing[] = {
      {{"2026-10-26", ""}, "recap not found: 2026-10-26 in Europe/Berlin"},
      {{kDay, "fr"}, "recap not found: 2026-10-25 in Europe/Berlin in language fr"},
  };
  for (const auto& [query, message] : missing) {
    auto shown = ShowRecap(*store_, query.first, kZone, query.second);
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(base::Message(shown.status()), message);
  }
  // The same date in another zone is another key, so the recap saved for Berlin is not found.
  auto other_zone = ShowRecap(*store_, kDay, "UTC", "");
  ASSERT_FALSE(other_zone.ok());
  EXPECT_EQ(base::Message(other_zone.status()), "recap not found: 2026-10-25 in UTC");
}

TEST_F(RecapTest, ListsNewestDayFirstWithinRangesAndPages) {
  // Three days, two languages on the middle one.
  AddEntry("OCT23", "2026-10-23T10:00:00.000000000Z");
  AddEntry("OCT24", "2026-10-24T10:00:00.000000000Z");
  // Filled in the order of saving: ids[0] is the 23rd, ids[1] and ids[2] are the 24th in en and
  // de, and ids[3] is the 25th.
  std::vector<std::string> ids;
  for (const auto& [date, source, language] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"2026-10-23", "OCT23", "en"},
           {"2026-10-24", "OCT24", "en"},
           {"2026-10-24", "OCT24", "de"},
           {"2026-10-25", "FIRSTOFDAY", "en"}}) {
    RecapInput input = Valid();
    input.date = date;
    input.language = language;
    // Each recap needs a source from its own day, which is why the test adds entries for the 23rd
    // and the 24th.
    input.sources = std::vector<std::string>{source};
    ids.push_back(MustSave(input).recap.id);
    // The expected lists put ids[2] before ids[1], the later save of that day first, so the saves
    // need distinct times.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto ids_of = [](const std::vector<Recap>& recaps) {
    std::vector<std::string> out;
    for (const Recap& recap : recaps) out.push_back(recap.id);
    return out;
  };
  struct Case {
    RecapFilter filter;
    std::vector<std::string> want;
  };
  // The filter members are since, until, language, limit and offset. Limit 2 with offset 1 skips
  // ids[3] and gives ids[2] and ids[1]; offset 4 lies past the four rows and gives an empty page,
  // not an error.
  const Case cases[] = {
      {{}, {ids[3], ids[2], ids[1], ids[0]}},
      {{"2026-10-24", "", "", 0, 0}, {ids[3], ids[2], ids[1]}},
      {{"", "2026-10-24", "", 0, 0}, {ids[2], ids[1], ids[0]}},
      {{"2026-10-24", "2026-10-24", "", 0, 0}, {ids[2], ids[1]}},
      {{"", "", "DE", 0, 0}, {ids[2]}},
      {{"", "", "", 2, 1}, {ids[2], ids[1]}},
      {{"", "", "", 2, 4}, {}},
      {{"2027-01-01", "", "", 0, 0}, {}},
  };
  for (const Case& c : cases) {
    auto listed = ListRecaps(*store_, c.filter);
    ASSERT_TRUE(listed.ok()) << base::Message(listed.status());
    EXPECT_EQ(ids_of(*listed), c.want) << c.filter.since << ".." << c.filter.until << " "
                                       << c.filter.language << " " << c.filter.offset;
  }
  const std::pair<RecapFilter, const char*> refused[] = {
      {{"2026-13-01", "", "", 0, 0}, "date must be YYYY-MM-DD"},
      {{"", "tomorrow", "", 0, 0}, "date must be YYYY-MM-DD"},
      {{"2026-10-25", "2026-10-24", "", 0, 0}, "since must not be after until"},
      {{"", "", "en_GB", 0, 0}, "invalid language \"en_GB\""},
      {{"", "", "", 0, -1}, "offset must be nonnegative"},
  };
  for (const auto& [filter, message] : refused) {
    auto listed = ListRecaps(*store_, filter);
    ASSERT_FALSE(listed.ok());
    EXPECT_TRUE(std::string(base::Message(listed.status())).starts_with(message))
        << base::Message(listed.status());
  }
}

TEST_F(RecapTest, TwoWritersOfOneKeyMakeOneRow) {
  const std::string path = store_->Path();
  std::vector<std::thread> writers;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<absl::Status> results(4);
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The path and results
    // are captured by reference, which holds because the threads are joined before either goes
    // away.
    writers.emplace_back([&, i] {
      auto store = SqliteStore::Open(path);
      if (!store.ok()) {
        results[i] = store.status();
        return;
      }
      RecapInput input = Valid();
      // Each text differs, so a writer that finds a row has to replace it and cannot end as
      // kExisting.
      input.markdown = "version " + std::to_string(i);
      results[i] = SaveRecap(**store, input).status();
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (const absl::Status& status : results) EXPECT_TRUE(status.ok()) << base::Message(status);
  std::vector<Recap> all;
  ASSERT_TRUE(store_->ReadRecaps(RecapQueryPlan{}, &all).ok());
  // Whichever writer comes first inserts the row and the other three update it; which text remains
  // is left open.
  EXPECT_EQ(all.size(), 1u);
}

}  // namespace
}  // namespace jot::journal
