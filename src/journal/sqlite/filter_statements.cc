#include "journal/sqlite/filter_statements.h"

#include "base/status.h"

namespace jot::journal {

absl::StatusOr<EntryQuery> BuildEntryQuery(const EntryFilter& filter, Paging paging,
                                           const std::optional<EntryCursor>& after) {
  JOT_ASSIGN_OR_RETURN(const EntryQueryPlan plan, PlanEntryQuery(filter, paging, after));
  return SqliteEntryQuery(plan);
}

absl::StatusOr<TodoWhereClause> TodoWhere(const TodoFilter& filter) {
  // Only the status check applies here; limit and offset are not part of
  // the clause.
  TodoFilter checked = filter;
  checked.offset = 0;
  JOT_ASSIGN_OR_RETURN(const TodoQueryPlan plan, PlanTodoQuery(checked));
  return SqliteTodoWhere(plan);
}

}  // namespace jot::journal
