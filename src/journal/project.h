// Project resolution: turns the project a caller names (or none) and the
// working directory into the canonical project path, an absolute cleaned
// directory path with symbolic links resolved. Without a named project, Git
// is asked where the repository's root is. A journal that names projects by
// repository (journal/project_naming.h) gets the name of the repository's
// remote instead (journal/repository_name.h), where there is one.
#ifndef JOTLINE_JOURNAL_PROJECT_H_
#define JOTLINE_JOURNAL_PROJECT_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "journal/project_naming.h"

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

// The project an entry or todo is stored under. kPath: ProjectPath exactly.
// kRepository: the directory ProjectPath starts from (`explicit_project`,
// or with none `base`), when it exists, is asked for its repository's
// remote, in one Git run (`git config --get-regexp` of the remotes' URLs
// and the `url.<base>.insteadOf` rules, so configuration includes and a
// linked worktree's shared configuration apply): `origin`, else the only
// remote when there is exactly one, its first URL. The URL as configured
// names the project when its name has a host name; only an alias, a host
// without a dot or a URL of no known form is named by the URL git rewrites
// it to, and a local path by its path unless a rewrite gives it a host name
// (RepositoryNameOfConfiguredRemote). A remote with a name gives that name,
// and nothing else is asked; otherwise the answer is ProjectPath's (for an
// inferred project one more Git run, as in path naming). An explicit value
// that names no existing path (a component is missing) but is a repository
// name (RepositoryNameOf) is that name. Every other value gets
// ProjectPath's answer and error.
absl::StatusOr<std::string> ResolveProject(ProjectNaming naming, std::string_view explicit_project,
                                           std::string_view base);

// A project value read as a name (ProjectValues::kNames): the text exactly
// as given, never joined to a directory, looked at or handed to Git; empty
// is no project. Fails with "project . names a working directory's
// project, and this caller has none: give the project's name" for ".",
// whose only meaning is the place the caller works in, so that no project
// called "." is ever stored or looked for.
absl::StatusOr<std::string> ProjectName(std::string_view value);

// The project an entry or todo is stored under by the command's naming:
// with ProjectValues::kNames ProjectName(explicit_project), `base` unused
// and nothing inferred; else ResolveProject by the journal's naming, read
// here.
absl::StatusOr<std::string> ResolveProject(CommandNaming& naming, std::string_view explicit_project,
                                           std::string_view base);

// How a filter's relative project value that resolves to no existing
// directory is read: as ProjectPath reads it (its error included), or
// lexically joined onto `base`, naming a stored project whose directory
// need not exist any more.
enum class FilterPaths { kResolved, kLexical };

// The project a filter value names; an empty value is empty (no filter).
// kPath: "." is the inferred project, a relative value is read as `paths`
// says, an absolute one is taken verbatim (with kLexical, cleaned), so it
// matches only entries stored under exactly that text. kRepository: "." is
// the inferred name (ResolveProject with no project); a relative value is
// ResolveProject's answer, except that with kLexical a value naming no
// directory and no repository is joined as in kPath; an absolute value is
// the name of the directory's repository when it is an existing directory
// whose repository has a remote of a form that has a name, else as in
// kPath, so projects stored by path before the journal was switched stay
// reachable by that path.
absl::StatusOr<std::string> FilterProject(ProjectNaming naming, std::string_view value,
                                          std::string_view base,
                                          FilterPaths paths = FilterPaths::kResolved);

// The same by the command's naming, which is read only for a non-empty
// value; with ProjectValues::kNames the value is ProjectName's (`base` and
// `paths` unused).
absl::StatusOr<std::string> FilterProject(CommandNaming& naming, std::string_view value,
                                          std::string_view base,
                                          FilterPaths paths = FilterPaths::kResolved);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_PROJECT_H_
