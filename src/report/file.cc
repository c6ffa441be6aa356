#include "report/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "absl/strings/str_format.h"
#include "base/fs.h"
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

constexpr char kNotRegular[] = "report destination must be a regular file";

// The file the page replaces: `path` itself when it names a regular file or
// nothing, and the file a symbolic link leads to, so that the link stays (a
// link may not be the user's to replace: /dev/stdout is one). Anything else
// is refused: a rename would put a regular file where a device, FIFO,
// socket or link to one was. A lookup that fails leaves `path` to the
// create, whose error names the cause.
absl::StatusOr<std::string> FileToReplace(const std::string& path) {
  absl::StatusOr<base::Destination> kind = base::ClassifyDestination(path);
  if (!kind.ok()) return path;
  switch (*kind) {
    case base::Destination::kMissing:
    case base::Destination::kRegular:
      return path;
    case base::Destination::kLinkToRegular: {
      JOT_ASSIGN_OR_RETURN(const std::string absolute, base::AbsolutePath(path));
      return base::RealPath(absolute);
    }
    case base::Destination::kOther:
      break;
  }
  return base::Error(kNotRegular);
}

}  // namespace

absl::Status WriteFileReplacing(const std::string& path,
                                const std::function<absl::Status(base::Output&)>& write) {
  JOT_ASSIGN_OR_RETURN(const std::string target, FileToReplace(path));
  const std::string dir = base::DirectoryOf(target);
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
  // Writing the page took time; what is at the destination now is what the
  // rename replaces.
  absl::StatusOr<base::Destination> now = base::ClassifyDestination(target);
  if (!now.ok()) return now.status();
  if (*now != base::Destination::kMissing && *now != base::Destination::kRegular) {
    return base::Error(kNotRegular);
  }
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    return base::ErrnoError("rename", path, errno);
  }
  temp.Release();
  base::SyncDirectory(dir);
  return absl::OkStatus();
}

}  // namespace jot::report
