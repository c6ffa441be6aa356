// Todos: the stored record, the patch of optional fields through which todos
// are created and changed, and the operations that add, fetch, change,
// complete and reopen one todo. Todos never touch the journal entries.
#ifndef JOTLINE_JOURNAL_TODO_H_
#define JOTLINE_JOURNAL_TODO_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/project_naming.h"
#include "journal/records.h"
#include "journal/store.h"

namespace jot::journal {

// The fields that create or change a todo. Absent and present-but-empty
// differ: an absent field is kept (update) or defaulted (add), an empty one
// clears the field (or, for the title, is refused).
struct TodoPatch {
  std::optional<std::string> title{};
  std::optional<std::string> details{};
  std::optional<std::string> project{};
  std::optional<std::vector<std::string>> tags{};
};

// The validated values a todo is stored with.
struct NormalizedTodo {
  std::string title;
  std::string details;
  std::string project;
  std::vector<std::string> tags;
};

// Where a new todo's project comes from: the project text as given (empty:
// none), or inferred from the working directory, the text unused.
enum class TodoProject { kGiven, kInferred };

// Checks and converts, stopping at the first failure: the title is trimmed
// ("title is required" when nothing remains), the tags are normalised (their
// error unchanged), and a non-empty project is resolved against
// `working_directory` (the process's own when empty) without Git inference
// (working-directory and project errors unchanged), named as `naming` says
// (see ResolveProject; asked only when there is a project to resolve;
// without it, by path). With TodoProject::kInferred the project is inferred
// first, before any other check. When `naming` reads values as names
// (ProjectValues::kNames) the project is ProjectName's, no directory is
// looked at, and kInferred gives no project. The details pass through
// untouched.
absl::StatusOr<NormalizedTodo> NormalizeTodo(std::string_view title, std::string_view details,
                                             std::string_view project,
                                             const std::vector<std::string>& tags,
                                             std::string_view working_directory = {});
absl::StatusOr<NormalizedTodo> NormalizeTodo(std::string_view title, std::string_view details,
                                             std::string_view project,
                                             const std::vector<std::string>& tags,
                                             std::string_view working_directory,
                                             CommandNaming& naming,
                                             TodoProject source = TodoProject::kGiven);

// Creates an open todo; an empty `project` means no project. Validation
// runs before the ID is drawn and before the one INSERT; the project is
// named as the journal's naming says, or read as `values` says. Fails with
// the NormalizeTodo errors or the database's.
absl::StatusOr<Todo> AddTodo(Store& store, std::string_view title, std::string_view details,
                             std::string_view project, const std::vector<std::string>& tags,
                             std::string_view working_directory = {},
                             TodoProject source = TodoProject::kGiven,
                             ProjectValues values = ProjectValues::kPlaces);

// The error of a todo ID that names no todo: "todo not found: <id>".
absl::Status TodoNotFound(std::string_view id);

// The todo with exactly this ID (case-sensitive, not trimmed). Fails with
// "todo not found: <id>", a row read error, or the database's error.
absl::StatusOr<Todo> GetTodo(Store& store, std::string_view id);

// Changes the fields present in `patch` in one UPDATE and returns the todo as
// re-read. Every check runs before the database is touched, so an invalid
// patch reports its own error even for an unknown ID: "title is required",
// the tag and project errors, "no todo fields supplied"; then
// "todo not found: <id>" or the database's error.
// A relative project is resolved as in NormalizeTodo, by the journal's
// naming, or read as `values` says.
absl::StatusOr<Todo> UpdateTodo(Store& store, std::string_view id, const TodoPatch& patch,
                                std::string_view working_directory = {},
                                ProjectValues values = ProjectValues::kPlaces);

enum class TodoState { kOpen, kDone };

// Marks the todo done (keeping the first completion time when it already is)
// or open again, and returns it as re-read. Fails with
// "todo not found: <id>" or the database's error.
absl::StatusOr<Todo> CompleteTodo(Store& store, std::string_view id, TodoState state);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_TODO_H_
