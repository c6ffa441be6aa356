// The local backend's statements made straight from a filter, as List and
// the todo list would plan them: for what checks the statement text a
// filter gives. The store itself runs plans (journal/sqlite/statements.h).
#ifndef JOTLINE_JOURNAL_SQLITE_FILTER_STATEMENTS_H_
#define JOTLINE_JOURNAL_SQLITE_FILTER_STATEMENTS_H_

#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/entry_query.h"
#include "journal/records.h"
#include "journal/sqlite/statements.h"
#include "journal/todo_query.h"

namespace jot::journal {

// List's statement (`paging` kOffset, `after` absent) or ListAfter's
// (kKeyset), with their checks and failures.
absl::StatusOr<EntryQuery> BuildEntryQuery(const EntryFilter& filter, Paging paging,
                                           const std::optional<EntryCursor>& after);

// The WHERE text of a todo filter and the text values for its "?"
// placeholders, in order. Limit and offset are not part of it.
struct TodoWhereClause {
  std::string where;
  std::vector<std::string> args;
};
TodoWhereClause SqliteTodoWhere(const TodoQueryPlan& plan);

// The same from a filter; fails with the status check of PlanTodoQuery.
absl::StatusOr<TodoWhereClause> TodoWhere(const TodoFilter& filter);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_SQLITE_FILTER_STATEMENTS_H_
