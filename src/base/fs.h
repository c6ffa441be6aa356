// File-system operations with the program's error wording: lexical path
// cleaning, absolute paths, directory chains, symbolic-link resolution, and
// the look at a destination before a new file is put in its place, and
// the one way a finished file is put there (PlaceFile).
#ifndef JOTLINE_BASE_FS_H_
#define JOTLINE_BASE_FS_H_

#include <sys/types.h>

#include <functional>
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

// What PlaceFile may find at the destination.
enum class Placement {
  // Nothing, or a regular file, which the new file replaces in one rename.
  // A symbolic link that leads to a regular file stays: the file it leads
  // to is replaced. Anything else is refused, before writing and again just
  // before the rename; a first look that fails leaves the error to `write`.
  kReplaceRegularFile,
  // Nothing at all: anything there (a dangling symbolic link included, or
  // a look that fails) is refused, before writing and when linking into
  // place, where a file that appeared meanwhile is never replaced.
  kNeverReplace,
};

// Writes a file so that it is never seen half written: `write` is called
// with a temporary path beside the destination ("<dir>/<temp_prefix><16 hex
// digits>.tmp", nothing there yet; `write` creates it), the written file is
// flushed to the disk, put into place as `placement` says, and the
// directory is flushed after. A refusal fails with `refusal` as the whole
// message. On every path the temporary file and a "-journal" file beside it
// are removed, and a failure leaves the destination as it was. Errors of
// `write` come back with the temporary path in their message replaced by
// `path`; the steps' own errors name `path`: "sync <path>: <reason>",
// "rename <path>: <reason>", "link <path>: <reason>".
absl::Status PlaceFile(const std::string& path, Placement placement, std::string_view temp_prefix,
                       std::string_view refusal,
                       const std::function<absl::Status(const std::string& temp)>& write);

}  // namespace jot::base

#endif  // JOTLINE_BASE_FS_H_
