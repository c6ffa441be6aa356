#include "cli/server_handoff.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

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
  if (::realpath(link, resolved) == nullptr) return "";
  return resolved;
}

}  // namespace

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
  const size_t slash = self.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string dir(self.substr(0, slash));
  return {dir + "/jotline-pg", dir + "/../libexec/jotline/jotline-pg"};
}

void HandOffServerRuns(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!MayNameServer(args, std::getenv("JOTLINE_DB"))) return;
  const std::string self = SelfPath();
  if (self.empty()) return;
  for (const std::string& candidate : ServerProgramCandidates(self)) {
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    // Only returns on failure; then the next candidate, or the run stays.
    ::execv(candidate.c_str(), argv);
  }
}

}  // namespace jot::cli
