#include "journal/todo.h"

#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/status.h"
#include "base/text.h"
#include "journal/ids.h"
#include "journal/project.h"
#include "journal/tags.h"
#include "journal/timestamp.h"

namespace jot::journal {

absl::Status TodoNotFound(std::string_view id) {
  return base::Error("todo not found: " + std::string(id));
}

absl::StatusOr<NormalizedTodo> NormalizeTodo(std::string_view title, std::string_view details,
                                             std::string_view project,
                                             const std::vector<std::string>& tags,
                                             std::string_view working_directory) {
  // This overload has no store to ask for a naming, so it fixes the path form. The object needs a
  // name because the longer overload takes it by non-const reference.
  CommandNaming by_path(ProjectNaming::kPath);
  return NormalizeTodo(title, details, project, tags, working_directory, by_path);
}

absl::StatusOr<NormalizedTodo> NormalizeTodo(std::string_view title, std::string_view details,
                                             std::string_view project,
                                             const std::vector<std::string>& tags,
                                             std::string_view working_directory,
                                             CommandNaming& naming, TodoProject source) {
  NormalizedTodo todo;
  if (source == TodoProject::kInferred) {
    JOT_ASSIGN_OR_RETURN(todo.project, ResolveProject(naming, "", working_directory));
  }
  todo.title = std::string(base::TrimSpace(title));
  // Tested after trimming, so "  Buy milk \n" is kept as "Buy milk" while a title of blanks alone
  // counts as missing.
  if (todo.title.empty()) return base::Error("title is required");
  JOT_ASSIGN_OR_RETURN(todo.tags, NormalizeTags(tags));
  // An explicit project is only ever resolved, never inferred through Git:
  // inference is the caller's choice for an absent project.
  if (source == TodoProject::kGiven && !project.empty()) {
    // A name is never read against a directory, not even this process's.
    std::string directory(working_directory);
    // The current directory is looked up only when it will be used, so a failure to read it cannot
    // fail a call that brought its own directory or whose values are names.
    if (directory.empty() && naming.values() == ProjectValues::kPlaces) {
      JOT_ASSIGN_OR_RETURN(directory, base::CurrentDirectory());
    }
    JOT_ASSIGN_OR_RETURN(todo.project, ResolveProject(naming, project, directory));
  }
  todo.details = std::string(details);
  return todo;
}

absl::StatusOr<Todo> AddTodo(Store& store, std::string_view title, std::string_view details,
                             std::string_view project, const std::vector<std::string>& tags,
                             std::string_view working_directory, TodoProject source,
                             ProjectValues values) {
  CommandNaming naming(store, values);
  JOT_ASSIGN_OR_RETURN(NormalizedTodo normalized, NormalizeTodo(title, details, project, tags,
                                                                working_directory, naming, source));
  Todo todo;
  JOT_ASSIGN_OR_RETURN(todo.id, NewId());
  todo.created_at = TodoTimestamp(Now());
  todo.title = std::move(normalized.title);
  todo.details = std::move(normalized.details);
  todo.project = std::move(normalized.project);
  todo.tags = std::move(normalized.tags);
  JOT_RETURN_IF_ERROR(store.InsertTodo(todo, OnConflict::kFail).status());
  return todo;
}

absl::StatusOr<Todo> GetTodo(Store& store, std::string_view id) {
  Todo todo;
  // Two outcomes stay apart here: a failed read returns its own error through the macro, while a
  // read that worked without a match only sets `found` to false.
  JOT_ASSIGN_OR_RETURN(const bool found, store.FindTodo(id, &todo));
  if (!found) return TodoNotFound(id);
  return todo;
}

absl::StatusOr<Todo> UpdateTodo(Store& store, std::string_view id, const TodoPatch& patch,
                                std::string_view working_directory, ProjectValues values) {
  // Every check runs before the one UPDATE, so a patch either applies whole
  // or not at all.
  TodoChanges changes;
  if (patch.title.has_value()) {
    std::string title(base::TrimSpace(*patch.title));
    if (title.empty()) return base::Error("title is required");
    changes.title = std::move(title);
  }
  if (patch.details.has_value()) changes.details = *patch.details;
  if (patch.project.has_value() || patch.tags.has_value()) {
    // The placeholder title only gets past the title check; tags are checked
    // before the project is resolved, as for a new todo.
    CommandNaming naming(store, values);
    // The source argument is left at kGiven, so a patch without a project passes "" and nothing is
    // resolved or inferred.
    JOT_ASSIGN_OR_RETURN(
        NormalizedTodo normalized,
        NormalizeTodo("validation", "", patch.project.value_or(""),
                      patch.tags.value_or(std::vector<std::string>{}), working_directory, naming));
    // Each result is taken over only if its field was in the patch. Without these tests a patch of
    // tags alone would also write the empty project passed above and clear the stored one.
    if (patch.project.has_value()) changes.project = std::move(normalized.project);
    if (patch.tags.has_value()) changes.tags = TagListText(normalized.tags);
  }
  // Presence counts, not content: details of "" are a change that clears the field.
  if (!changes.title && !changes.details && !changes.project && !changes.tags) {
    return base::Error("no todo fields supplied");
  }
  JOT_ASSIGN_OR_RETURN(const bool found, store.UpdateTodo(id, changes));
  if (!found) return TodoNotFound(id);
  return GetTodo(store, id);
}

absl::StatusOr<Todo> CompleteTodo(Store& store, std::string_view id, TodoState state) {
  // A todo that is done already keeps its first completion time.
  std::optional<std::string> completed_at;
  if (state == TodoState::kDone) completed_at = TodoTimestamp(Now());
  JOT_ASSIGN_OR_RETURN(const bool found, store.SetTodoCompletion(id, completed_at));
  if (!found) return TodoNotFound(id);
  return GetTodo(store, id);
}

}  // namespace jot::journal
