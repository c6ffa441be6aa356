#include "report/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "absl/strings/str_format.h"
#include "base/random.h"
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

// Closes the descriptor and removes the temporary file unless it was
// renamed into place.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates a new file with a random name in `dir`; errno on failure.
  int Create(const std::string& dir) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      unsigned char random[8];
      if (!base::SecureRandomBytes(random, sizeof random).ok()) return EIO;
      std::string name = dir + "/.jotline-report-";
      for (unsigned char b : random) name += absl::StrFormat("%02x", b);
      name += ".tmp";
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(name);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Closes the file, reporting a failure of the last write-back.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

  // The file is now the destination's: nothing to remove.
  void Release() { path_.clear(); }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

absl::Status WriteFileReplacing(const std::string& path,
                                const std::function<absl::Status(base::Output&)>& write) {
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  TempFile temp;
  if (const int err = temp.Create(dir); err != 0) return base::ErrnoError("create", path, err);

  FileOutput out(temp.fd());
  if (absl::Status written = write(out); !written.ok()) {
    if (out.error() != 0) return base::ErrnoError("write", path, out.error());
    return written;
  }
  // The data reaches the disk before the name does: after a crash the file
  // is the old one or the whole new one.
  if (::fsync(temp.fd()) != 0) return base::ErrnoError("write", path, errno);
  if (const int err = temp.Close(); err != 0) return base::ErrnoError("write", path, err);
  if (::rename(temp.path().c_str(), path.c_str()) != 0) {
    return base::ErrnoError("rename", path, errno);
  }
  temp.Release();
  // Make the rename itself durable; a directory that cannot be synced
  // leaves the page written all the same.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return absl::OkStatus();
}

}  // namespace jot::report
