// Child processes run without a shell: the program, its arguments and the
// environment are passed as they are, standard input is fed from a string and
// the output is captured. The child is always waited for.
#ifndef JOTLINE_BASE_PROCESS_H_
#define JOTLINE_BASE_PROCESS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace jot::base {

struct ProcessOptions {
  // argv[0] is the program: an absolute path (no PATH search happens here).
  std::vector<std::string> argv;
  // "NAME=value" entries; nullopt inherits this process's environment.
  std::optional<std::vector<std::string>> env;
  // Working directory of the child; empty inherits ours.
  std::string cwd;
  // Fed to the child's standard input, which is then closed.
  std::string stdin_data;
  // When false, the child's standard error goes to /dev/null.
  bool capture_stderr = false;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when the child ended by a signal
  int signal = 0;      // the signal that ended it, else 0
  std::string stdout_data;
  std::string stderr_data;
};

// Starts the child, feeds its input, collects its output until it exits.
// Fails only when the child cannot be started ("run <program>: <reason>" when
// the program is missing or not executable, "chdir <cwd>: <reason>" when the
// working directory is unusable) or a pipe fails; a non-zero exit is a
// result, not an error. The child starts with SIGPIPE at its default action
// and no signals blocked, whatever this process does with them. A child that
// stops reading its input early is not an error either: the rest is dropped,
// and the write that finds out runs with SIGPIPE blocked for this thread, so
// this process survives without relying on SIGPIPE being ignored.
absl::StatusOr<ProcessResult> RunProcess(const ProcessOptions& options);

// Looks `name` up in the directories of a PATH value, like a shell would but
// skipping empty and relative entries: a program found only through them is
// not found. Returns the absolute path of the first executable regular file,
// or nullopt. `name` must be a bare file name: one with a "/" is never found.
std::optional<std::string> FindInPath(std::string_view name, std::string_view path_value);

}  // namespace jot::base

#endif  // JOTLINE_BASE_PROCESS_H_
