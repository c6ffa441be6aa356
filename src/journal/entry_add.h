// Retry-safe insertion of entries: an event key is stored at most once per
// project, a retry with the same content gets the stored entry back.
#ifndef JOTLINE_JOURNAL_ENTRY_ADD_H_
#define JOTLINE_JOURNAL_ENTRY_ADD_H_

#include <string_view>

#include "absl/status/statusor.h"
#include "journal/entry.h"
#include "journal/store.h"

namespace jot::journal {

struct AddResult {
  Entry entry;   // the new entry, or the stored one when !created
  bool created;  // true when a new row was inserted
};

// Normalises `input` (see Normalize; `base` is the working directory, or
// empty when the add asks for no project; the project named as the
// journal's naming says) and inserts it, unless an entry
// with the same project and event key exists: then the stored entry comes
// back when its content matches, else "event_key already exists with
// different content".
absl::StatusOr<AddResult> Add(Store& store, std::string_view base, const Input& input);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_ENTRY_ADD_H_
