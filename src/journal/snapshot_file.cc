#include "journal/snapshot_file.h"

#include <unistd.h>

#include <cerrno>

#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/status.h"

namespace jot::journal {
namespace {

constexpr char kBackupExists[] = "backup destination must not exist";

}  // namespace

absl::Status WriteSnapshotFile(std::string_view destination,
                               const std::function<absl::Status(const std::string&)>& write) {
  const std::string name(destination);
  // Only "nothing there" lets the snapshot go ahead: an existing file of
  // any kind (a dangling symbolic link included: the snapshot would be
  // created wherever it points), or a lookup that fails for another reason,
  // refuses.
  auto nothing_there = [&name] {
    absl::StatusOr<base::Destination> kind = base::ClassifyDestination(name);
    return kind.ok() && *kind == base::Destination::kMissing;
  };
  if (!nothing_there()) return base::Error(kBackupExists);

  const std::string dir = base::DirectoryOf(name);
  unsigned char random[8];
  JOT_RETURN_IF_ERROR(base::SecureRandomBytes(random, sizeof random));
  std::string temp = dir + "/.jotline-backup-";
  for (unsigned char b : random) temp += absl::StrFormat("%02x", b);
  temp += ".tmp";

  absl::Status status = write(temp);
  // The engine does not sync a snapshot it writes: the data reaches the
  // disk before the name does.
  if (status.ok()) status = base::SyncFile(temp);
  if (status.ok() && ::link(temp.c_str(), name.c_str()) != 0) {
    const int err = errno;
    if (err == EEXIST) {
      status = base::Error(kBackupExists);
    } else if (err == EPERM || err == ENOTSUP || err == EXDEV) {
      // A file system without hard links: rename, after one more look.
      if (!nothing_there()) {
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
  if (status.ok()) {
    base::SyncDirectory(dir);
    return status;
  }
  // The engine's message names the file it was asked to write; the user
  // asked for the destination.
  return absl::Status(status.code(),
                      absl::StrReplaceAll(std::string(base::Message(status)), {{temp, name}}));
}

}  // namespace jot::journal
