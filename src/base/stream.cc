/*
 * Implements the streams over file descriptors and over strings in memory. The descriptor versions
 * loop over partial transfers and retry calls interrupted by a signal, so callers handle neither.
 */
#include "base/stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/status.h"

namespace jot::base {

absl::Status FdOutput::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("write: " + ErrnoReason(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> FdInput::ReadAtMost(size_t limit) {
  std::string out;
  size_t chunk = 64 * 1024;
  while (out.size() < limit) {
    const size_t want = std::min(chunk, limit - out.size());
    const size_t old = out.size();
    // Grow first, then cut back to what arrived. With a limit of 100000 the first request is for
    // 65536 bytes and, once that is filled, the next for 34464.
    out.resize(old + want);
    const ssize_t n = ::read(fd_, out.data() + old, want);
    if (n < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      return Error("read: " + ErrnoReason(errno));
    }
    out.resize(old + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return out;
}

absl::Status StringOutput::Write(std::string_view data) {
  // Failed writes are not counted, so the count stays at the limit and later writes fail too; a
  // negative limit turns this off.
  if (fail_after_ >= 0 && writes_ >= fail_after_) return Error("write: broken pipe");
  data_.append(data);
  ++writes_;
  return absl::OkStatus();
}

absl::StatusOr<std::string> StringInput::ReadAtMost(size_t limit) {
  const size_t n = std::min(limit, data_.size() - pos_);
  std::string out = data_.substr(pos_, n);
  pos_ += n;
  return out;
}

}  // namespace jot::base
