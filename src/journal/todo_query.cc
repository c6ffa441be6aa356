#include "journal/todo_query.h"

#include <string>
#include <vector>

#include "base/status.h"
#include "journal/tags.h"

namespace jot::journal {

absl::StatusOr<TodoQueryPlan> PlanTodoQuery(const TodoFilter& filter) {
  TodoQueryPlan plan;
  if (filter.status.empty() || filter.status == "open") {
    plan.status = TodoStatus::kOpen;
  } else if (filter.status == "done") {
    plan.status = TodoStatus::kDone;
  } else if (filter.status == "all") {
    plan.status = TodoStatus::kAll;
  } else {
    return base::Error("status must be open, done, or all");
  }
  plan.no_project = filter.no_project;
  if (!filter.no_project) plan.project = filter.project;
  plan.untagged = filter.untagged;
  // Compared in the form tags are stored in; a tag of only spaces becomes
  // empty and so matches nothing.
  if (!filter.tag.empty()) plan.tag = TagFilterValue(filter.tag);
  plan.search = filter.search;
  // There is no upper bound: -5 becomes the default page size, while 1000 stays 1000.
  plan.limit = filter.limit <= 0 ? kDefaultPageSize : filter.limit;
  if (filter.offset < 0) return base::Error("offset must be nonnegative");
  plan.offset = filter.offset;
  return plan;
}

absl::StatusOr<std::vector<Todo>> ListTodos(Store& store, const TodoFilter& filter) {
  JOT_ASSIGN_OR_RETURN(const TodoQueryPlan plan, PlanTodoQuery(filter));
  std::vector<Todo> todos;
  JOT_RETURN_IF_ERROR(store.ReadTodos(plan, &todos));
  return todos;
}

}  // namespace jot::journal
