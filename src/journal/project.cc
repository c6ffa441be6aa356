#include "journal/project.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "base/status.h"
#include "base/text.h"

namespace jot::journal {
namespace {

// Runs `git -C dir args...` and returns its standard output trimmed of white
// space, or nullopt when Git is not on the PATH, cannot start, exits non-zero
// or gives no absolute path. Git's standard error is thrown away: none of
// what it says is ours to show.
std::optional<std::string> AskGit(const std::string& dir, std::vector<std::string> args) {
  // Read at each call: the environment may change between calls.
  const char* path_value = std::getenv("PATH");
  const std::optional<std::string> git = base::FindInPath("git", path_value ? path_value : "");
  if (!git.has_value()) return std::nullopt;
  base::ProcessOptions options;
  options.argv = {*git, "-C", dir};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  const absl::StatusOr<base::ProcessResult> ran = base::RunProcess(options);
  if (!ran.ok() || ran->exit_code != 0) return std::nullopt;
  std::string reply(base::TrimSpace(ran->stdout_data));
  // Both questions ask for absolute paths. Anything else (an empty reply, a
  // Git too old to know the option) would make a relative project.
  if (reply.empty() || reply[0] != '/') return std::nullopt;
  return reply;
}

// The project that Git places `dir` in, or `dir` when Git has no answer.
std::string InferProject(const std::string& dir) {
  const std::optional<std::string> common =
      AskGit(dir, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common.has_value()) return dir;
  // A working tree and its linked worktrees share the main repository's
  // ".git", whose parent is the root they all belong to.
  const std::string clean = base::CleanPath(*common);
  const size_t slash = clean.rfind('/');
  if (clean.substr(slash + 1) == ".git") return slash == 0 ? "/" : clean.substr(0, slash);
  // Any other common directory (bare repository, submodule, separate Git
  // directory) says nothing about the working tree: ask for it.
  return AskGit(dir, {"rev-parse", "--show-toplevel"}).value_or(dir);
}

}  // namespace

absl::StatusOr<std::string> ProjectPath(std::string_view explicit_path, std::string_view base) {
  const bool infer = explicit_path.empty();
  std::string candidate(infer ? base : explicit_path);
  if (candidate.empty() || candidate[0] != '/') {
    if (!base.empty() && base[0] == '/') {
      candidate = base::JoinPath(base, candidate);
    } else {
      // Callers pass the absolute working directory. Without one, a relative
      // path is read from the current directory, not from the root as a join
      // onto the empty text would.
      const std::string joined = base.empty() ? candidate : base::JoinPath(base, candidate);
      JOT_ASSIGN_OR_RETURN(candidate, base::AbsolutePath(joined));
    }
  }

  absl::StatusOr<std::string> resolved = base::RealPath(candidate);
  if (!resolved.ok()) return base::Wrap("resolve project", resolved.status());
  JOT_ASSIGN_OR_RETURN(const base::FileType type, base::StatFile(*resolved));
  // Gone between the two looks: report it as the status failure it is.
  if (type == base::FileType::kMissing) return base::ErrnoError("stat", *resolved, ENOENT);
  if (type != base::FileType::kDirectory) return base::Error("project must be a directory");

  const std::string dir = base::CleanPath(*resolved);
  if (!infer) return dir;
  return base::CleanPath(InferProject(dir));
}

}  // namespace jot::journal
