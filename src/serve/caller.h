// Who a request acts for: the live token it presented, or under --no-auth
// an unbound write caller named "-". Tokens are checked through the
// worker's held journal, so a lost server connection is reconnected, and a
// revoked token is refused by the next request.
#ifndef JOTLINE_SERVE_CALLER_H_
#define JOTLINE_SERVE_CALLER_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "commands/held_store.h"

namespace jot::serve {

struct Caller {
  std::string name;  // the token's name, for the access line and messages
  bool may_write = false;
  std::string project;  // bound project; empty: every project
};

// The caller of --no-auth.
Caller UnauthenticatedCaller();

// The caller whose token text is `presented`, or nullopt when it is not a
// live token. Fails only when the journal cannot be read.
absl::StatusOr<std::optional<Caller>> FindCaller(commands::HeldStore& store,
                                                 std::string_view presented);

}  // namespace jot::serve

#endif  // JOTLINE_SERVE_CALLER_H_
