#include "base/status.h"
#include "cli/commands.h"

namespace jot::cli {

absl::Status RunTodo(const std::vector<std::string>&, base::Input&, base::Output&, base::Output&) {
  return base::Error("command not built yet");
}

}  // namespace jot::cli
