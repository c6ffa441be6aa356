// Bytes from the operating system's secure random source.
#ifndef JOTLINE_BASE_RANDOM_H_
#define JOTLINE_BASE_RANDOM_H_

#include <cstddef>

#include "absl/status/status.h"

namespace jot::base {

// Fills `size` bytes at `out` from getrandom(2) (arc4random_buf on the BSDs
// and macOS). Fails rather than fall back to a weaker source.
absl::Status SecureRandomBytes(unsigned char* out, size_t size);

}  // namespace jot::base

#endif  // JOTLINE_BASE_RANDOM_H_
