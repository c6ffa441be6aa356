// The activity calendar of a report page: one inline SVG per year (or per
// year's part of the report's range), weeks as columns from Monday, a square per day shaded by how
// many entries it has, with the date and the count as the square's tooltip. A day with entries
// links to its place in the page's timeline, or on a served page to the page of that day.
#ifndef JOTLINE_REPORT_CALENDAR_H_
#define JOTLINE_REPORT_CALENDAR_H_

#include <cstdint>
#include <map>
#include <string>

#include "absl/time/civil_time.h"
#include "report/page_links.h"

namespace jot::report {

// Entries per local day; days without entries are absent.
using DayCounts = std::map<absl::CivilDay, int64_t>;

// The anchor of a day's section in the timeline ("d-2026-10-18").
std::string DayAnchor(absl::CivilDay day);

// How much of a year the calendar draws: all of it, or only the months
// that hold a day of the report's range (a page of a few days or weeks
// gets a drawing of a month or two, not of whole years).
enum class CalendarSpan { kWholeYears, kRangeMonths };

// Appends one <figure> per year that has a day in `counts`, newest year
// first, each with its year and entry count as caption.
// Days before `range_first` or after `range_last` are drawn as outside the
// report's range. Appends nothing when `counts` is empty. Shades go from 1
// to 4 in proportion to the busiest day of the whole calendar. With
// `links` on, a day with entries links to the page of that day instead of
// its section.
void AppendCalendar(std::string* out, const DayCounts& counts, absl::CivilDay range_first,
                    absl::CivilDay range_last, CalendarSpan span = CalendarSpan::kWholeYears,
                    const PageLinks& links = PageLinks());

// "1 entry", "3 entries", "no entries".
std::string EntryCount(int64_t count);

}  // namespace jot::report

#endif  // JOTLINE_REPORT_CALENDAR_H_
