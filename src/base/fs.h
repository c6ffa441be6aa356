// File-system operations with the program's error wording: lexical path
// cleaning, absolute paths, directory chains, symbolic-link resolution, and
// the look at a destination before a new file is put in its place.
#ifndef JOTLINE_BASE_FS_H_
#define JOTLINE_BASE_FS_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace jot::base {

// The current working directory. Fails when it was removed or is unreadable.
absl::StatusOr<std::string> CurrentDirectory();

// Lexical cleaning: repeated separators collapsed, "." elements dropped, ".."
// resolved against the element before it (and dropped at the root), no
// trailing separator except for "/" itself; "" becomes ".".
std::string CleanPath(std::string_view path);

// `path` cleaned, joined onto `base` first when it does not begin with "/".
std::string JoinPath(std::string_view base, std::string_view path);

// `path` made absolute against the current directory and cleaned.
absl::StatusOr<std::string> AbsolutePath(std::string_view path);

// Creates `path` and every missing ancestor with `mode` (the umask applies).
// Existing directories are left alone; a non-directory in the way fails
// with "mkdir <path>: not a directory".
absl::Status MakeDirs(std::string_view path, mode_t mode);

// Resolves every symbolic link in an absolute path, component by component,
// giving the real path of an existing file. Fails with "lstat <path>: ..."
// naming the component that failed, or "<path>: too many links".
absl::StatusOr<std::string> RealPath(std::string_view path);

enum class FileType { kMissing, kDirectory, kRegular, kOther };

// Follows symbolic links. kMissing only for ENOENT; other failures are errors
// ("stat <path>: <reason>").
absl::StatusOr<FileType> StatFile(std::string_view path);

// What a destination path names before a finished file is renamed or
// linked over it. The last component is looked at itself (a rename would
// replace a link, not what it points to) and, for a symbolic link, through
// every link to the end.
enum class Destination {
  kMissing,        // nothing, not even a link
  kRegular,        // a regular file
  kLinkToRegular,  // a symbolic link that leads to a regular file
  kOther,          // a directory, device, FIFO or socket, a link to one, a dangling link
};

// Fails only when the lookup itself fails for another reason than ENOENT
// ("lstat <path>: <reason>", or "stat <path>: ..." through a link).
absl::StatusOr<Destination> ClassifyDestination(std::string_view path);

// Flushes the file at `path` to the disk ("sync <path>: <reason>").
absl::Status SyncFile(const std::string& path);

// Flushes the directory `dir`, making a rename or link in it durable. Best
// effort: some file systems cannot open or sync a directory, and the file
// is in place all the same.
void SyncDirectory(const std::string& dir);

// The directory a new file at `path` would be created in: the part before
// the last "/", "/" for a name at the root, "." for a bare name.
std::string DirectoryOf(const std::string& path);

}  // namespace jot::base

#endif  // JOTLINE_BASE_FS_H_
