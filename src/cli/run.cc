#include "cli/run.h"

namespace jot::cli {

int Run(const std::vector<std::string>&, base::Input&, base::Output&, base::Output&) {
  return 1;
}

int Main(int argc, char** argv) {
  base::FdInput in(0);
  base::FdOutput out(1), err(2);
  return Run(std::vector<std::string>(argv + 1, argv + argc), in, out, err);
}

}  // namespace jot::cli
