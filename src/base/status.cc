/*
 * Builds status values and their message text. ErrnoError takes its wording from ErrnoReason and
 * picks the status code from the same errno value.
 */
#include "base/status.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "absl/strings/str_format.h"

namespace jot::base {

absl::Status Wrap(std::string_view context, const absl::Status& cause) {
  const absl::string_view cause_message = cause.message();
  return absl::Status(cause.code(), absl::StrFormat("%s: %s", context, std::string(cause_message)));
}

absl::Status Error(std::string_view message) {
  return absl::FailedPreconditionError(std::string(message));
}

std::string ErrnoReason(int error_number) {
  std::string reason = std::strerror(error_number);
  // Lowers just the first letter, so that the phrase reads on after a colon: "Permission denied"
  // becomes "permission denied".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return reason;
}

absl::Status ErrnoError(std::string_view op, std::string_view path, int error_number) {
  const std::string message = absl::StrFormat("%s %s: %s", op, path, ErrnoReason(error_number));
  switch (error_number) {
    case ENOENT:
      return absl::NotFoundError(message);
    case EACCES:
    case EPERM:
      return absl::PermissionDeniedError(message);
    default:
      return absl::FailedPreconditionError(std::string(message));
  }
}

std::string_view Message(const absl::Status& status) {
  // The view borrows the text held by the status, so it must not be used after the status is gone.
  const absl::string_view m = status.message();
  return std::string_view(m.data(), m.size());
}

}  // namespace jot::base
