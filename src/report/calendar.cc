#include "report/calendar.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "journal/timestamp.h"

namespace jot::report {
namespace {

// Geometry, in SVG user units: a day is a square of kCell, one every
// kPitch; weekday names take the left margin, month names the top one.
constexpr int kCell = 11;
constexpr int kPitch = 13;
constexpr int kLeft = 30;
constexpr int kTop = 16;
// A year starting on a Sunday and having 366 days touches 54 weeks.
constexpr int kWeeks = 54;
constexpr int kHeight = kTop + 7 * kPitch;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Monday 0 to Sunday 6.
int WeekdayIndex(absl::CivilDay day) {
  switch (absl::GetWeekday(day)) {
    case absl::Weekday::monday:
      return 0;
    case absl::Weekday::tuesday:
      return 1;
    case absl::Weekday::wednesday:
      return 2;
    case absl::Weekday::thursday:
      return 3;
    case absl::Weekday::friday:
      return 4;
    case absl::Weekday::saturday:
      return 5;
    case absl::Weekday::sunday:
      return 6;
  }
  return 0;
}

// 1 to 4, so that the busiest day is 4 and any day with an entry is at least 1.
int Shade(int64_t count, int64_t busiest) {
  return static_cast<int>(std::min<int64_t>(4, (4 * count + busiest - 1) / busiest));
}

// The last day of `day`'s month.
absl::CivilDay MonthEnd(absl::CivilDay day) {
  return absl::CivilDay(absl::CivilMonth(day) + 1) - 1;
}

// Draws the days [lo, hi] of one year, weeks as columns from the Monday on
// or before `lo`; the drawing is `weeks` columns wide.
void AppendYear(std::string* out, int64_t year, const DayCounts& counts, int64_t busiest,
                absl::CivilDay range_first, absl::CivilDay range_last, absl::CivilDay lo,
                absl::CivilDay hi, int weeks, const PageLinks& links) {
  const absl::CivilDay jan1(year, 1, 1);
  const absl::CivilDay next(year + 1, 1, 1);
  int64_t total = 0;
  for (auto it = counts.lower_bound(jan1); it != counts.end() && it->first < next; ++it) {
    total += it->second;
  }
  const int lead = WeekdayIndex(lo);
  const int width = kLeft + weeks * kPitch;
  absl::StrAppend(out, "<figure class=\"year\"><figcaption>", year, " · ", EntryCount(total),
                  "</figcaption>\n");
  absl::StrAppendFormat(out,
                        "<svg class=\"cal\" viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\" "
                        "role=\"group\" aria-label=\"Entries per day in %d\">\n",
                        width, kHeight, width, kHeight, year);
  for (absl::CivilMonth month(lo); month <= absl::CivilMonth(hi); ++month) {
    const int week = (lead + static_cast<int>(absl::CivilDay(month) - lo)) / 7;
    absl::StrAppendFormat(out, "<text class=\"ml\" x=\"%d\" y=\"10\">%s</text>",
                          kLeft + week * kPitch, kMonths[month.month() - 1]);
  }
  out->append("\n");
  for (const auto& [row, name] : {std::pair{0, "Mon"}, {2, "Wed"}, {4, "Fri"}}) {
    absl::StrAppendFormat(out, "<text class=\"wl\" x=\"0\" y=\"%d\">%s</text>",
                          kTop + row * kPitch + 9, name);
  }
  out->append("\n");
  for (absl::CivilDay day = lo; day <= hi; ++day) {
    const int index = lead + static_cast<int>(day - lo);
    const int x = kLeft + index / 7 * kPitch;
    const int y = kTop + index % 7 * kPitch;
    const std::string date = journal::DateText(day);
    if (day < range_first || day > range_last) {
      absl::StrAppendFormat(out,
                            "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" class=\"lo\">"
                            "<title>%s: outside the range</title></rect>\n",
                            x, y, kCell, kCell, date);
      continue;
    }
    const auto found = counts.find(day);
    const int64_t count = found == counts.end() ? 0 : found->second;
    if (count == 0) {
      absl::StrAppendFormat(out,
                            "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" class=\"l0\">"
                            "<title>%s: no entries</title></rect>\n",
                            x, y, kCell, kCell, date);
      continue;
    }
    out->append("<a href=\"");
    if (links.on()) {
      links.AppendDayHref(out, day);
    } else {
      absl::StrAppend(out, "#", DayAnchor(day));
    }
    absl::StrAppendFormat(out,
                          "\"><rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" "
                          "class=\"l%d\"><title>%s: %s</title></rect></a>\n",
                          x, y, kCell, kCell, Shade(count, busiest), date, EntryCount(count));
  }
  out->append("</svg></figure>\n");
}

}  // namespace

std::string DayAnchor(absl::CivilDay day) { return "d-" + journal::DateText(day); }

std::string EntryCount(int64_t count) {
  if (count == 0) return "no entries";
  if (count == 1) return "1 entry";
  return absl::StrCat(count, " entries");
}

void AppendCalendar(std::string* out, const DayCounts& counts, absl::CivilDay range_first,
                    absl::CivilDay range_last, CalendarSpan span, const PageLinks& links) {
  if (counts.empty()) return;
  int64_t busiest = 1;
  for (const auto& [day, count] : counts) busiest = std::max(busiest, count);
  // Newest year first, like the timeline; a year without entries has no
  // row, so that one stray old entry costs one row, not one per year since.
  for (auto it = counts.rbegin(); it != counts.rend();) {
    const int64_t year = it->first.year();
    absl::CivilDay lo(year, 1, 1);
    absl::CivilDay hi(year, 12, 31);
    int weeks = kWeeks;
    if (span == CalendarSpan::kRangeMonths) {
      lo = std::max(lo, absl::CivilDay(absl::CivilMonth(range_first)));
      hi = std::min(hi, MonthEnd(range_last));
      weeks = (WeekdayIndex(lo) + static_cast<int>(hi - lo)) / 7 + 1;
    }
    if (lo <= hi)
      AppendYear(out, year, counts, busiest, range_first, range_last, lo, hi, weeks, links);
    while (it != counts.rend() && it->first.year() == year) ++it;
  }
}

}  // namespace jot::report
