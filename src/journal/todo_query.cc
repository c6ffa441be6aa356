#include "journal/todo_query.h"

#include <string>
#include <vector>

#include "base/status.h"
#include "journal/sqlite.h"
#include "journal/tags.h"

namespace jot::journal {

absl::StatusOr<TodoWhereClause> TodoWhere(const TodoFilter& filter) {
  std::vector<std::string> clauses = {"1=1"};
  TodoWhereClause result;
  if (filter.status.empty() || filter.status == "open") {
    clauses.push_back("completed_at IS NULL");
  } else if (filter.status == "done") {
    clauses.push_back("completed_at IS NOT NULL");
  } else if (filter.status != "all") {
    return base::Error("status must be open, done, or all");
  }
  if (filter.no_project) {
    clauses.push_back("project='' ");
  } else if (!filter.project.empty()) {
    clauses.push_back("project=?");
    result.args.push_back(filter.project);
  }
  if (filter.untagged) clauses.push_back("json_array_length(tags)=0");
  if (!filter.tag.empty()) {
    // Compared in the form tags are stored in; a tag of only spaces becomes
    // empty and so matches nothing.
    clauses.push_back("EXISTS (SELECT 1 FROM json_each(todos.tags) WHERE value=?)");
    result.args.push_back(TagFilterValue(filter.tag));
  }
  if (!filter.search.empty()) {
    clauses.push_back("(instr(lower(title),lower(?))>0 OR instr(lower(details),lower(?))>0)");
    result.args.push_back(filter.search);
    result.args.push_back(filter.search);
  }
  for (size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) result.where += " AND ";
    result.where += clauses[i];
  }
  return result;
}

absl::StatusOr<std::vector<Todo>> ListTodos(Store& store, const TodoFilter& filter) {
  JOT_ASSIGN_OR_RETURN(const TodoWhereClause where, TodoWhere(filter));
  const int64_t limit = filter.limit <= 0 ? 100 : filter.limit;
  if (filter.offset < 0) return base::Error("offset must be nonnegative");

  std::vector<Param> params(where.args.begin(), where.args.end());
  params.emplace_back(limit);
  params.emplace_back(filter.offset);
  JOT_ASSIGN_OR_RETURN(
      Statement query,
      store.db().Prepare(std::string("SELECT ") + kTodoColumns + " FROM todos WHERE " +
                         where.where + " ORDER BY created_at DESC,id DESC LIMIT ? OFFSET ?"));
  JOT_RETURN_IF_ERROR(query.BindAll(params));
  // One query for the whole page; the statement goes out of scope, and so
  // releases its read, on every return.
  std::vector<Todo> todos;
  while (true) {
    JOT_ASSIGN_OR_RETURN(const bool has_row, query.Step());
    if (!has_row) break;
    JOT_ASSIGN_OR_RETURN(Todo todo, ScanTodo(query));
    todos.push_back(std::move(todo));
  }
  return todos;
}

}  // namespace jot::journal
