// jotline-pg: the jotline program with the PostgreSQL backend. jotline
// hands it every run that names a server journal; run directly, it behaves
// exactly as jotline does.
#include "cli/run.h"
#include "journal/pg_store.h"
#include "journal/store.h"

int main(int argc, char** argv) {
  jot::journal::InstallServerBackend(&jot::journal::OpenPgStore);
  return jot::cli::Main(argc, argv);
}
