/*
 * Reads one byte past the limit, so 1048577 bytes read means too long while 1048576 still pass;
 * the text is returned unparsed.
 */
#include "commands/json_input.h"

#include "base/status.h"

namespace jot::commands {

absl::StatusOr<std::string> ReadJsonInput(base::InputStream& in) {
  JOT_ASSIGN_OR_RETURN(std::string text, in.ReadAtMost(kMaxJsonInput + 1));
  JOT_RETURN_IF_ERROR(CheckJsonInputSize(text.size()));
  return text;
}

absl::Status CheckJsonInputSize(size_t bytes) {
  if (bytes > kMaxJsonInput) return base::Error("JSON input exceeds 1 MiB");
  return absl::OkStatus();
}

}  // namespace jot::commands
