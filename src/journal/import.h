// Moving a journal: every entry and todo of one journal copied into another
// with their IDs, so that a local journal can move onto a server (or back)
// and a second run copies nothing new.
#ifndef JOTLINE_JOURNAL_IMPORT_H_
#define JOTLINE_JOURNAL_IMPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/store.h"

namespace jot::journal {

struct ImportCounts {
  int64_t entries_copied = 0;
  // Stored already: the same ID, or the same project, event key and content
  // under another ID (a retry that reached both journals).
  int64_t entries_present = 0;
  // The project and event key belong to a target entry with other content:
  // left out, never merged. Their IDs, in the order met.
  std::vector<std::string> refused_ids;
  int64_t todos_copied = 0;
  int64_t todos_present = 0;  // same ID stored: the target's version stays
};

// Copies `source` into `target`, a page of rows per target transaction, so
// that a failure or a kill leaves whole pages behind and a second run
// completes the rest. `progress`, when set, is called after each page with
// the counts so far. Fails with the first error of either store.
absl::StatusOr<ImportCounts> Import(Store& source, Store& target,
                                    const std::function<void(const ImportCounts&)>& progress);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_IMPORT_H_
