// The search index of a local journal: an FTS5 table with the trigram
// tokenizer over the entries' summary and details, kept current by triggers
// so that every writer of the file keeps it current, and how a search asks
// it for candidates. The index only proposes: each candidate is checked
// with the search's own condition, so an answer cannot change with it.
#ifndef JOTLINE_JOURNAL_SQLITE_SEARCH_H_
#define JOTLINE_JOURNAL_SQLITE_SEARCH_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/sqlite/connection.h"

namespace jot::journal {

// A journal with at most this many entries gets the index when it is
// opened: building it costs about 32 µs an entry here (~30 ms at this
// size), once. A larger journal waits for `jotline index`, so that no
// unrelated command pays for a long build.
inline constexpr int64_t kSearchIndexBuiltOnOpen = 1000;

// Whether this program's SQLite has FTS5 (and with it the trigram
// tokenizer). Without it journals get no index and every search scans.
bool SqliteOffersSearchIndex();

// What the file holds of the search index, judged from sqlite_master alone
// (one small read): its table and three triggers exactly as
// kSqliteSearchIndexObjects makes them, none of them, or something else.
// Not seen this way: an index whose rows were changed behind the triggers'
// back (emptied, say), which only a rebuild mends.
enum class SearchIndexHealth {
  kAbsent,   // no object of that name, once any orphaned triggers are gone
  kSound,    // all four, as made here
  kDamaged,  // anything else: searches must not trust it
};
struct SearchIndexCheck {
  SearchIndexHealth health = SearchIndexHealth::kAbsent;
  // Triggers made here that feed no index made here (the table dropped or
  // replaced): every write to entries goes through them, so they can only
  // make writes fail. DropOrphanedSearchTriggers removes them.
  bool orphaned_triggers = false;
  // Whether an object named "settings" is there. The same look answers it,
  // so that an open learns it without a statement of its own.
  bool settings_found = false;
  // The same for the tokens table.
  bool tokens_found = false;
};
absl::StatusOr<SearchIndexCheck> CheckSearchIndex(Database& db);

// Drops the triggers that CheckSearchIndex calls orphaned, and only those,
// inside the caller's transaction.
absl::Status DropOrphanedSearchTriggers(Database& db);

// Drops every object named as one of the index's, whatever it is and
// whoever made it, inside the caller's transaction; after it the index is
// absent.
absl::Status DropSearchIndex(Database& db);

// The number of entries, counted up to `count_limit` (a cap keeps this
// cheap on large journals).
absl::StatusOr<int64_t> CountEntries(Database& db, int64_t count_limit);

// Creates the index and its triggers and indexes every entry, inside the
// caller's transaction. `progress` (may be empty) is told the entries
// indexed so far and `total` after each batch. REQUIRES: the index absent
// and no orphaned triggers.
absl::Status CreateSearchIndex(Database& db, int64_t total,
                               const std::function<void(int64_t, int64_t)>& progress);

// The most terms a search asks the index for. Each is counted on its own
// before the search (a few µs for a rare one, at most 256 rows read for a
// common one), so their number bounds what the index costs; 32 trigrams
// spread over a text already leave few candidates, and a text that long is
// checked against each candidate by the search's own condition anyway.
inline constexpr size_t kMaxSearchIndexTerms = 32;

// The FTS5 terms of `search`: distinct trigrams of it, quoted, at most
// kMaxSearchIndexTerms of them, taken from places spread evenly over the
// text. An entry holding the search holds every trigram of it, so any of
// them, all required, finds every match. Empty when the index cannot narrow
// the search: fewer than three characters, or text that is not UTF-8 or
// holds U+0000 (such a search scans, as every search did before the index).
//
// Why every match is found: the tokenizer folds case one code point at a
// time, in the query as in the text, and a code point that equals another
// with ASCII letters folded also folds to the same value there; so each
// trigram of the search is a folded trigram of any text that holds it.
// Detail=none cannot check that the trigrams are adjacent, which only adds
// candidates.
std::vector<std::string> SearchIndexTerms(std::string_view search);

// The rowids (in rowid order) of the entries the index proposes for
// `terms`, or nullopt when it proposes more than `limit`.
//
// A term found in many entries costs much to read and narrows little, so
// each term is first counted up to a small bound, and only the terms below
// it are asked for together; when every term is common, all are. On the
// 100k bench journal "PR #2164" came down from 3.3 ms (six trigrams, the
// first in 26,442 entries) to 0.3 ms (the two below the bound).
absl::StatusOr<std::optional<std::vector<int64_t>>> SearchIndexCandidates(
    Database& db, const std::vector<std::string>& terms, int64_t limit);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_SQLITE_SEARCH_H_
