// jotline-serve: jotline-pg with HTTP, TLS and token crypto, for
// `jotline serve` and `jotline token`; jotline hands every such run to it.
// Run directly, it behaves exactly as jotline does.
#include "cli/run.h"
#include "journal/open.h"
#include "journal/pg/import_source.h"
#include "journal/pg/store.h"
#include "journal/token.h"
#include "journal/token_crypto.h"
#include "mcp/command.h"
#include "serve/serve_command.h"

int main(int argc, char** argv) {
  jot::journal::InstallServerBackend(&jot::journal::OpenPgStore);
  jot::journal::InstallServerImportSource(&jot::journal::OpenPgImportSource);
  jot::journal::InstallTokenCrypto(jot::journal::OpenSslTokenCrypto());
  static constexpr jot::cli::ServerCommand kServers[] = {{"mcp", &jot::mcp::RunMcp},
                                                         {"serve", &jot::serve::RunServe}};
  return jot::cli::Main(argc, argv, kServers);
}
