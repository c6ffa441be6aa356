// Project resolution: turns the project a caller names (or none) and the
// working directory into the canonical project path, an absolute cleaned
// directory path with symbolic links resolved. Without a named project, Git
// is asked where the repository's root is.
#ifndef JOTLINE_JOURNAL_PROJECT_H_
#define JOTLINE_JOURNAL_PROJECT_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace jot::journal {

// The project path for `explicit_path` read against `base` (the working
// directory, absolute). A non-empty `explicit_path` is taken as given: joined
// onto `base` when relative, links resolved, no Git asked. An empty one infers
// the project from `base`: the main repository's root inside a working tree,
// a subdirectory or a linked worktree; the top of a submodule; else `base`
// itself. Git is the `git` of an absolute PATH entry, run without a shell;
// when it is missing or fails, `base` is the answer and nothing is reported.
// A relative path with an empty or relative `base` is read against the
// current directory (with both arguments empty, the project is inferred from
// it), so the result is always absolute.
//
// Fails with "resolve project: <reason>" when a component of the path is
// missing, loops or cannot be read; with the status failure ("stat <path>:
// <reason>") when the resolved path cannot be examined; with "project must be
// a directory" when it is not a directory; and with the working-directory
// failure when the current directory is needed and unreadable.
absl::StatusOr<std::string> ProjectPath(std::string_view explicit_path, std::string_view base);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_PROJECT_H_
