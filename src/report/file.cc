#include "report/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/status.h"

namespace jot::report {
namespace {

// An output into a file descriptor that remembers the first write error,
// so that the caller can name the file the user asked for.
class FileOutput : public base::Output {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}

  absl::Status Write(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return base::Error("write: " + base::ErrnoReason(errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return absl::OkStatus();
  }

  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// Owns the descriptor of the temporary file while the page is written.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Closes the file, reporting a failure of the last write-back.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr char kNotRegular[] = "report destination must be a regular file";

}  // namespace

absl::Status WriteFileReplacing(const std::string& path,
                                const std::function<absl::Status(base::Output&)>& write) {
  return base::PlaceFile(
      path, base::Placement::kReplaceRegularFile, ".jotline-report-", kNotRegular,
      [&](const std::string& temp) -> absl::Status {
        Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) return base::ErrnoError("create", path, errno);
        FileOutput out(fd.get());
        if (absl::Status written = write(out); !written.ok()) {
          if (out.error() != 0) return base::ErrnoError("write", path, out.error());
          return written;
        }
        // Flushed here as well as by the placing, so that a disk that fails
        // the page is named as the write it is.
        if (::fsync(fd.get()) != 0) return base::ErrnoError("write", path, errno);
        if (const int err = fd.Close(); err != 0) return base::ErrnoError("write", path, err);
        return absl::OkStatus();
      });
}

}  // namespace jot::report
