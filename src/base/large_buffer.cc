#include "base/large_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/status.h"

#if defined(__linux__)
#include <sys/mman.h>
// Older C library headers lack it; kernels before 5.14 answer EINVAL.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#endif

namespace jot::base {
namespace {

constexpr size_t kMiB = size_t{1} << 20;
// Below this size a plain heap block is cheaper than a mapping of its own.
constexpr size_t kMapThreshold = 1 * kMiB;
// The first mapping reserves this much address space (not memory).
constexpr size_t kFirstMapping = 64 * kMiB;
// Huge page size on x86-64 and the usual arm64 configuration; only a
// rounding unit here, nothing depends on it being the real size.
constexpr size_t kHugePage = 2 * kMiB;
// How far past the end memory is committed at most in one call.
constexpr size_t kMaxCommitStep = 32 * kMiB;

size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

absl::Status OutOfMemory() { return Error("out of memory"); }

}  // namespace

LargeBuffer::~LargeBuffer() {
#if defined(__linux__)
  if (mapped_) {
    munmap(data_, capacity_);
    return;
  }
#endif
  std::free(data_);
}

absl::Status LargeBuffer::Append(std::string_view piece) {
  if (piece.empty()) return absl::OkStatus();
  if (piece.size() > capacity_ - size_) JOT_RETURN_IF_ERROR(Reserve(size_ + piece.size()));
  if (mapped_ && size_ + piece.size() > committed_) Commit(size_ + piece.size());
  std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ += piece.size();
  return absl::OkStatus();
}

absl::Status LargeBuffer::Reserve(size_t wanted) {
  if (wanted < size_) return OutOfMemory();  // size_t overflow
#if defined(__linux__)
  if (wanted > kMapThreshold) {
    const size_t capacity = RoundUp(std::max({wanted, 2 * capacity_, kFirstMapping}), kHugePage);
    void* grown;
    if (mapped_) {
      grown = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    } else {
      // Reserved address space only: memory is committed as the text
      // reaches it, so the resident size follows the text, not the capacity.
      grown = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    if (grown == MAP_FAILED) return OutOfMemory();
    char* bytes = static_cast<char*>(grown);
    // Best effort: without huge pages the buffer works the same, slower.
    madvise(bytes, capacity, MADV_HUGEPAGE);
    if (!mapped_) {
      // Leaving the heap block: its few bytes move over once.
      char* old = data_;
      data_ = bytes;
      capacity_ = capacity;
      mapped_ = true;
      committed_ = 0;
      if (size_ > 0) {
        Commit(size_);
        std::memcpy(data_, old, size_);
      }
      std::free(old);
      return absl::OkStatus();
    }
    data_ = bytes;
    capacity_ = capacity;
    return absl::OkStatus();
  }
#endif
  const size_t capacity = std::max(wanted, capacity_ + capacity_ / 2 + 4096);
  char* grown = static_cast<char*>(std::realloc(data_, capacity));
  if (grown == nullptr) return OutOfMemory();
  data_ = grown;
  capacity_ = capacity;
  return absl::OkStatus();
}

void LargeBuffer::Commit(size_t end) {
#if defined(__linux__)
  const size_t step = std::clamp(committed_, kHugePage, kMaxCommitStep);
  const size_t target = std::min(capacity_, RoundUp(std::max(end, committed_ + step), kHugePage));
  // One call commits the whole step; if the kernel cannot (too old, or no
  // memory right now) the pages still arrive one fault at a time on first
  // touch, as in any heap block.
  if (madvise(data_ + committed_, target - committed_, MADV_POPULATE_WRITE) == 0) {
    committed_ = target;
  } else {
    committed_ = capacity_;  // stop trying
  }
#else
  (void)end;
#endif
}

}  // namespace jot::base
