#include "commands/held_store.h"

#include "base/status.h"
#include "commands/commands.h"
#include "journal/open.h"

namespace jot::commands {

absl::StatusOr<journal::Store*> HeldStore::Get() {
  using Location = journal::Store::Location;
  if (store_ != nullptr) {
    const Location location = store_->CheckLocation();
    if (location == Location::kSame) return store_.get();
    // The old connection's close may fail (a checkpoint into the old file);
    // the file it would write to is no longer the journal.
    (void)store_->Close();
    if (location == Location::kRemoved) gone_ = std::move(store_);
    store_.reset();
  }
  if (gone_ != nullptr) {
    if (gone_->CheckLocation() == Location::kRemoved) {
      std::string shown = location_;
      if (shown.empty()) {
        absl::StatusOr<std::string> default_path = journal::DefaultPath();
        if (default_path.ok()) shown = *default_path;
      }
      return base::Error("journal " + shown + " was removed while open");
    }
    gone_.reset();
  }
  JOT_ASSIGN_OR_RETURN(store_, OpenStore(location_));
  return store_.get();
}

}  // namespace jot::commands
