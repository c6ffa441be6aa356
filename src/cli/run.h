// The program's entry: the command line in, an exit status out.
#ifndef JOTLINE_CLI_RUN_H_
#define JOTLINE_CLI_RUN_H_

#include <string>
#include <vector>

#include "base/stream.h"

namespace jot::cli {

// Runs one command line (without the program name). Returns 0 on success or
// help, 1 on any failure, after writing the JSON error line to `err`.
int Run(const std::vector<std::string>& args, base::Input& in, base::Output& out,
        base::Output& err);

// The process entry: sets up the standard streams and calls Run.
int Main(int argc, char** argv);

}  // namespace jot::cli

#endif  // JOTLINE_CLI_RUN_H_
