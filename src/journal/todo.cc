#include "journal/todo.h"

#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/status.h"
#include "base/text.h"
#include "journal/project.h"
#include "journal/tags.h"
#include "journal/timestamp.h"

namespace jot::journal {
namespace {

absl::Status NotFound(std::string_view id) {
  return base::Error("todo not found: " + std::string(id));
}

// Runs a one-row UPDATE and turns "no row had this ID" into its message.
absl::Status RunChange(Store& store, const std::string& sql, const std::vector<Param>& params,
                       std::string_view id) {
  JOT_ASSIGN_OR_RETURN(Statement statement, store.db().Prepare(sql));
  JOT_RETURN_IF_ERROR(statement.BindAll(params));
  JOT_RETURN_IF_ERROR(statement.Run());
  if (store.db().Changes() == 0) return NotFound(id);
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<NormalizedTodo> NormalizeTodo(std::string_view title, std::string_view details,
                                             std::string_view project,
                                             const std::vector<std::string>& tags) {
  NormalizedTodo todo;
  todo.title = std::string(base::TrimSpace(title));
  if (todo.title.empty()) return base::Error("title is required");
  JOT_ASSIGN_OR_RETURN(todo.tags, NormalizeTags(tags));
  // An explicit project is only ever resolved, never inferred through Git:
  // inference is the caller's choice for an absent project.
  if (!project.empty()) {
    JOT_ASSIGN_OR_RETURN(const std::string working_directory, base::CurrentDirectory());
    JOT_ASSIGN_OR_RETURN(todo.project, ProjectPath(project, working_directory));
  }
  todo.details = std::string(details);
  return todo;
}

absl::StatusOr<Todo> AddTodo(Store& store, std::string_view title, std::string_view details,
                             std::string_view project, const std::vector<std::string>& tags) {
  JOT_ASSIGN_OR_RETURN(NormalizedTodo normalized, NormalizeTodo(title, details, project, tags));
  Todo todo;
  JOT_ASSIGN_OR_RETURN(todo.id, NewId());
  todo.created_at = TodoTimestamp(Now());
  const std::string tags_text = TagListText(normalized.tags);
  JOT_ASSIGN_OR_RETURN(
      Statement insert,
      store.db().Prepare(
          "INSERT INTO todos (id,title,details,project,tags,created_at,completed_at) "
          "VALUES (?,?,?,?,?,?,NULL)"));
  JOT_RETURN_IF_ERROR(insert.BindAll({todo.id, normalized.title, normalized.details,
                                      normalized.project, tags_text, todo.created_at}));
  JOT_RETURN_IF_ERROR(insert.Run());
  todo.title = std::move(normalized.title);
  todo.details = std::move(normalized.details);
  todo.project = std::move(normalized.project);
  todo.tags = std::move(normalized.tags);
  return todo;
}

absl::StatusOr<Todo> GetTodo(Store& store, std::string_view id) {
  JOT_ASSIGN_OR_RETURN(Statement query, store.db().Prepare(std::string("SELECT ") + kTodoColumns +
                                                           " FROM todos WHERE id=?"));
  JOT_RETURN_IF_ERROR(query.BindAll({id}));
  if (absl::Status found = query.StepOne(); !found.ok()) {
    if (IsNoRows(found)) return NotFound(id);
    return found;
  }
  return ScanTodo(query);
}

absl::StatusOr<Todo> ScanTodo(const Statement& row) {
  static constexpr const char* kNames[] = {"id",   "title",      "details",     "project",
                                           "tags", "created_at", "completed_at"};
  // The schema forbids NULL everywhere but completed_at; a NULL elsewhere
  // means the file was changed by something else, and reading it as empty
  // text would hide that.
  for (int column = 0; column < 6; ++column) {
    if (row.ColumnIsNull(column)) {
      return base::Error(std::string("cannot read todo: column ") + kNames[column] + " is null");
    }
  }
  Todo todo;
  todo.id = row.ColumnText(0);
  todo.title = row.ColumnText(1);
  todo.details = row.ColumnText(2);
  todo.project = row.ColumnText(3);
  const std::string tags_text = row.ColumnText(4);
  todo.created_at = row.ColumnText(5);
  if (!row.ColumnIsNull(6)) todo.completed_at = row.ColumnText(6);
  JOT_ASSIGN_OR_RETURN(todo.tags, ParseTagListText(tags_text));
  return todo;
}

absl::StatusOr<Todo> UpdateTodo(Store& store, std::string_view id, const TodoPatch& patch) {
  // Every check runs before the one UPDATE, so a patch either applies whole
  // or not at all.
  std::vector<std::string> clauses;
  std::vector<std::string> values;
  if (patch.title.has_value()) {
    std::string title(base::TrimSpace(*patch.title));
    if (title.empty()) return base::Error("title is required");
    clauses.push_back("title=?");
    values.push_back(std::move(title));
  }
  if (patch.details.has_value()) {
    clauses.push_back("details=?");
    values.push_back(*patch.details);
  }
  if (patch.project.has_value() || patch.tags.has_value()) {
    // The placeholder title only gets past the title check; tags are checked
    // before the project is resolved, as for a new todo.
    JOT_ASSIGN_OR_RETURN(NormalizedTodo normalized,
                         NormalizeTodo("validation", "", patch.project.value_or(""),
                                       patch.tags.value_or(std::vector<std::string>{})));
    if (patch.project.has_value()) {
      clauses.push_back("project=?");
      values.push_back(std::move(normalized.project));
    }
    if (patch.tags.has_value()) {
      clauses.push_back("tags=?");
      values.push_back(TagListText(normalized.tags));
    }
  }
  if (clauses.empty()) return base::Error("no todo fields supplied");

  std::string sql = "UPDATE todos SET ";
  for (size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) sql += ",";
    sql += clauses[i];
  }
  sql += " WHERE id=?";
  std::vector<Param> params(values.begin(), values.end());
  params.emplace_back(id);
  JOT_RETURN_IF_ERROR(RunChange(store, sql, params, id));
  return GetTodo(store, id);
}

absl::StatusOr<Todo> CompleteTodo(Store& store, std::string_view id, TodoState state) {
  std::vector<Param> params;
  std::string sql = "UPDATE todos SET completed_at=";
  std::string now;
  if (state == TodoState::kDone) {
    // COALESCE keeps the first completion time of a todo that is already done.
    now = TodoTimestamp(Now());
    sql += "COALESCE(completed_at,?)";
    params.emplace_back(now);
  } else {
    sql += "NULL";
  }
  sql += " WHERE id=?";
  params.emplace_back(id);
  JOT_RETURN_IF_ERROR(RunChange(store, sql, params, id));
  return GetTodo(store, id);
}

}  // namespace jot::journal
