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

// `args` are the arguments after "serve". The flags are checked first
// ("--tls-cert and --tls-key go together", the --listen form, "--no-auth
// needs a loopback --listen address", --backup-dir an existing directory,
// --allowed-origin as scheme://host[:port]); then the journal is opened
// once, so that one that cannot be opened fails the start with its
// message; then the server runs with one endpoint (endpoint.h) per worker
// and a body limit of kMaxBodyBytes. Defaults: --listen 127.0.0.1:8787,
// --workers the hardware threads, from 2 to 8, --max-connections 512,
// --max-result-bytes as `jotline mcp`'s. Returns the exit status of the
// server (0 after SIGTERM), or the flag or start-up error for the JSON
// error line.
absl::StatusOr<int> RunServe(const std::vector<std::string>& args, int in_fd, base::Output& out,
                             base::Output& err);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_SERVE_COMMAND_H_
