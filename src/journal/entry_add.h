// Retry-safe insertion of entries: an event key is stored at most once per
// project, a retry with the same content gets the stored entry back.
#ifndef JOTLINE_JOURNAL_ENTRY_ADD_H_
#define JOTLINE_JOURNAL_ENTRY_ADD_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/entry.h"
#include "journal/project_naming.h"
#include "journal/store.h"

namespace jot::journal {

struct AddResult {
  Entry entry;   // the new entry, or the stored one when !created
  bool created;  // true when a new row was inserted
};

// Normalises `input` (see Normalize; `base` is the working directory, or
// empty when the add asks for no project; the project named as the
// journal's naming says, or with ProjectValues::kNames the input's project
// text as ProjectName takes it) and inserts it, unless an entry
// with the same project and event key exists: then the stored entry comes
// back when its content matches, else "event_key already exists with
// different content", carrying an AddConflict (read by AddConflictOf).
absl::StatusOr<AddResult> Add(Store& store, std::string_view base, const Input& input,
                              ProjectValues values = ProjectValues::kPlaces);

// What a refused retry found: the stored entry's ID and the input members
// whose values differ from it (of tags, occurred_at, timezone, kind,
// summary, details, source_ref, in that order; the time and the zone only
// when the input gave them).
struct AddConflict {
  std::string stored_id;
  std::vector<std::string> differing;
};

// The conflict `status` carries, when it is Add's refusal of a retry.
std::optional<AddConflict> AddConflictOf(const absl::Status& status);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_ENTRY_ADD_H_
