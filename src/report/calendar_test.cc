#include "report/calendar.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace jot::report {
namespace {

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
  std::string out;
  AppendCalendar(&out, counts, absl::CivilDay(2012, 1, 1), absl::CivilDay(2012, 12, 31));
  EXPECT_EQ(Count(out, "<rect "), 366);
  EXPECT_NE(out.find("<rect x=\"719\" y=\"16\" width=\"11\" height=\"11\" class=\"l4\">"
                     "<title>2012-12-31: 1 entry</title>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("viewBox=\"0 0 732 107\""), std::string::npos);
}

TEST(ReportCalendarTest, YearsWithEntriesOnlyNewestFirst) {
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
  AppendCalendar(&empty, {}, absl::CivilDay(2026, 1, 1), absl::CivilDay(2026, 1, 2));
  EXPECT_EQ(empty, "");
}

}  // namespace
}  // namespace jot::report
