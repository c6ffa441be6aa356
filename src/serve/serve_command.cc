// Placeholder: filled in by the work that follows.
#include "serve/serve_command.h"

#include "base/status.h"

namespace jot::serve {

absl::StatusOr<int> RunServe(const std::vector<std::string>& args, int in_fd, base::Output& out,
                             base::Output& err) {
  (void)args;
  (void)in_fd;
  (void)out;
  (void)err;
  return base::Error("serve is not built yet");
}

}  // namespace jot::serve
