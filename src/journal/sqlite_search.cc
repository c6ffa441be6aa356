/*
 * Builds and queries a full-text index over SQLite rows through prepared statements. The index is
 * filled in rowid batches with progress reports. A search is first turned into an FTS5 expression
 * of quoted trigrams, and running that expression yields candidate rowids. A search that cannot be
 * expressed this way gives no query, so the caller needs another way to answer it.
 */
#include "journal/sqlite_search.h"

#include <limits>
#include <set>
#include <utility>

#include <sqlite3.h>

#include "base/status.h"
#include "base/utf8.h"
#include "journal/sqlite_statements.h"

namespace jot::journal {
namespace {

// Entries indexed per statement while building: small enough for a
// progress line to move, large enough that the statements cost nothing
// beside the tokenizing.
constexpr int64_t kFillBatch = 5000;

}  // namespace

bool SqliteOffersSearchIndex() { return sqlite3_compileoption_used("ENABLE_FTS5") != 0; }

absl::StatusOr<int64_t> SearchIndexState(Database& db, int64_t count_limit) {
  JOT_ASSIGN_OR_RETURN(Statement state, db.Prepare(kSqliteSearchIndexState));
  JOT_RETURN_IF_ERROR(state.BindInt64(1, count_limit));
  JOT_RETURN_IF_ERROR(state.StepOne());
  return state.ColumnInt64(0);
}

absl::Status CreateSearchIndex(Database& db, int64_t total,
                               const std::function<void(int64_t, int64_t)>& progress) {
  JOT_RETURN_IF_ERROR(db.Exec(kSqliteSearchIndexSchema));
  // SQLite resolves table names while preparing, so the schema must run before these statements
  // are prepared.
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
    // A null end means no rows remain at or above `from`; an empty table stops here on the first
    // pass.
    if (batch_end.ColumnIsNull(0)) break;
    const int64_t end = batch_end.ColumnInt64(0);
    JOT_RETURN_IF_ERROR(fill.Reset());
    JOT_RETURN_IF_ERROR(fill.BindInt64(1, from));
    JOT_RETURN_IF_ERROR(fill.BindInt64(2, end));
    JOT_RETURN_IF_ERROR(fill.Run());
    done += db.Changes();
    if (progress) progress(done, total);
    // After a batch ending at the largest rowid, `end + 1` would overflow a signed integer.
    if (end == std::numeric_limits<int64_t>::max()) break;
    from = end + 1;
  }
  return absl::OkStatus();
}

// The terms are joined by AND without regard to position: "abcd" becomes "abc" AND "bcd", which a
// text holding the two apart also satisfies. A match is therefore only a candidate.
std::optional<std::string> SearchIndexQuery(std::string_view search) {
  if (search.find('\0') != std::string_view::npos || !base::IsValidUtf8(search)) {
    return std::nullopt;
  }
  std::vector<size_t> starts;  // where each code point begins
  for (size_t pos = 0; pos < search.size(); pos += base::DecodeRune(search, pos).length) {
    starts.push_back(pos);
  }
  if (starts.size() < 3) return std::nullopt;
  // The end offset closes the last trigram: "abcd" gives 0, 1, 2, 3, 4, so the loop runs for i = 0
  // and 1.
  starts.push_back(search.size());
  std::set<std::string_view> seen;
  std::string query;
  for (size_t i = 0; i + 3 < starts.size(); ++i) {
    const std::string_view trigram = search.substr(starts[i], starts[i + 3] - starts[i]);
    // Repeats add nothing to an AND: "aaaa" yields one term.
    if (!seen.insert(trigram).second) continue;
    if (!query.empty()) query += " AND ";
    // In an FTS5 string every character is literal but the double quote,
    // which is doubled.
    query += '"';
    for (char c : trigram) {
      if (c == '"') query += '"';
      query += c;
    }
    query += '"';
  }
  return query;
}

absl::StatusOr<std::vector<int64_t>> SearchIndexCandidates(Database& db, const std::string& query,
                                                           int64_t limit) {
  JOT_ASSIGN_OR_RETURN(Statement select, db.Prepare(kSqliteSearchCandidates));
  JOT_RETURN_IF_ERROR(select.BindText(1, query));
  JOT_RETURN_IF_ERROR(select.BindInt64(2, limit));
  std::vector<int64_t> rowids;
  while (true) {
    JOT_ASSIGN_OR_RETURN(const bool has_row, select.Step());
    if (!has_row) break;
    rowids.push_back(select.ColumnInt64(0));
  }
  return rowids;
}

}  // namespace jot::journal
