// Reading entries back: one entry by ID, and pages of the entries that match a
// set of filters, newest first, either by offset (list) or continuing after
// the last entry of an earlier page (export).
#ifndef JOTLINE_JOURNAL_ENTRY_QUERY_H_
#define JOTLINE_JOURNAL_ENTRY_QUERY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/entry.h"
#include "journal/records.h"
#include "journal/store.h"

namespace jot::journal {

// The list filters. An empty text or a false flag leaves that filter unused.
struct EntryFilter {
  std::string tag;          // entries carrying this tag, after trim and lower-case
  bool untagged = false;    // entries without tags
  bool no_project = false;  // entries without a project
  std::string project;      // entries whose project is exactly this text
  std::string kind;         // entries of exactly this kind
  std::string event_key;    // entries whose event key is exactly this text
  std::string search;       // literal substring of summary or details (ASCII case ignored)
  std::string since;        // YYYY-MM-DD, first local date, inclusive
  std::string until;        // YYYY-MM-DD, last local date, inclusive
  std::string timezone;     // zone the dates are read in; empty: the default zone
  int64_t limit = 0;        // page size; 0 or less: kDefaultPageSize
  int64_t offset = 0;       // matches to skip; negative is an error
};

// The entry with exactly this ID (no trimming or case folding). Fails with
// "entry not found: <id>" when there is none; SQLite errors and a row that
// cannot be read pass through unchanged.
absl::StatusOr<Entry> Get(Store& store, std::string_view id);

// The error of an entry ID that names no entry: "entry not found: <id>".
absl::Status EntryNotFound(std::string_view id);

// One page of matches, newest first (ties on occurred_at by ID, descending),
// skipping `filter.offset` matches. The zone is resolved on every call, date
// filters or not. Fails, before any query runs, with the zone's error,
// "date must be YYYY-MM-DD: <reason>" (since, then until), "since must not be
// after until" or "offset must be nonnegative", in that order; query and row
// errors pass through unchanged. No match gives an empty vector.
absl::StatusOr<std::vector<Entry>> List(Store& store, const EntryFilter& filter);

// Like List, but the page starts right after `after` in listing order (at
// the first match when it is absent) instead of skipping `filter.offset`
// matches, which plays no part here. Reading page after page this way gives
// exactly what OFFSET paging gives on an unchanged database, without the
// database walking past every earlier match again for each page; an entry
// added meanwhile cannot show up twice. Same failures as List, without the
// offset check. The page is read into `page`, reusing the storage of the
// entries it holds, so reading page after page allocates little; on failure
// `page` holds something unspecified.
absl::Status ListAfter(Store& store, const EntryFilter& filter,
                       const std::optional<EntryCursor>& after, std::vector<Entry>* page);

// Checks and resolves a filter into the page read a backend runs: List's
// (`paging` kOffset, `after` absent) or ListAfter's (kKeyset), with their
// failures, in their order.
absl::StatusOr<EntryQueryPlan> PlanEntryQuery(const EntryFilter& filter, Paging paging,
                                              const std::optional<EntryCursor>& after);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_ENTRY_QUERY_H_
