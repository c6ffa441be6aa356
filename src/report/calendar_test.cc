/*
 * Checks the calendar's markup as text: a test fills a map of day counts, appends the drawing to
 * an empty string, then counts or searches for fragments of it. The expected coordinates follow
 * from the geometry in calendar.cc (30 left, 16 top, 13 per day), so a change there moves them
 * here too. Whole-year drawings are searched directly, while Drawn condenses the ranged ones to
 * one line that a table of cases can compare.
 */
#include "report/calendar.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace jot::report {
namespace {

// Moves on by one character after a hit, so overlapping occurrences would count too.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ReportCalendarTest, EntryCountWords) {
  EXPECT_EQ(EntryCount(0), "no entries");
  EXPECT_EQ(EntryCount(1), "1 entry");
  EXPECT_EQ(EntryCount(12), "12 entries");
  EXPECT_EQ(DayAnchor(absl::CivilDay(2026, 3, 7)), "d-2026-03-07");
}

TEST(ReportCalendarTest, AYearHasASquarePerDayWithItsCountAsTooltip) {
  // 18 October is 290 days after 1 January, a Thursday (3): index 293 is column 41, row 6, so x =
  // 30 + 41 * 13 = 563 and y = 16 + 6 * 13 = 94.
  const DayCounts counts = {{absl::CivilDay(2026, 10, 18), 4}, {absl::CivilDay(2026, 10, 1), 1}};
  std::string out;
  AppendCalendar(&out, counts, absl::CivilDay(2026, 10, 1), absl::CivilDay(2026, 10, 18));
  EXPECT_EQ(Count(out, "<rect "), 365);
  EXPECT_EQ(Count(out, "<figure "), 1);
  EXPECT_NE(out.find("<figcaption>2026 · 5 entries</figcaption>"), std::string::npos);
  // The busiest day has the darkest shade, one entry in four the lightest;
  // both link to their day in the timeline.
  EXPECT_NE(out.find("<a href=\"#d-2026-10-18\"><rect x=\"563\" y=\"94\" width=\"11\" "
                     "height=\"11\" class=\"l4\"><title>2026-10-18: 4 entries</title></rect></a>"),
            std::string::npos)
      << out;
  // With a busiest day of 4, Shade rounds up: (4 * 1 + 3) / 4 = 1 here and (4 * 4 + 3) / 4 = 4
  // above.
  EXPECT_NE(out.find("class=\"l1\"><title>2026-10-01: 1 entry</title>"), std::string::npos);
  // Days of the range without entries, and days outside it.
  EXPECT_EQ(Count(out, "class=\"l0\""), 18 - 2);
  EXPECT_EQ(Count(out, "class=\"lo\""), 365 - 18);
  EXPECT_NE(out.find("<title>2026-10-02: no entries</title>"), std::string::npos);
  EXPECT_NE(out.find("<title>2026-09-30: outside the range</title>"), std::string::npos);
  // 1 January 2026 was a Thursday: the first column's fourth row.
  EXPECT_NE(out.find("<rect x=\"30\" y=\"55\" width=\"11\" height=\"11\" class=\"lo\">"
                     "<title>2026-01-01: "),
            std::string::npos);
  EXPECT_EQ(Count(out, "<text class=\"ml\""), 12);
}

TEST(ReportCalendarTest, ALeapYearFromASundayStaysInsideTheDrawing) {
  // 2012 began on a Sunday and had 366 days: its last day is in the 54th week.
  const DayCounts counts = {{absl::CivilDay(2012, 12, 31), 1}};
  // Sunday is 6, and 365 days later the index is 371: column 53, row 0, hence x = 30 + 53 * 13 =
  // 719 and y = 16.
  std::string out;
  AppendCalendar(&out, counts, absl::CivilDay(2012, 1, 1), absl::CivilDay(2012, 12, 31));
  EXPECT_EQ(Count(out, "<rect "), 366);
  EXPECT_NE(out.find("<rect x=\"719\" y=\"16\" width=\"11\" height=\"11\" class=\"l4\">"
                     "<title>2012-12-31: 1 entry</title>"),
            std::string::npos)
      << out;
  // The width is 30 + 54 * 13 = 732, which leaves room for the last square, ending at 719 + 11 =
  // 730.
  EXPECT_NE(out.find("viewBox=\"0 0 732 107\""), std::string::npos);
}

TEST(ReportCalendarTest, YearsWithEntriesOnlyNewestFirst) {
  // The years 2020 to 2024 lie inside the range but have no entries, so they get no figure.
  const DayCounts counts = {{absl::CivilDay(2019, 5, 1), 1},
                            {absl::CivilDay(2026, 1, 2), 2},
                            {absl::CivilDay(2025, 12, 31), 1}};
  std::string out;
  AppendCalendar(&out, counts, absl::CivilDay(2019, 5, 1), absl::CivilDay(2026, 1, 2));
  const std::regex caption("<figcaption>([^<]*)<");
  std::string captions;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), caption);
       it != std::sregex_iterator(); ++it) {
    captions += (*it)[1].str() + "|";
  }
  EXPECT_EQ(captions, "2026 · 2 entries|2025 · 1 entry|2019 · 1 entry|");

  std::string empty;
  // Empty counts append nothing, even when the range itself holds days.
  AppendCalendar(&empty, {}, absl::CivilDay(2026, 1, 1), absl::CivilDay(2026, 1, 2));
  EXPECT_EQ(empty, "");
}

// The month labels and the days drawn, in order, of each figure.
std::string Drawn(const std::string& out) {
  std::string drawn;
  // One group matches at a time: 1 is a figure's caption, 2 a month label, 3 the date that opens a
  // square's tooltip. Weekday names have another class and are passed over.
  const std::regex part(
      "<figcaption>([^<]*)<|class=\"ml\"[^>]*>([A-Z][a-z]+)<|"
      "<title>(\\d{4}-\\d\\d-\\d\\d):");
  std::string first;
  std::string last;
  // Ends a figure's run of days as "first..last|". Clearing `first` marks that no day of the next
  // figure has been seen; `last` needs no clearing, as it is set with every day.
  auto flush = [&] {
    if (!first.empty()) drawn += first + ".." + last + "|";
    first.clear();
  };
  for (auto it = std::sregex_iterator(out.begin(), out.end(), part); it != std::sregex_iterator();
       ++it) {
    if ((*it)[1].matched) {
      // The days of the figure before must be written ahead of this caption; at the first caption
      // there are none and nothing is added.
      flush();
      drawn += (*it)[1].str() + ":";
    } else if ((*it)[2].matched) {
      drawn += (*it)[2].str() + " ";
    } else {
      if (first.empty()) first = (*it)[3].str();
      last = (*it)[3].str();
    }
  }
  // No caption follows the last figure, so its days are still pending here.
  flush();
  return drawn;
}

TEST(ReportCalendarTest, ARangedCalendarDrawsOnlyTheMonthsOfItsRange) {
  struct Case {
    const char* name;
    absl::CivilDay first, last;
    DayCounts counts;
    std::string drawn;
  };
  // In the last case 2026 runs from its own 1 January to 28 February, the end of the range's last
  // month, and 2019 from 1 November, the start of the range's first month, to its own end.
  const std::vector<Case> cases = {
      {"inside one month",
       absl::CivilDay(2026, 12, 1),
       absl::CivilDay(2026, 12, 31),
       {{absl::CivilDay(2026, 12, 24), 3}},
       "2026 · 3 entries:Dec 2026-12-01..2026-12-31|"},
      {"across the new year, newest first",
       absl::CivilDay(2026, 12, 20),
       absl::CivilDay(2027, 1, 10),
       {{absl::CivilDay(2026, 12, 24), 3}, {absl::CivilDay(2027, 1, 2), 1}},
       "2027 · 1 entry:Jan 2027-01-01..2027-01-31|2026 · 3 entries:Dec 2026-12-01..2026-12-31|"},
      {"one day",
       absl::CivilDay(2026, 2, 11),
       absl::CivilDay(2026, 2, 11),
       {{absl::CivilDay(2026, 2, 11), 1}},
       "2026 · 1 entry:Feb 2026-02-01..2026-02-28|"},
      {"a long range keeps only years with entries",
       absl::CivilDay(2019, 11, 5),
       absl::CivilDay(2026, 2, 11),
       {{absl::CivilDay(2019, 11, 6), 1}, {absl::CivilDay(2026, 1, 9), 1}},
       "2026 · 1 entry:Jan Feb 2026-01-01..2026-02-28|2019 · 1 entry:Nov Dec "
       "2019-11-01..2019-12-31|"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCalendar(&out, c.counts, c.first, c.last, CalendarSpan::kRangeMonths);
    EXPECT_EQ(Drawn(out), c.drawn) << c.name << "\n" << out;
  }

  // December 2026: from Tuesday the 1st, five columns; the days of the
  // month outside the range are drawn as such.
  std::string out;
  // The 1st has index 1, so the month takes (1 + 30) / 7 + 1 = 5 columns and the width is 30 + 5 *
  // 13 = 95.
  AppendCalendar(&out, {{absl::CivilDay(2026, 12, 24), 3}}, absl::CivilDay(2026, 12, 20),
                 absl::CivilDay(2026, 12, 31), CalendarSpan::kRangeMonths);
  EXPECT_NE(out.find("viewBox=\"0 0 95 107\""), std::string::npos) << out;
  EXPECT_NE(out.find("<rect x=\"30\" y=\"29\" width=\"11\" height=\"11\" class=\"lo\">"
                     "<title>2026-12-01: outside the range</title>"),
            std::string::npos)
      << out;
  // The 1st to the 19th lie before the range; of the 12 days from the 20th on, one has entries and
  // 11 are empty.
  EXPECT_EQ(Count(out, "class=\"lo\""), 19);
  EXPECT_EQ(Count(out, "class=\"l0\""), 11);
  // The 24th has index 1 + 23 = 24: column 3, row 3, so x = 30 + 39 = 69 and y = 16 + 39 = 55.
  EXPECT_NE(out.find("<a href=\"#d-2026-12-24\"><rect x=\"69\" y=\"55\""), std::string::npos);
}

}  // namespace
}  // namespace jot::report
