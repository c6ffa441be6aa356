// The jotline program: everything happens in cli::Run.
#include "cli/run.h"

int main(int argc, char** argv) { return jot::cli::Main(argc, argv); }
