// An append-only byte buffer for outputs of hundreds of megabytes that must
// be complete in memory before any of it is written.
#ifndef JOTLINE_BASE_LARGE_BUFFER_H_
#define JOTLINE_BASE_LARGE_BUFFER_H_

#include <cstddef>
#include <string_view>

#include "absl/status/status.h"

namespace jot::base {

// Holds its bytes in one anonymous mapping on Linux, grown with mremap, so
// growing neither copies nor briefly holds two copies. The mapping asks for
// transparent huge pages and its memory is committed a few megabytes ahead
// of the end in one call: touching fresh pages one fault at a time cost an
// export of a million entries more system time than all of its reading.
// Elsewhere the bytes live in a realloc'd block.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  ~LargeBuffer();
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  // Fails only when memory runs out; the buffer is then unchanged.
  absl::Status Append(std::string_view piece);

  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }

 private:
  absl::Status Reserve(size_t wanted);
  void Commit(size_t end);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t committed_ = 0;  // bytes from the start already backed by memory
  bool mapped_ = false;   // data_ is a mapping (else a malloc'd block)
};

}  // namespace jot::base

#endif  // JOTLINE_BASE_LARGE_BUFFER_H_
