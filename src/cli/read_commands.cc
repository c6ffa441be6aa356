#include "cli/commands.h"

#include "base/status.h"

namespace jot::cli {

absl::Status RunList(CommandContext&) { return base::Error("command not built yet"); }

absl::Status RunShow(CommandContext&) { return base::Error("command not built yet"); }

absl::Status RunExport(CommandContext&) { return base::Error("command not built yet"); }

}  // namespace jot::cli
