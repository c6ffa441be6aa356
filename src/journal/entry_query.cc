#include "journal/entry_query.h"

#include <utility>

#include "absl/strings/str_join.h"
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

absl::Status BindValues(Statement& statement, const std::vector<EntryQuery::Value>& values) {
  int index = 1;
  for (const EntryQuery::Value& value : values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      JOT_RETURN_IF_ERROR(statement.BindText(index, *text));
    } else {
      JOT_RETURN_IF_ERROR(statement.BindInt64(index, std::get<int64_t>(value)));
    }
    ++index;
  }
  return absl::OkStatus();
}

// Fills `entries` with the rows, reusing the entries it already holds.
absl::Status RunQuery(Store& store, const EntryQuery& query, std::vector<Entry>* entries) {
  size_t count = 0;
  if (query.can_match) {
    // The statement is finalized when it goes out of scope, on every path,
    // so the single connection is free for the next statement.
    JOT_ASSIGN_OR_RETURN(Statement statement, store.db().Prepare(query.sql));
    JOT_RETURN_IF_ERROR(BindValues(statement, query.params));
    while (true) {
      JOT_ASSIGN_OR_RETURN(const bool has_row, statement.Step());
      if (!has_row) break;
      if (count == entries->size()) entries->emplace_back();
      JOT_RETURN_IF_ERROR(ScanEntryInto(statement, &(*entries)[count]));
      ++count;
    }
  }
  entries->resize(count);
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<EntryQuery> BuildEntryQuery(const EntryFilter& filter, Paging paging,
                                           const std::optional<EntryCursor>& after) {
  EntryQuery query;
  std::vector<std::string> conditions = {"1=1"};
  if (!filter.project.empty()) {
    conditions.push_back("project=?");
    query.params.push_back(filter.project);
  }
  if (!filter.kind.empty()) {
    conditions.push_back("kind=?");
    query.params.push_back(filter.kind);
  }
  if (filter.no_project) conditions.push_back("project=''");
  if (filter.untagged) conditions.push_back("json_array_length(tags)=0");
  if (!filter.tag.empty()) {
    conditions.push_back("EXISTS (SELECT 1 FROM json_each(entries.tags) WHERE value=?)");
    query.params.push_back(TagFilterValue(filter.tag));
  }
  if (!filter.search.empty()) {
    conditions.push_back("(instr(lower(summary),lower(?))>0 OR instr(lower(details),lower(?))>0)");
    query.params.push_back(filter.search);
    query.params.push_back(filter.search);
  }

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
    const char* condition;
    bool upper;
  };
  for (const Side& side : {Side{filter.since, "occurred_at >= ?", false},
                           Side{filter.until, "occurred_at < ?", true}}) {
    if (side.date.empty()) continue;
    auto day = ParseDate(side.date);
    if (!day.ok()) return base::Wrap("date must be YYYY-MM-DD", day.status());
    const absl::CivilDay start = side.upper ? *day + 1 : *day;
    const absl::Time bound = DayStart(start, zone);
    const BoundPlace place = PlaceOf(bound);
    if (place == BoundPlace::kInside) {
      conditions.push_back(side.condition);
      query.params.push_back(EntryTimestamp(bound));
    } else if ((place == BoundPlace::kAfter) != side.upper) {
      query.can_match = false;
    }
  }
  if (!filter.since.empty() && !filter.until.empty() && filter.since > filter.until) {
    return base::Error("since must not be after until");
  }

  const int64_t limit = filter.limit <= 0 ? kDefaultPageSize : filter.limit;
  std::string tail;
  if (paging == Paging::kOffset) {
    if (filter.offset < 0) return base::Error("offset must be nonnegative");
    tail = " ORDER BY occurred_at DESC,id DESC LIMIT ? OFFSET ?";
    query.params.push_back(limit);
    query.params.push_back(filter.offset);
  } else {
    if (after.has_value()) {
      // Rows strictly after the cursor in (occurred_at DESC, id DESC) order.
      // The leading "occurred_at <= ?" repeats what the OR implies; it is a
      // plain range on the first column of entries_time, so the scan starts
      // at the cursor instead of walking past every earlier match.
      conditions.push_back("occurred_at <= ?");
      query.params.push_back(after->occurred_at);
      conditions.push_back("(occurred_at < ? OR (occurred_at = ? AND id < ?))");
      query.params.push_back(after->occurred_at);
      query.params.push_back(after->occurred_at);
      query.params.push_back(after->id);
    }
    tail = " ORDER BY occurred_at DESC,id DESC LIMIT ?";
    query.params.push_back(limit);
  }
  query.sql = std::string("SELECT ") + kEntryColumns + " FROM entries WHERE " +
              absl::StrJoin(conditions, " AND ") + tail;
  return query;
}

absl::StatusOr<Entry> Get(Store& store, std::string_view id) {
  JOT_ASSIGN_OR_RETURN(
      Statement statement,
      store.db().Prepare(std::string("SELECT ") + kEntryColumns + " FROM entries WHERE id=?"));
  JOT_RETURN_IF_ERROR(statement.BindText(1, id));
  const absl::Status found = statement.StepOne();
  if (IsNoRows(found)) return base::Error("entry not found: " + std::string(id));
  JOT_RETURN_IF_ERROR(found);
  return ScanEntry(statement);
}

absl::StatusOr<std::vector<Entry>> List(Store& store, const EntryFilter& filter) {
  JOT_ASSIGN_OR_RETURN(const EntryQuery query,
                       BuildEntryQuery(filter, Paging::kOffset, std::nullopt));
  std::vector<Entry> entries;
  JOT_RETURN_IF_ERROR(RunQuery(store, query, &entries));
  return entries;
}

absl::Status ListAfter(Store& store, const EntryFilter& filter,
                       const std::optional<EntryCursor>& after, std::vector<Entry>* page) {
  JOT_ASSIGN_OR_RETURN(const EntryQuery query, BuildEntryQuery(filter, Paging::kKeyset, after));
  return RunQuery(store, query, page);
}

}  // namespace jot::journal
