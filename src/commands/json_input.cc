#include "commands/json_input.h"

#include "base/status.h"

namespace jot::commands {

absl::StatusOr<std::string> ReadJsonInput(base::Input& in) {
  JOT_ASSIGN_OR_RETURN(std::string text, in.ReadAtMost(kMaxJsonInput + 1));
  if (text.size() > kMaxJsonInput) return base::Error("JSON input exceeds 1 MiB");
  return text;
}

}  // namespace jot::commands
