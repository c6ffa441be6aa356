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
  absl::StatusOr<std::unique_ptr<journal::Store>> opened = opener_(location_);
  if (!opened.ok()) return opened.status();
  store_ = std::move(*opened);
  return store_.get();
}

bool HeldStore::Lost(const absl::Status& status) const {
  if (status.code() != absl::StatusCode::kUnavailable) return false;
  if (!location_.empty()) return journal::ConnectionLost(location_, status);
  absl::StatusOr<std::string> default_path = journal::DefaultPath();
  return default_path.ok() && journal::ConnectionLost(*default_path, status);
}

absl::StatusOr<CommandResult> HeldStore::Run(bool retry, const Call& call) {
  for (int attempt = 0;; ++attempt) {
    JOT_ASSIGN_OR_RETURN(journal::Store * store, Get());
    absl::StatusOr<CommandResult> result = call(*store);
    if (result.ok() || !Lost(result.status())) return result;
    // A connection that broke stays broken: the next call must not meet it.
    (void)store_->Close();
    store_.reset();
    if (!retry || attempt > 0) return result;
  }
}

}  // namespace jot::commands
