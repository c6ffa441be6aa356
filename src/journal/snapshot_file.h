// Writing a snapshot file into place: the destination rules every backup
// shares, whichever backend reads the journal. The snapshot is written under
// a temporary name beside the destination and linked into place only once it
// is complete.
#ifndef JOTLINE_JOURNAL_SNAPSHOT_FILE_H_
#define JOTLINE_JOURNAL_SNAPSHOT_FILE_H_

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace jot::journal {

// Refuses a `destination` that exists in any form (a dangling symbolic link
// included) with "backup destination must not exist", then calls `write`
// with a fresh temporary path in the destination's directory, and links the
// written file into place. On every path the temporary file (and a
// "-journal" file beside it) is removed. Errors of `write` come back with
// the temporary path in their message replaced by `destination`.
absl::Status WriteSnapshotFile(std::string_view destination,
                               const std::function<absl::Status(const std::string&)>& write);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_SNAPSHOT_FILE_H_
