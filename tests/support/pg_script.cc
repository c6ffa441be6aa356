/*
 * Shared plumbing for the classes that drive the server scripts: one function makes the directory
 * a server lives in, the other runs a script to its end and turns the outcome into a string or an
 * error status. Neither keeps state between calls.
 */
#include "support/pg_script.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "absl/strings/str_cat.h"
#include "base/process.h"
#include "base/status.h"

namespace jot::testing {
namespace {

// Strips every trailing newline and carriage return but keeps inner ones, so "a\nb\r\n" becomes
// "a\nb" and output of several lines stays intact.
std::string TrimTrailingNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

absl::StatusOr<std::string> MakeScratchDirectory(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/";
  pattern.append(prefix).append("-XXXXXX");
  // mkdtemp replaces the X's in place, so from here `pattern` holds the name of the directory
  // made.
  if (::mkdtemp(pattern.data()) == nullptr) return base::ErrnoError("mkdtemp", pattern, errno);
  std::error_code ec;
  std::string directory = std::filesystem::canonical(pattern, ec).string();
  // When links cannot be resolved, the unresolved path still names the same directory.
  return ec ? pattern : directory;
}

absl::StatusOr<std::string> RunPgScript(const std::string& script,
                                        const std::vector<std::string>& args) {
  base::ProcessOptions options;
  options.argv = {script};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.capture_stderr = true;
  JOT_ASSIGN_OR_RETURN(base::ProcessResult result, base::RunProcess(options));
  if (result.exit_code == 0) return TrimTrailingNewlines(std::move(result.stdout_data));
  std::string message = TrimTrailingNewlines(std::move(result.stderr_data));
  // A silent failure still needs a message: a script killed by signal 9 gives "pg-pool ended by
  // signal 9".
  if (message.empty()) {
    const std::string name = std::filesystem::path(script).filename().string();
    message = result.signal != 0 ? absl::StrCat(name, " ended by signal ", result.signal)
                                 : absl::StrCat(name, " exited with ", result.exit_code);
  }
  return base::Error(message);
}

}  // namespace jot::testing
