#include "journal/sqlite/search.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/utf8.h"
#include "journal/sqlite/statements.h"

namespace jot::journal {
namespace {

// Entries indexed per statement while building: small enough for a
// progress line to move, large enough that the statements cost nothing
// beside the tokenizing.
constexpr int64_t kFillBatch = 5000;

// A term in fewer entries than this is read whole before the search; one
// in more is left to the others when any is below it.
constexpr int64_t kRareTerm = 256;

// Trigram places looked at in a long search before its terms are chosen.
constexpr size_t kSampledTrigrams = 8 * kMaxSearchIndexTerms;

// The names the schema look finds that are none of the index's.
constexpr std::string_view kSettingsName = "settings";
constexpr std::string_view kTokensName = "tokens";

// A row of sqlite_master named as one of the index's objects, settings or
// tokens.
struct FoundObject {
  std::string name;
  std::string sql;  // empty when NULL
  std::string type;
};

absl::StatusOr<std::vector<FoundObject>> FindSearchIndexObjects(Database& db) {
  JOT_ASSIGN_OR_RETURN(Statement select, db.Prepare(kSqliteSearchIndexObjectsFound));
  std::vector<FoundObject> found;
  while (true) {
    JOT_ASSIGN_OR_RETURN(const bool has_row, select.Step());
    if (!has_row) break;
    found.push_back({select.ColumnText(0), select.ColumnIsNull(1) ? "" : select.ColumnText(1),
                     select.ColumnText(2)});
  }
  return found;
}

}  // namespace

bool SqliteOffersSearchIndex() { return sqlite3_compileoption_used("ENABLE_FTS5") != 0; }

absl::StatusOr<SearchIndexCheck> CheckSearchIndex(Database& db) {
  JOT_ASSIGN_OR_RETURN(const std::vector<FoundObject> found, FindSearchIndexObjects(db));
  // Which objects of the index are present, and which of them as made here.
  std::array<bool, kSqliteSearchIndexObjects.size()> present{};
  std::array<bool, kSqliteSearchIndexObjects.size()> ours{};
  for (const FoundObject& object : found) {
    for (size_t i = 0; i < kSqliteSearchIndexObjects.size(); ++i) {
      if (kSqliteSearchIndexObjects[i].name != object.name) continue;
      present[i] = true;
      ours[i] = kSqliteSearchIndexObjects[i].sql == object.sql;
    }
  }
  SearchIndexCheck check;
  check.settings_found = std::any_of(found.begin(), found.end(), [](const FoundObject& object) {
    return object.name == kSettingsName;
  });
  check.tokens_found = std::any_of(found.begin(), found.end(), [](const FoundObject& object) {
    return object.name == kTokensName;
  });
  if (std::all_of(ours.begin(), ours.end(), [](bool b) { return b; })) {
    check.health = SearchIndexHealth::kSound;
    return check;
  }
  // The table comes first; without it (or with another in its place) the
  // triggers made here have nothing of ours to feed.
  bool others = present[0];
  for (size_t i = 1; i < present.size(); ++i) {
    if (!ours[0] && ours[i]) {
      check.orphaned_triggers = true;
    } else if (present[i]) {
      others = true;
    }
  }
  check.health = others ? SearchIndexHealth::kDamaged : SearchIndexHealth::kAbsent;
  return check;
}

absl::Status DropOrphanedSearchTriggers(Database& db) {
  JOT_ASSIGN_OR_RETURN(const SearchIndexCheck check, CheckSearchIndex(db));
  if (!check.orphaned_triggers) return absl::OkStatus();
  JOT_ASSIGN_OR_RETURN(const std::vector<FoundObject> found, FindSearchIndexObjects(db));
  for (const FoundObject& object : found) {
    for (size_t i = 1; i < kSqliteSearchIndexObjects.size(); ++i) {
      if (kSqliteSearchIndexObjects[i].name != object.name ||
          kSqliteSearchIndexObjects[i].sql != object.sql) {
        continue;
      }
      JOT_RETURN_IF_ERROR(db.Exec("DROP TRIGGER IF EXISTS \"" + object.name + "\""));
    }
  }
  return absl::OkStatus();
}

absl::Status DropSearchIndex(Database& db) {
  JOT_ASSIGN_OR_RETURN(const std::vector<FoundObject> found, FindSearchIndexObjects(db));
  for (const FoundObject& object : found) {
    if (object.name == kSettingsName || object.name == kTokensName) continue;
    // The names are the fixed ones of the query; the type is SQLite's own
    // word for the object. IF EXISTS: a table takes its own triggers along.
    JOT_RETURN_IF_ERROR(db.Exec("DROP " + object.type + " IF EXISTS \"" + object.name + "\""));
  }
  return absl::OkStatus();
}

absl::StatusOr<int64_t> CountEntries(Database& db, int64_t count_limit) {
  JOT_ASSIGN_OR_RETURN(Statement count, db.Prepare(kSqliteCountEntriesUpTo));
  JOT_RETURN_IF_ERROR(count.BindInt64(1, count_limit));
  JOT_RETURN_IF_ERROR(count.StepOne());
  return count.ColumnInt64(0);
}

absl::Status CreateSearchIndex(Database& db, int64_t total,
                               const std::function<void(int64_t, int64_t)>& progress) {
  for (const SqliteSchemaObject& object : kSqliteSearchIndexObjects) {
    JOT_RETURN_IF_ERROR(db.Exec(std::string(object.sql)));
  }
  JOT_ASSIGN_OR_RETURN(Statement batch_end, db.Prepare(kSqliteSearchIndexBatchEnd));
  JOT_ASSIGN_OR_RETURN(Statement fill, db.Prepare(kSqliteFillSearchIndex));
  int64_t done = 0;
  // Rowids are whatever a writer chose, negative ones included.
  int64_t from = std::numeric_limits<int64_t>::min();
  if (progress) progress(done, total);
  while (true) {
    JOT_RETURN_IF_ERROR(batch_end.Reset());
    JOT_RETURN_IF_ERROR(batch_end.BindInt64(1, from));
    JOT_RETURN_IF_ERROR(batch_end.BindInt64(2, kFillBatch));
    JOT_RETURN_IF_ERROR(batch_end.StepOne());
    if (batch_end.ColumnIsNull(0)) break;
    const int64_t end = batch_end.ColumnInt64(0);
    JOT_RETURN_IF_ERROR(fill.Reset());
    JOT_RETURN_IF_ERROR(fill.BindInt64(1, from));
    JOT_RETURN_IF_ERROR(fill.BindInt64(2, end));
    JOT_RETURN_IF_ERROR(fill.Run());
    done += db.Changes();
    if (progress) progress(done, total);
    if (end == std::numeric_limits<int64_t>::max()) break;
    from = end + 1;
  }
  // The batches leave the index in several segments, and a search looks
  // each of its trigrams up in every segment: on the 100k bench journal a
  // rare search took 5.0 ms over 17 segments and 3.7 ms over one. Merging
  // them costs about a quarter of the build.
  return db.Exec(kSqliteOptimizeSearchIndex);
}

std::vector<std::string> SearchIndexTerms(std::string_view search) {
  std::vector<std::string> terms;
  if (search.find('\0') != std::string_view::npos || !base::IsValidUtf8(search)) return terms;
  std::vector<size_t> starts;  // where each code point begins
  for (size_t pos = 0; pos < search.size(); pos += base::DecodeRune(search, pos).length) {
    starts.push_back(pos);
  }
  if (starts.size() < 3) return terms;
  starts.push_back(search.size());
  const size_t trigrams = starts.size() - 3;
  // Which trigrams are looked at: all of a short text; of a long one a few
  // times the bound, at even steps from the first to the last, so that a text repeating itself
  // still yields distinct ones. Their distinct trigrams are then thinned out evenly to the bound.
  const size_t looked_at = std::min(trigrams, kSampledTrigrams);
  std::set<std::string_view> seen;
  std::vector<std::string_view> distinct;
  for (size_t k = 0; k < looked_at; ++k) {
    const size_t i = trigrams == looked_at ? k : k * (trigrams - 1) / (looked_at - 1);
    const std::string_view trigram = search.substr(starts[i], starts[i + 3] - starts[i]);
    if (seen.insert(trigram).second) distinct.push_back(trigram);
  }
  const size_t kept = std::min(distinct.size(), kMaxSearchIndexTerms);
  for (size_t k = 0; k < kept; ++k) {
    const std::string_view trigram = distinct[k * distinct.size() / kept];
    // In an FTS5 string every character is literal but the double quote,
    // which is doubled.
    std::string term = "\"";
    for (char c : trigram) {
      if (c == '"') term += '"';
      term += c;
    }
    term += '"';
    terms.push_back(std::move(term));
  }
  return terms;
}

absl::StatusOr<std::optional<std::vector<int64_t>>> SearchIndexCandidates(
    Database& db, const std::vector<std::string>& terms, int64_t limit) {
  JOT_ASSIGN_OR_RETURN(Statement select, db.Prepare(kSqliteSearchCandidates));
  // Reads up to `most` rowids of `match`.
  auto read = [&](const std::string& match, int64_t most) -> absl::StatusOr<std::vector<int64_t>> {
    JOT_RETURN_IF_ERROR(select.Reset());
    JOT_RETURN_IF_ERROR(select.BindText(1, match));
    JOT_RETURN_IF_ERROR(select.BindInt64(2, most));
    std::vector<int64_t> rowids;
    while (true) {
      JOT_ASSIGN_OR_RETURN(const bool has_row, select.Step());
      if (!has_row) break;
      rowids.push_back(select.ColumnInt64(0));
    }
    return rowids;
  };
  std::string rare;
  for (const std::string& term : terms) {
    JOT_ASSIGN_OR_RETURN(const std::vector<int64_t> found, read(term, kRareTerm));
    if (static_cast<int64_t>(found.size()) >= kRareTerm) continue;
    if (!rare.empty()) rare += " AND ";
    rare += term;
  }
  std::string match = rare;
  if (match.empty()) {
    for (const std::string& term : terms) {
      if (!match.empty()) match += " AND ";
      match += term;
    }
  }
  JOT_ASSIGN_OR_RETURN(std::vector<int64_t> rowids, read(match, limit + 1));
  if (static_cast<int64_t>(rowids.size()) > limit) return std::nullopt;
  return rowids;
}

}  // namespace jot::journal
