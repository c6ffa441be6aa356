#include "serve/caller.h"

#include "base/status.h"
#include "journal/token.h"

namespace jot::serve {

Caller UnauthenticatedCaller() { return Caller{"-", true, ""}; }

absl::StatusOr<std::optional<Caller>> FindCaller(commands::HeldStore& store,
                                                 std::string_view presented) {
  std::optional<journal::TokenRecord> record;
  // A check is a read (and at most a note of the last use), safe to run
  // once more on a new connection.
  JOT_RETURN_IF_ERROR(
      store
          .Run(true,
               [&](journal::Store& journal) -> absl::StatusOr<commands::CommandResult> {
                 JOT_ASSIGN_OR_RETURN(record, journal::CheckToken(journal, presented));
                 return commands::CommandResult{};
               })
          .status());
  if (!record) return std::optional<Caller>();
  return std::optional<Caller>(
      Caller{record->name, record->scope == journal::TokenScope::kWrite, record->project});
}

}  // namespace jot::serve
