// Error values. Every fallible call returns absl::Status or absl::StatusOr;
// the message is the exact user-facing text, so callers print message(),
// never ToString().
#ifndef JOTLINE_BASE_STATUS_H_
#define JOTLINE_BASE_STATUS_H_

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace jot::base {

// Debian's Abseil keeps its own absl::string_view, distinct from
// std::string_view: our code uses the std types and converts at the edge.
// The message of a status as a std::string_view.
std::string_view Message(const absl::Status& status);

// Returns an error whose message is "context: <cause's message>", keeping the
// cause's code so that callers can still tell, say, not-found apart.
// REQUIRES: !cause.ok().
absl::Status Wrap(std::string_view context, const absl::Status& cause);

// A failure with the given user-facing message (code: failed precondition).
absl::Status Error(std::string_view message);

// The system's reason for an errno value, as a lower-case phrase
// ("no such file or directory").
std::string ErrnoReason(int error_number);

// "<op> <path>: <reason>", the form of every file-system failure message.
absl::Status ErrnoError(std::string_view op, std::string_view path, int error_number);

}  // namespace jot::base

// Returns from the enclosing function when the expression yields an error.
#define JOT_RETURN_IF_ERROR(expr)              \
  do {                                         \
    ::absl::Status jot_status_ = (expr);       \
    if (!jot_status_.ok()) return jot_status_; \
  } while (false)

#define JOT_CONCAT_INNER_(a, b) a##b
#define JOT_CONCAT_(a, b) JOT_CONCAT_INNER_(a, b)
// Declares `lhs` from a StatusOr expression, or returns its error. `lhs` is
// a declaration, so it cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define JOT_ASSIGN_OR_RETURN(lhs, expr) \
  JOT_ASSIGN_OR_RETURN_IMPL_(JOT_CONCAT_(jot_statusor_, __LINE__), lhs, expr)
#define JOT_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return tmp.status();              \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)

#endif  // JOTLINE_BASE_STATUS_H_
