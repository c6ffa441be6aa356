// The `serve` command: the journal over HTTP and HTTPS, MCP at /mcp for
// agents and the report page at / for people, each request made with an
// access token (journal/token.h).
#ifndef JOTLINE_SERVE_SERVE_COMMAND_H_
#define JOTLINE_SERVE_SERVE_COMMAND_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "base/stream.h"

namespace jot::serve {

// `args` are the arguments after "serve". Returns the exit status of the
// server (0 after SIGTERM), or the flag or start-up error for the JSON
// error line.
absl::StatusOr<int> RunServe(const std::vector<std::string>& args, int in_fd, base::Output& out,
                             base::Output& err);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_SERVE_COMMAND_H_
