// The jotline program: everything happens in cli::Run, unless the run names
// a server journal and jotline-pg takes it over.
#include "cli/run.h"
#include "cli/server_handoff.h"

int main(int argc, char** argv) {
  jot::cli::HandOffServerRuns(argc, argv);
  return jot::cli::Main(argc, argv);
}
