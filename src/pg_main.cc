// jotline-pg: the jotline program with the PostgreSQL backend. jotline
// hands it every run that names a server journal; run directly, it behaves
// exactly as jotline does.
#include "cli/run.h"
#include "cli/server_handoff.h"
#include "journal/open.h"
#include "journal/pg/import_source.h"
#include "journal/pg/store.h"
#include "mcp/command.h"

int main(int argc, char** argv) {
  jot::cli::HandOffServeRuns(argc, argv);
  jot::journal::InstallServerBackend(&jot::journal::OpenPgStore);
  jot::journal::InstallServerImportSource(&jot::journal::OpenPgImportSource);
  static constexpr jot::cli::ServerCommand kServers[] = {{"mcp", &jot::mcp::RunMcp}};
  return jot::cli::Main(argc, argv, kServers);
}
