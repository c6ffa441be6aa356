// File-system operations with the program's error wording: lexical path
// cleaning, absolute paths, directory chains, symbolic-link resolution.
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

}  // namespace jot::base

#endif  // JOTLINE_BASE_FS_H_
