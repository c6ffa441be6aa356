// Listing todos: the filter `todo list` fills, the checked read it becomes,
// and the one paged query that reads the matching todos newest first.
#ifndef JOTLINE_JOURNAL_TODO_QUERY_H_
#define JOTLINE_JOURNAL_TODO_QUERY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/records.h"
#include "journal/store.h"
#include "journal/todo.h"

namespace jot::journal {

struct TodoFilter {
  std::string project{};    // exact project path; empty: any. Already absolute.
  std::string tag{};        // one tag the todo carries; empty: any
  std::string search{};     // literal text in title or details; empty: none
  std::string status{};     // "open" (also when empty), "done" or "all"
  bool no_project = false;  // only todos without a project; wins over `project`
  int64_t limit = 0;        // page size; zero or less: kDefaultPageSize
  int64_t offset = 0;       // rows to skip; must not be negative
  bool untagged = false;    // only todos without tags
};

// Checks a filter and resolves it into the page read a backend runs. Fails
// with "status must be open, done, or all" for any other non-empty status
// (the comparison is case-sensitive), then "offset must be nonnegative".
absl::StatusOr<TodoQueryPlan> PlanTodoQuery(const TodoFilter& filter);

// One page of the todos matching `filter`, newest first by the created_at
// text and then by ID; an empty vector when nothing matches. Fails with the
// status error, then "offset must be nonnegative", then the database's
// error or a row read error.
absl::StatusOr<std::vector<Todo>> ListTodos(Store& store, const TodoFilter& filter);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_TODO_QUERY_H_
