#include "journal/entry_add.h"

#include <string>
#include <vector>

#include "base/quote.h"
#include "base/status.h"
#include "journal/sqlite.h"
#include "journal/tags.h"

namespace jot::journal {
namespace {

constexpr char kInsertEntry[] =
    "INSERT INTO entries (id, occurred_at, timezone, project, kind, summary, details, "
    "source_ref, event_key, tags) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";

constexpr char kSelectByEventKey[] =
    "SELECT id, occurred_at, timezone, project, kind, summary, details, source_ref, "
    "COALESCE(event_key, ''), tags FROM entries WHERE project=? AND event_key=?";

// Compares only what the caller controls: a time or zone that normalisation
// filled in by default must never make a retry fail.
bool SameContent(const Entry& stored, const Entry& fresh, const Input& input) {
  if (stored.tags.size() != fresh.tags.size()) return false;
  for (size_t i = 0; i < stored.tags.size(); ++i) {
    if (stored.tags[i] != fresh.tags[i]) return false;
  }
  if (stored.kind != fresh.kind) return false;
  if (stored.summary != fresh.summary) return false;
  if (stored.details != fresh.details) return false;
  if (stored.source_ref != fresh.source_ref) return false;
  if (!input.occurred_at.empty() && stored.occurred_at != fresh.occurred_at) return false;
  if (!input.timezone.empty() && stored.timezone != fresh.timezone) return false;
  return true;
}

absl::StatusOr<Entry> FindByEventKey(Database& db, const std::string& project,
                                     const std::string& event_key) {
  JOT_ASSIGN_OR_RETURN(Statement select, db.Prepare(kSelectByEventKey));
  JOT_RETURN_IF_ERROR(select.BindAll({project, event_key}));
  if (absl::Status s = select.StepOne(); !s.ok()) {
    // Only reachable when the insert lost to a stored row with the same ID
    // rather than the same event key.
    if (IsNoRows(s)) return base::Error("entry not found for event_key " + base::Quote(event_key));
    return s;
  }
  return ScanEntry(select);
}

}  // namespace

absl::StatusOr<AddResult> Add(Store& store, std::string_view base, const Input& input) {
  JOT_ASSIGN_OR_RETURN(Entry entry, Normalize(base, input));
  JOT_ASSIGN_OR_RETURN(entry.id, NewId());

  Database& db = store.db();
  {
    JOT_ASSIGN_OR_RETURN(Statement insert, db.Prepare(kInsertEntry));
    const std::string tags = TagListText(entry.tags);
    // An absent event key is NULL, which the unique index on (project,
    // event_key) leaves out, so keyless entries never deduplicate.
    const Param event_key =
        entry.event_key.empty() ? Param(nullptr) : Param(std::string_view(entry.event_key));
    JOT_RETURN_IF_ERROR(
        insert.BindAll({entry.id, entry.occurred_at, entry.timezone, entry.project, entry.kind,
                        entry.summary, entry.details, entry.source_ref, event_key, tags}));
    JOT_RETURN_IF_ERROR(insert.Run());
  }
  if (db.Changes() == 1) return AddResult{std::move(entry), true};

  JOT_ASSIGN_OR_RETURN(Entry stored, FindByEventKey(db, entry.project, entry.event_key));
  if (!SameContent(stored, entry, input)) {
    return base::Error("event_key already exists with different content");
  }
  return AddResult{std::move(stored), false};
}

}  // namespace jot::journal
