// jotline-serve: jotline-pg with HTTP and TLS, for `jotline serve` and
// `jotline token`; jotline hands every such run to it. Run directly, it
// behaves exactly as jotline does.
#include "cli/run.h"
#include "journal/open.h"
#include "journal/pg/import_source.h"
#include "journal/pg/store.h"
#include "mcp/command.h"

int main(int argc, char** argv) {
  jot::journal::InstallServerBackend(&jot::journal::OpenPgStore);
  jot::journal::InstallServerImportSource(&jot::journal::OpenPgImportSource);
  static constexpr jot::cli::ServerCommand kServers[] = {{"mcp", &jot::mcp::RunMcp}};
  return jot::cli::Main(argc, argv, kServers);
}
