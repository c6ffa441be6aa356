#include "journal/snapshot_file.h"

#include "base/fs.h"

namespace jot::journal {

absl::Status WriteSnapshotFile(std::string_view destination,
                               const std::function<absl::Status(const std::string&)>& write) {
  // Only "nothing there" lets the snapshot go ahead: an existing file of
  // any kind (a dangling symbolic link included: the snapshot would be
  // created wherever it points) refuses. The engine does not sync a
  // snapshot it writes; the placing does.
  return base::PlaceFile(std::string(destination), base::Placement::kNeverReplace,
                         ".jotline-backup-", "backup destination must not exist", write);
}

}  // namespace jot::journal
