// The `mcp` command: serves the journal's tools over the Model Context
// Protocol on standard input and output until the input ends.
#ifndef JOTLINE_MCP_COMMAND_H_
#define JOTLINE_MCP_COMMAND_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "base/stream.h"

namespace jot::mcp {

// `args` are the arguments after "mcp": --db, --project-root and
// --max-result-bytes. Returns
// the exit status of the served session (0 at the end of input or on
// SIGTERM), or the flag or start-up error for the JSON error line.
absl::StatusOr<int> RunMcp(const std::vector<std::string>& args, int in_fd, base::Output& out,
                           base::Output& err);

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_COMMAND_H_
