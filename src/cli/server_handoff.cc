#include "cli/server_handoff.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "journal/location.h"

namespace jot::cli {
namespace {

// The real path of the running program, or "" when it cannot be told.
std::string SelfPath() {
#ifdef __APPLE__
  char raw[PATH_MAX];
  uint32_t size = sizeof raw;
  if (_NSGetExecutablePath(raw, &size) != 0) return "";
  const char* link = raw;
#else
  const char* link = "/proc/self/exe";
#endif
  char resolved[PATH_MAX];
  // Symbolic links are resolved first, so the candidates are sought where the program is really
  // installed, not beside a link to it.
  if (::realpath(link, resolved) == nullptr) return "";
  return resolved;
}

// Program `name` beside `self`, or in ../libexec/jotline/.
std::vector<std::string> Candidates(std::string_view self, std::string_view name) {
  const size_t slash = self.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string dir(self.substr(0, slash));
  return {dir + "/" + std::string(name), dir + "/../libexec/jotline/" + std::string(name)};
}

// Replaces this process with the first of `candidates` that can be run;
// returns when none could.
void ExecFirst(const std::vector<std::string>& candidates, char** argv) {
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    // Only returns on failure; then the next candidate, or the run stays.
    ::execv(candidate.c_str(), argv);
  }
}

bool IsHelpFlag(std::string_view arg) {
  return arg == "-h" || arg == "--h" || arg == "-help" || arg == "--help";
}

}  // namespace

bool AsksForHelp(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  if (args.size() == 1) return args[0] == "token";
  if (args[1] == "help") return true;
  return std::any_of(args.begin() + 1, args.end(), IsHelpFlag);
}

bool IsServeRun(const std::vector<std::string>& args) {
  return !args.empty() &&
         std::find(kServeCommands.begin(), kServeCommands.end(), args[0]) != kServeCommands.end();
}

bool MayNameServer(const std::vector<std::string_view>& args, const char* jotline_db) {
  if (jotline_db != nullptr && journal::IsServerLocation(jotline_db)) return true;
  for (std::string_view arg : args) {
    if (journal::IsServerLocation(arg)) return true;
    if (arg.starts_with("-")) {
      const size_t equals = arg.find('=');
      if (equals == std::string_view::npos) continue;
      if (journal::IsServerLocation(arg.substr(equals + 1))) return true;
    }
  }
  return false;
}

std::vector<std::string> ServerProgramCandidates(std::string_view self) {
  return Candidates(self, "jotline-pg");
}

std::vector<std::string> ServeProgramCandidates(std::string_view self) {
  return Candidates(self, "jotline-serve");
}

void HandOffServeRuns(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help is answered here: jotline-serve would answer it the same way.
  if (!IsServeRun(args) || AsksForHelp(args)) return;
  const std::string self = SelfPath();
  if (self.empty()) return;
  ExecFirst(ServeProgramCandidates(self), argv);
}

void HandOffServerRuns(int argc, char** argv) {
  const std::vector<std::string> serve_args(argv + 1, argv + argc);
  if (IsServeRun(serve_args)) {
    // Never to jotline-pg: without jotline-serve the run stays and fails.
    HandOffServeRuns(argc, argv);
    return;
  }
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!MayNameServer(args, std::getenv("JOTLINE_DB"))) return;
  const std::string self = SelfPath();
  if (self.empty()) return;
  ExecFirst(ServerProgramCandidates(self), argv);
}

}  // namespace jot::cli
