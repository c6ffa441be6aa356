#include "journal/project.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "base/status.h"
#include "base/text.h"
#include "journal/repository_name.h"

namespace jot::journal {
namespace {

// Runs `git -C dir args...` and returns its standard output, or nullopt when
// Git is not on the PATH, cannot start or exits non-zero. Git's standard
// error is thrown away: none of what it says is ours to show.
std::optional<std::string> RunGit(const std::string& dir, const std::vector<std::string>& args) {
  // Read at each call: the environment may change between calls.
  const char* path_value = std::getenv("PATH");
  const std::optional<std::string> git = base::FindInPath("git", path_value ? path_value : "");
  if (!git.has_value()) return std::nullopt;
  base::ProcessOptions options;
  options.argv = {*git, "-C", dir};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  absl::StatusOr<base::ProcessResult> ran = base::RunProcess(options);
  if (!ran.ok() || ran->exit_code != 0) return std::nullopt;
  return std::move(ran->stdout_data);
}

// RunGit's output trimmed of white space, or nullopt when it gives no
// absolute path.
std::optional<std::string> AskGit(const std::string& dir, const std::vector<std::string>& args) {
  const std::optional<std::string> output = RunGit(dir, args);
  if (!output.has_value()) return std::nullopt;
  std::string reply(base::TrimSpace(*output));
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

// The name of the repository `dir` is in, from the URL of its `origin`, or
// of its only remote when it has no origin, read with the repository's
// rewrite rules as RepositoryNameOfConfiguredRemote says; nullopt when there
// is none of these, or its URL has no name.
std::optional<std::string> RemoteName(const std::string& dir) {
  // One run for both: the configuration as git reads it (includes, the
  // common configuration of a linked worktree), one "scope<NUL>" and one
  // "key<LF>value<NUL>" record per value. The section and variable of a key
  // come lower-cased, the remote's name and the base keep theirs, and either
  // may hold dots, so a key is read by its fixed prefix and suffix. Git
  // exits 1 for none. A remote counts only from the repository's own
  // configuration: one in a user's global file would otherwise name every
  // directory outside a repository. Rewrite rules count from every scope,
  // as git applies them.
  const std::optional<std::string> listing =
      RunGit(dir, {"config", "--show-scope", "-z", "--get-regexp",
                   "^(remote\\..+\\.url|url\\..+\\.insteadof)$"});
  if (!listing.has_value()) return std::nullopt;
  constexpr std::string_view kRemote = "remote.";
  constexpr std::string_view kUrl = ".url";
  constexpr std::string_view kRewrite = "url.";
  constexpr std::string_view kInsteadOf = ".insteadof";
  const auto between = [](std::string_view key, std::string_view prefix,
                          std::string_view suffix) -> std::optional<std::string_view> {
    if (key.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (!key.starts_with(prefix) || !key.ends_with(suffix)) return std::nullopt;
    return key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
  };
  // Each remote's first URL, in the order the remotes first appear.
  std::vector<std::pair<std::string_view, std::string_view>> remotes;
  std::vector<UrlRewrite> rewrites;
  std::string_view rest(*listing);
  const auto next_record = [&rest]() {
    const size_t end = rest.find('\0');
    const std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return record;
  };
  while (!rest.empty()) {
    const std::string_view scope = next_record();
    const std::string_view record = next_record();
    const bool own = scope == "local" || scope == "worktree" || scope == "command";
    const size_t newline = record.find('\n');
    // A key without a value (`url` alone, read as true) names nothing.
    if (newline == std::string_view::npos) continue;
    const std::string_view key = record.substr(0, newline);
    const std::string_view value = record.substr(newline + 1);
    if (const std::optional<std::string_view> name = between(key, kRemote, kUrl)) {
      if (!own) continue;
      const bool seen = std::any_of(remotes.begin(), remotes.end(),
                                    [&](const auto& remote) { return remote.first == *name; });
      if (!seen) remotes.emplace_back(*name, value);
    } else if (const std::optional<std::string_view> base = between(key, kRewrite, kInsteadOf)) {
      rewrites.push_back({std::string(*base), std::string(value)});
    }
  }
  const auto origin = std::find_if(remotes.begin(), remotes.end(),
                                   [](const auto& remote) { return remote.first == "origin"; });
  if (origin != remotes.end()) return RepositoryNameOfConfiguredRemote(origin->second, rewrites);
  if (remotes.size() == 1) return RepositoryNameOfConfiguredRemote(remotes[0].second, rewrites);
  return std::nullopt;
}

// The existing directory `explicit_path` (or with none `base`) names,
// absolute, cleaned, links resolved; ProjectPath's errors.
absl::StatusOr<std::string> ProjectDirectory(std::string_view explicit_path,
                                             std::string_view base) {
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

  return base::CleanPath(*resolved);
}

}  // namespace

absl::StatusOr<std::string> ProjectPath(std::string_view explicit_path, std::string_view base) {
  JOT_ASSIGN_OR_RETURN(const std::string dir, ProjectDirectory(explicit_path, base));
  if (!explicit_path.empty()) return dir;
  return base::CleanPath(InferProject(dir));
}

absl::StatusOr<std::string> ResolveProject(ProjectNaming naming, std::string_view explicit_project,
                                           std::string_view base) {
  if (naming == ProjectNaming::kPath) return ProjectPath(explicit_project, base);
  absl::StatusOr<std::string> dir = ProjectDirectory(explicit_project, base);
  if (!dir.ok()) {
    // A name is only ever taken for a value that is no path on this machine.
    if (!explicit_project.empty() && absl::IsNotFound(dir.status())) {
      std::optional<std::string> name = RepositoryNameOf(explicit_project);
      if (name.has_value()) return *std::move(name);
    }
    return dir.status();
  }
  std::optional<std::string> name = RemoteName(*dir);
  if (name.has_value()) return *std::move(name);
  if (!explicit_project.empty()) return dir;
  return base::CleanPath(InferProject(*dir));
}

absl::StatusOr<std::string> ProjectName(std::string_view value) {
  if (value == ".") {
    return base::Error(
        "project . names a working directory's project, and this caller has none: give the "
        "project's name");
  }
  return std::string(value);
}

absl::StatusOr<std::string> ResolveProject(CommandNaming& naming, std::string_view explicit_project,
                                           std::string_view base) {
  if (naming.values() == ProjectValues::kNames) return ProjectName(explicit_project);
  JOT_ASSIGN_OR_RETURN(const ProjectNaming by, naming.Get());
  return ResolveProject(by, explicit_project, base);
}

absl::StatusOr<std::string> FilterProject(ProjectNaming naming, std::string_view value,
                                          std::string_view base, FilterPaths paths) {
  if (value.empty()) return std::string();
  if (value == ".") return ResolveProject(naming, "", base);
  const bool absolute = value[0] == '/';
  if (naming == ProjectNaming::kRepository) {
    if (!absolute && paths == FilterPaths::kResolved) return ResolveProject(naming, value, base);
    // An absolute path, or one whose directory may be gone: a name only when
    // the directory is there and its repository has one.
    absl::StatusOr<std::string> dir = ProjectDirectory(value, base);
    if (dir.ok()) {
      std::optional<std::string> name = RemoteName(*dir);
      if (name.has_value()) return *std::move(name);
      if (!absolute) return dir;
    } else if (!absolute && absl::IsNotFound(dir.status())) {
      std::optional<std::string> name = RepositoryNameOf(value);
      if (name.has_value()) return *std::move(name);
    }
  }
  if (paths == FilterPaths::kLexical) return base::JoinPath(base, value);
  if (!absolute) return ProjectPath(value, base);
  return std::string(value);
}

absl::StatusOr<std::string> FilterProject(CommandNaming& naming, std::string_view value,
                                          std::string_view base, FilterPaths paths) {
  if (value.empty()) return std::string();
  if (naming.values() == ProjectValues::kNames) return ProjectName(value);
  JOT_ASSIGN_OR_RETURN(const ProjectNaming by, naming.Get());
  return FilterProject(by, value, base, paths);
}

}  // namespace jot::journal
