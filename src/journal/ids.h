// Record IDs: how entries and todos get theirs.
#ifndef JOTLINE_JOURNAL_IDS_H_
#define JOTLINE_JOURNAL_IDS_H_

#include <string>

#include "absl/status/statusor.h"

namespace jot::journal {

// A new record ID: 26 characters of "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567" drawn
// from the secure random source (130 bits). Fails, rather than make a weak
// ID, when the source cannot deliver.
absl::StatusOr<std::string> NewId();

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_IDS_H_
