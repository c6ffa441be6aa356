// Writing a report page to a file so that the file is never seen half
// written: the bytes go to a new file beside it, are flushed to the disk,
// and the new file is renamed over the old one in one step. A run that fails
// or is killed part-way leaves the file that was there before.
#ifndef JOTLINE_REPORT_FILE_H_
#define JOTLINE_REPORT_FILE_H_

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "base/stream.h"

namespace jot::report {

// Calls `write` with an output into a fresh temporary file in the directory
// of `path` (".jotline-report-<random>.tmp", created with mode 0666 less the
// umask), syncs it, and renames it to `path`, replacing a regular file that
// is there (the directory is synced after). When `path` is a symbolic link
// to a regular file, that file is replaced and the link kept. Anything else
// at `path` (a directory, device, FIFO, socket, a link to one, a dangling
// link) is refused with "report destination must be a regular file", before
// the page is written and again just before the rename. On any failure the
// temporary file is removed and `path` is left as it was. Errors name `path`
// as given: "create <path>: <reason>", "write <path>: <reason>", "rename
// <path>: <reason>"; an error of `write` that is not a write error of the
// file comes back unchanged.
absl::Status WriteFileReplacing(const std::string& path,
                                const std::function<absl::Status(base::Output&)>& write);

}  // namespace jot::report

#endif  // JOTLINE_REPORT_FILE_H_
