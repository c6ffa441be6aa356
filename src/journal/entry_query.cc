#include "journal/entry_query.h"

#include <utility>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "base/status.h"
#include "journal/tags.h"
#include "journal/timestamp.h"
#include "journal/timezone.h"

namespace jot::journal {
namespace {

// Where a day bound lies relative to the instants whose entry timestamp
// text has a four-digit year, the only ones whose text sorts by time.
enum class BoundPlace { kBefore, kInside, kAfter };

BoundPlace PlaceOf(absl::Time bound) {
  if (InFixedWidthRange(bound)) return BoundPlace::kInside;
  const absl::Time year_zero =
      absl::FromCivil(absl::CivilSecond(0, 1, 1, 0, 0, 0), absl::UTCTimeZone());
  return bound < year_zero ? BoundPlace::kBefore : BoundPlace::kAfter;
}

}  // namespace

absl::StatusOr<EntryQueryPlan> PlanEntryQuery(const EntryFilter& filter, Paging paging,
                                              const std::optional<EntryCursor>& after) {
  EntryQueryPlan plan;
  plan.project = filter.project;
  plan.kind = filter.kind;
  plan.event_key = filter.event_key;
  plan.no_project = filter.no_project;
  plan.untagged = filter.untagged;
  if (!filter.tag.empty()) plan.tag = TagFilterValue(filter.tag);
  plan.search = filter.search;

  JOT_ASSIGN_OR_RETURN(const Zone zone, Location(filter.timezone));

  // A bound is compared as text against the stored fixed-width timestamps.
  // A bound outside years 0000-9999 is written with a sign or a fifth digit
  // and would sort among them at the wrong place: the upper bound of
  // 9999-12-31 (in year 10000) sorts before every four-digit year and would
  // exclude everything. Such a bound lies beyond every stored instant on its
  // side, so that side of the range is left open; a lower bound past year
  // 9999 (9999-12-31 in a zone west of UTC) lies beyond them on the other
  // side, so nothing can match.
  struct Side {
    const std::string& date;
    std::optional<std::string>* bound;
    bool upper;
  };
  for (const Side& side :
       {Side{filter.since, &plan.since, false}, Side{filter.until, &plan.until, true}}) {
    if (side.date.empty()) continue;
    auto day = ParseDate(side.date);
    if (!day.ok()) return base::Wrap("date must be YYYY-MM-DD", day.status());
    const absl::CivilDay start = side.upper ? *day + 1 : *day;
    const absl::Time bound = DayStart(start, zone);
    const BoundPlace place = PlaceOf(bound);
    if (place == BoundPlace::kInside) {
      *side.bound = EntryTimestamp(bound);
    } else if ((place == BoundPlace::kAfter) != side.upper) {
      plan.can_match = false;
    }
  }
  if (!filter.since.empty() && !filter.until.empty() && filter.since > filter.until) {
    return base::Error("since must not be after until");
  }

  plan.limit = filter.limit <= 0 ? kDefaultPageSize : filter.limit;
  plan.paging = paging;
  if (paging == Paging::kOffset) {
    if (filter.offset < 0) return base::Error("offset must be nonnegative");
    plan.offset = filter.offset;
  } else {
    plan.after = after;
  }
  return plan;
}

absl::StatusOr<Entry> Get(Store& store, std::string_view id) {
  Entry entry;
  JOT_ASSIGN_OR_RETURN(const bool found, store.FindEntry(id, &entry));
  if (!found) return EntryNotFound(id);
  return entry;
}

absl::Status EntryNotFound(std::string_view id) {
  return base::Error("entry not found: " + std::string(id));
}

absl::StatusOr<std::vector<Entry>> List(Store& store, const EntryFilter& filter) {
  JOT_ASSIGN_OR_RETURN(const EntryQueryPlan plan,
                       PlanEntryQuery(filter, Paging::kOffset, std::nullopt));
  std::vector<Entry> entries;
  JOT_RETURN_IF_ERROR(store.ReadEntries(plan, &entries));
  return entries;
}

absl::Status ListAfter(Store& store, const EntryFilter& filter,
                       const std::optional<EntryCursor>& after, std::vector<Entry>* page) {
  JOT_ASSIGN_OR_RETURN(const EntryQueryPlan plan, PlanEntryQuery(filter, Paging::kKeyset, after));
  return store.ReadEntries(plan, page);
}

}  // namespace jot::journal
