// The jotline program: a run that names a server journal goes to
// jotline-pg; every other run is the command line's, with `jotline mcp` as
// the one front end that serves many calls.
#include "cli/run.h"
#include "cli/server_handoff.h"
#include "mcp/command.h"

int main(int argc, char** argv) {
  jot::cli::HandOffServerRuns(argc, argv);
  static constexpr jot::cli::ServerCommand kServers[] = {{"mcp", &jot::mcp::RunMcp}};
  return jot::cli::Main(argc, argv, kServers);
}
