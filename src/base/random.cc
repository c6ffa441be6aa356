/*
 * Fills a buffer with random bytes from the operating system.
 */
#include "base/random.h"

#include <cerrno>

#if defined(__linux__)
#include <sys/random.h>
#else
#include <stdlib.h>
#endif

#include "base/status.h"

namespace jot::base {

absl::Status SecureRandomBytes(unsigned char* out, size_t size) {
#if defined(__linux__)
  size_t done = 0;
  while (done < size) {
    // getrandom may return fewer bytes than asked, so each pass requests the remainder from where
    // the last one ended.
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("secure random source: " + ErrnoReason(errno));
    }
    done += static_cast<size_t>(n);
  }
#else
  ::arc4random_buf(out, size);
#endif
  return absl::OkStatus();
}

}  // namespace jot::base
