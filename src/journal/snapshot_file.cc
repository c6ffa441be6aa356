#include "journal/snapshot_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "base/random.h"
#include "base/status.h"

namespace jot::journal {
namespace {

constexpr char kBackupExists[] = "backup destination must not exist";

}  // namespace

absl::Status WriteSnapshotFile(std::string_view destination,
                               const std::function<absl::Status(const std::string&)>& write) {
  const std::string name(destination);
  struct stat st;
  // Only "nothing there" lets the snapshot go ahead: an existing file of
  // any kind, or a lookup that fails for another reason, refuses.
  if (::stat(name.c_str(), &st) == 0 || errno != ENOENT) return base::Error(kBackupExists);
  // stat follows links, so a dangling symbolic link also reads as missing;
  // the snapshot would then be created wherever the link points. The link
  // itself is something that exists at the path, so it refuses too.
  if (::lstat(name.c_str(), &st) == 0) return base::Error(kBackupExists);

  // The snapshot is written under a temporary name beside the destination
  // and linked into place only once it is complete: a backup killed part-way
  // leaves no half-written file at the destination (one that would open as
  // an empty database and refuse the retry), and link() refuses a
  // destination that appeared in the meantime.
  const size_t slash = name.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  unsigned char random[8];
  JOT_RETURN_IF_ERROR(base::SecureRandomBytes(random, sizeof random));
  std::string temp = dir + "/.jotline-backup-";
  for (unsigned char b : random) temp += absl::StrFormat("%02x", b);
  temp += ".tmp";

  absl::Status status = write(temp);
  if (status.ok() && ::link(temp.c_str(), name.c_str()) != 0) {
    const int err = errno;
    if (err == EEXIST) {
      status = base::Error(kBackupExists);
    } else if (err == EPERM || err == ENOTSUP || err == EXDEV) {
      // A file system without hard links: rename, after one more look.
      if (::lstat(name.c_str(), &st) == 0) {
        status = base::Error(kBackupExists);
      } else if (::rename(temp.c_str(), name.c_str()) != 0) {
        status = base::ErrnoError("rename", name, errno);
      }
    } else {
      status = base::ErrnoError("link", name, err);
    }
  }
  ::unlink(temp.c_str());
  ::unlink((temp + "-journal").c_str());
  if (status.ok()) return status;
  // The engine's message names the file it was asked to write; the user
  // asked for the destination.
  return absl::Status(status.code(),
                      absl::StrReplaceAll(std::string(base::Message(status)), {{temp, name}}));
}

}  // namespace jot::journal
