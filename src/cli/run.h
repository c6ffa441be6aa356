// The program's entry: the command line in, an exit status out.
#ifndef JOTLINE_CLI_RUN_H_
#define JOTLINE_CLI_RUN_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "base/stream.h"

namespace jot::cli {

// A front end that serves many calls in one process rather than running one
// command (`jotline mcp`), wired in by the program. `run` gets the arguments
// after its name and the standard input's descriptor; it returns the exit
// status of the session, or the flag or start-up error for the JSON error
// line.
struct ServerCommand {
  std::string_view name;
  absl::StatusOr<int> (*run)(const std::vector<std::string>& args, int in_fd, base::Output& out,
                             base::Output& err);
};

// Runs one command line (without the program name). Returns 0 on success or
// help, 1 on any failure, after writing the JSON error line to `err`.
int Run(const std::vector<std::string>& args, base::InputStream& in, base::Output& out,
        base::Output& err, std::span<const ServerCommand> servers = {});

// The process entry: sets up the standard streams and calls Run.
int Main(int argc, char** argv, std::span<const ServerCommand> servers = {});

}  // namespace jot::cli

#endif  // JOTLINE_CLI_RUN_H_
