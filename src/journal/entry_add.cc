#include "journal/entry_add.h"

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/cord.h"
#include "absl/strings/str_split.h"
#include "base/quote.h"
#include "base/status.h"
#include "journal/ids.h"
#include "journal/tags.h"

namespace jot::journal {
namespace {

// Compares only what the caller controls: a time or zone that normalisation
// filled in by default must never make a retry fail.
// The names are the input's members, in the order of the entry's record.
std::vector<std::string> DifferingFields(const Entry& stored, const Entry& fresh,
                                         const Input& input) {
  std::vector<std::string> differing;
  if (stored.tags != fresh.tags) differing.emplace_back("tags");
  if (!input.occurred_at.empty() && stored.occurred_at != fresh.occurred_at) {
    differing.emplace_back("occurred_at");
  }
  if (!input.timezone.empty() && stored.timezone != fresh.timezone) {
    differing.emplace_back("timezone");
  }
  if (stored.kind != fresh.kind) differing.emplace_back("kind");
  if (stored.summary != fresh.summary) differing.emplace_back("summary");
  if (stored.details != fresh.details) differing.emplace_back("details");
  if (stored.source_ref != fresh.source_ref) differing.emplace_back("source_ref");
  return differing;
}

// The type URL of the refusal's payload: the stored ID, then each field,
// one per line.
constexpr char kConflictPayload[] = "jotline/add-conflict";

}  // namespace

absl::StatusOr<AddResult> Add(Store& store, std::string_view base, const Input& input,
                              ProjectValues values) {
  CommandNaming naming(store, values);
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
  const std::vector<std::string> differing = DifferingFields(stored, entry, input);
  if (!differing.empty()) {
    absl::Status refused = base::Error("event_key already exists with different content");
    std::string payload = stored.id;
    for (const std::string& field : differing) payload += "\n" + field;
    refused.SetPayload(kConflictPayload, absl::Cord(payload));
    return refused;
  }
  return AddResult{std::move(stored), false};
}

std::optional<AddConflict> AddConflictOf(const absl::Status& status) {
  const auto payload = status.GetPayload(kConflictPayload);
  if (!payload) return std::nullopt;
  const std::vector<std::string> lines = absl::StrSplit(std::string(*payload), '\n');
  AddConflict conflict;
  conflict.stored_id = lines[0];
  conflict.differing.assign(lines.begin() + 1, lines.end());
  return conflict;
}

}  // namespace jot::journal
