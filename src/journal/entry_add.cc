#include "journal/entry_add.h"

#include <string>
#include <vector>

#include "base/quote.h"
#include "base/status.h"
#include "journal/ids.h"
#include "journal/tags.h"

namespace jot::journal {
namespace {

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

}  // namespace

absl::StatusOr<AddResult> Add(Store& store, std::string_view base, const Input& input) {
  CommandNaming naming(store);
  JOT_ASSIGN_OR_RETURN(Entry entry, Normalize(base, input, naming));
  JOT_ASSIGN_OR_RETURN(entry.id, NewId());

  JOT_ASSIGN_OR_RETURN(const bool created, store.InsertEntry(entry));
  if (created) return AddResult{std::move(entry), true};

  Entry stored;
  JOT_ASSIGN_OR_RETURN(const bool found,
                       store.FindEntryByEventKey(entry.project, entry.event_key, &stored));
  // Only reachable when the insert lost to a stored row with the same ID
  // rather than the same event key.
  if (!found) return base::Error("entry not found for event_key " + base::Quote(entry.event_key));
  if (!SameContent(stored, entry, input)) {
    return base::Error("event_key already exists with different content");
  }
  return AddResult{std::move(stored), false};
}

}  // namespace jot::journal
