// The three standard streams as small interfaces, so that commands can be run
// against strings in tests and against file descriptors in the binary.
#ifndef JOTLINE_BASE_STREAM_H_
#define JOTLINE_BASE_STREAM_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace jot::base {

// Where output goes: a file descriptor, or a string in tests.
class Output {
 public:
  virtual ~Output() = default;
  // Hands the whole piece to the stream in one call; the piece is one value,
  // one usage text or one Markdown block. Fails with the system's reason.
  virtual absl::Status Write(std::string_view data) = 0;
};

// Where input comes from (standard input, or a string in tests). Named apart
// from journal::Input, the add request that is read from one.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads until the end of input or until `limit` bytes have arrived,
  // whichever comes first; never reads more than `limit` bytes.
  virtual absl::StatusOr<std::string> ReadAtMost(size_t limit) = 0;
};

// A file descriptor the caller owns (standard output or error).
class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  absl::Status Write(std::string_view data) override;

 private:
  int fd_;
};

class FdInput : public InputStream {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  absl::StatusOr<std::string> ReadAtMost(size_t limit) override;

 private:
  int fd_;
};

// In-memory streams for tests.
class StringOutput : public Output {
 public:
  absl::Status Write(std::string_view data) override;
  const std::string& str() const { return data_; }
  int writes() const { return writes_; }
  // Makes every write after the first `n` successful ones fail.
  void FailAfter(int n) { fail_after_ = n; }

 private:
  std::string data_;
  int writes_ = 0;
  int fail_after_ = -1;
};

class StringInput : public InputStream {
 public:
  explicit StringInput(std::string data) : data_(std::move(data)) {}
  absl::StatusOr<std::string> ReadAtMost(size_t limit) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace jot::base

#endif  // JOTLINE_BASE_STREAM_H_
