/*
 * Checks that ReportCore, called directly, builds the linked page that serving asks for and the
 * plain page a report file holds. The fixture fills a temporary SQLite journal with three entries,
 * and Page runs the core on it, collects what the result writes and strips the generated comment
 * so that pages can be compared. One test looks for links, filters and equality between file and
 * page; the other checks that bad filter values come back as exact messages.
 * ValidateJournalCommand is not run on this path, so the date errors come from the core or what it
 * calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/status.h"
#include "base/stream.h"
#include "commands/commands.h"
#include "journal/sqlite/store.h"
#include "support/test_support.h"

namespace jot::commands {
namespace {

journal::Entry MakeEntry(std::string id, std::string occurred_at, std::string project) {
  journal::Entry entry;
  entry.id = std::move(id);
  entry.occurred_at = std::move(occurred_at);
  entry.timezone = "UTC";
  entry.project = std::move(project);
  entry.kind = "milestone";
  // Reads entry.id, not the parameter, which has already been moved from. A1 gets "step A1", the
  // text the tests search for.
  entry.summary = "step " + entry.id;
  entry.tags = {"t"};
  return entry;
}

// The page less its comment line, the one line that differs between runs.
std::string WithoutTimeOfMaking(std::string page) {
  const size_t comment = page.find("<!-- generated ");
  // The newline itself stays, so the line becomes empty rather than vanishing. Without a newline
  // the count is clamped and the rest of the page goes.
  if (comment != std::string::npos) page.erase(comment, page.find('\n', comment) - comment);
  return page;
}

// A journal of two days and two projects named as a served journal names
// them, reported the way `jotline serve` asks for its page.
class ServedReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = journal::SqliteStore::Open(dir_.Join("log.db"));
    ASSERT_TRUE(store.ok()) << base::Message(store.status());
    store_ = std::move(*store);
    for (const journal::Entry& entry :
         {MakeEntry("A1", "2026-10-17T09:00:00.000000000Z", "app"),
          MakeEntry("B2", "2026-10-18T09:00:00.000000000Z", "web & site"),
          MakeEntry("C3", "2026-10-18T10:00:00.000000000Z", "app")}) {
      ASSERT_TRUE(store_->InsertEntry(entry).ok());
    }
  }

  // Errors from the core and from writing both come back as the status, so callers can't tell
  // which step failed.
  absl::StatusOr<std::string> Page(const JournalFlags& flags, bool page_links) {
    CoreContext context{*store_, working_directory_, in_, progress_};
    context.projects_as_names = true;
    context.page_links = page_links;
    CommandArgs args;
    args.journal = flags;
    args.journal.timezone = "UTC";
    JOT_ASSIGN_OR_RETURN(CommandResult result, ReportCore(context, args));
    // A page travels through result.write alone; JSON beside it would be a second output.
    EXPECT_TRUE(result.json.empty());
    base::StringOutput out;
    JOT_RETURN_IF_ERROR(result.write(out));
    return WithoutTimeOfMaking(out.str());
  }

  // Declared before store_, so it is destroyed after it: the database file's directory outlives
  // the open store.
  testing::TempDir dir_;
  std::unique_ptr<journal::Store> store_;
  const std::string working_directory_;
  base::StringInput in_{""};
  base::StringOutput progress_;
};

bool Has(const std::string& page, const std::string& piece) {
  return page.find(piece) != std::string::npos;
}

TEST_F(ServedReportTest, TheServedPageLinksItsDaysAndProjectsAndIsWrittenByTheResult) {
  absl::StatusOr<std::string> page = Page({}, true);
  ASSERT_TRUE(page.ok()) << base::Message(page.status());
  EXPECT_TRUE(Has(*page, "<h3><a href=\"?date=2026-10-18\">"));
  EXPECT_TRUE(Has(*page, "<a href=\"?date=2026-10-17\"><rect "));
  // The project name is escaped twice over: percent-encoded in the query, where a bare & would
  // start a new parameter, and as &amp; in the visible text.
  EXPECT_TRUE(Has(*page, "<a href=\"?project=web%20%26%20site\">web &amp; site</a>"));
  EXPECT_TRUE(Has(*page, "<a href=\"?project=app\">app</a>"));

  JournalFlags one_day;
  one_day.date = "2026-10-18";
  // All three entries carry this tag, so only the date drops A1; B2 and C3 remain.
  one_day.tag = "t";
  page = Page(one_day, true);
  ASSERT_TRUE(page.ok()) << base::Message(page.status());
  EXPECT_FALSE(Has(*page, "step A1"));
  EXPECT_TRUE(Has(*page, "<a class=\"unfiltered\" href=\"?\">whole journal</a>"));

  // The same flags without links: the page a report file holds.
  absl::StatusOr<std::string> plain = Page(one_day, false);
  ASSERT_TRUE(plain.ok()) << base::Message(plain.status());
  // Day links remain without page_links, but they point to anchors inside the page instead of
  // queries.
  EXPECT_FALSE(Has(*plain, "href=\"?"));
  EXPECT_TRUE(Has(*plain, "<a href=\"#d-2026-10-18\"><rect "));

  // A report file is that page byte for byte, as it was before pages were
  // served (the linked page is it plus its links: report/page_test.cc).
  CoreContext context{*store_, working_directory_, in_, progress_};
  CommandArgs args;
  args.journal = one_day;
  args.journal.timezone = "UTC";
  args.journal.output = dir_.Join("report.html");
  absl::StatusOr<CommandResult> written = ReportCore(context, args);
  ASSERT_TRUE(written.ok()) << base::Message(written.status());
  // The file is read without calling written->write, so the core must have finished it before
  // returning.
  EXPECT_EQ(WithoutTimeOfMaking(testing::ReadFile(args.journal.output)), *plain);
}

TEST_F(ServedReportTest, BadFilterValuesAreErrorsWithTheCommandsMessages) {
  const struct {
    const char* name;
    std::string since;
    std::string date;
    std::string message;
  } cases[] = {
      {"date", "", "2026-13-01", "date must be YYYY-MM-DD: month out of range"},
      {"since", "yesterday", "", "date must be YYYY-MM-DD: year must be four digits"},
      {"date and since", "2026-10-01", "2026-10-18",
       "--date cannot be combined with --since or --until"},
  };
  for (const auto& c : cases) {
    JournalFlags flags;
    flags.since = c.since;
    flags.date = c.date;
    absl::StatusOr<std::string> page = Page(flags, true);
    ASSERT_FALSE(page.ok()) << c.name;
    EXPECT_EQ(base::Message(page.status()), c.message) << c.name;
  }
}

}  // namespace
}  // namespace jot::commands
