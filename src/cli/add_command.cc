/*
 * Fails every add call with a fixed error, leaving store and streams untouched.
 */
#include "cli/commands.h"

#include "base/status.h"

namespace jot::cli {

absl::Status RunAdd(CommandContext&) { return base::Error("command not built yet"); }

}  // namespace jot::cli
