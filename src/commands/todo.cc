// The todo command family: jotline todo add|list|show|update|done|reopen.
#include "journal/todo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/fs.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "base/status.h"
#include "commands/commands.h"
#include "commands/project_values.h"
#include "commands/render.h"
#include "commands/text_render.h"
#include "commands/todo_args.h"
#include "journal/project.h"
#include "journal/store.h"
#include "journal/timezone.h"
#include "journal/todo_query.h"

namespace jot::commands {
namespace {

// Sets only the JSON member; the rest of the result keeps its defaults.
CommandResult JsonResult(std::string json) {
  CommandResult result;
  result.json = std::move(json);
  return result;
}

// The patch of add and update from the flags; JSON input takes the other
// path. Both give the same meaning to absent and empty fields.
journal::TodoPatch PatchFromFlags(bool add, const CommandArgs& args) {
  const TodoFlags& flags = args.todo;
  journal::TodoPatch patch;
  // For add the title is always set, because ValidateTodoCommand may have copied it from a
  // positional argument, which does not count as a given --title. For update, a title that was not
  // given stays absent.
  if (add || args.Given("title")) patch.title = flags.title;
  if (args.Given("details")) patch.details = flags.details;
  if (args.Given("project")) patch.project = flags.project;
  // An empty project means none, which differs from an absent one. Validation has already refused
  // --no-project together with --project, so this replaces no given value.
  if (flags.no_project) patch.project = "";
  // With --clear-tags the list is empty but present, which asks for no tags; with neither flag it
  // stays absent.
  if (!flags.tags.empty() || flags.clear_tags) patch.tags = flags.tags;
  return patch;
}

// Standard input is read only when --json is in use. A decoding error returns from here, before
// add or update reaches the store.
absl::StatusOr<journal::TodoPatch> Patch(CoreContext& context, const CommandArgs& args, bool add) {
  journal::TodoPatch patch;
  if (!args.todo.json.empty()) {
    JOT_RETURN_IF_ERROR(DecodeTodo(context.in, &patch));
  } else {
    patch = PatchFromFlags(add, args);
  }
  return patch;
}

}  // namespace

// Has to run before the command cores: they read positional[0] without checking that it exists,
// and add finds its positional title only after it is copied into the flags here. The checks run
// in order and the first failure is the one reported.
absl::Status ValidateTodoCommand(const CommandRow& row, CommandArgs& args) {
  const TodoCommand sub = row.todo;
  TodoFlags& flags = args.todo;
  if (flags.untagged && !flags.tag.empty()) {
    return base::Error("--tag and --untagged are mutually exclusive");
  }
  if (flags.no_project && args.Given("project")) {
    return base::Error("--project and --no-project are mutually exclusive");
  }
  if (flags.clear_tags && !flags.tags.empty()) {
    return base::Error("--clear-tags and --tag are mutually exclusive");
  }
  if (!flags.json.empty()) {
    if (flags.json != "-") return base::Error("use --json -");
    // These are the flags that would fill the same patch as the JSON object. --db is not among
    // them, so it can be combined with --json. The error names the first match in this order.
    for (std::string_view flag :
         {"title", "details", "project", "no-project", "tag", "clear-tags"}) {
      if (args.Given(flag))
        return base::Error("--json cannot be mixed with --" + std::string(flag));
    }
  }
  const std::vector<std::string>& positional = args.positional;
  switch (sub) {
    case TodoCommand::kList:
      if (!positional.empty()) return base::Error("unexpected arguments");
      break;
    case TodoCommand::kAdd:
      if (positional.size() > 1) return base::Error("add accepts one title");
      if (positional.size() == 1) {
        // The title may come from --title, the JSON object or one positional argument, so a
        // positional title excludes the other two.
        if (args.Given("title") || !flags.json.empty()) {
          return base::Error("title supplied twice");
        }
        flags.title = positional[0];
      }
      break;
    case TodoCommand::kShow:
    case TodoCommand::kUpdate:
    case TodoCommand::kDone:
    case TodoCommand::kReopen:
      if (positional.size() != 1) {
        return base::Error(std::string(row.name) + " requires one todo ID");
      }
      break;
  }
  if (flags.limit < 1 || flags.offset < 0) return base::Error("invalid pagination");
  return absl::OkStatus();
}

absl::StatusOr<CommandResult> TodoListCore(CoreContext& context, const CommandArgs& args) {
  const TodoFlags& flags = args.todo;
  journal::TodoFilter filter;
  // Lexical: the filter names a stored path, which need not exist any more.
  journal::CommandNaming naming(context.store, ProjectValuesOf(context));
  JOT_ASSIGN_OR_RETURN(filter.project,
                       journal::FilterProject(naming, flags.project, context.working_directory,
                                              journal::FilterPaths::kLexical));
  filter.tag = flags.tag;
  filter.search = flags.search;
  filter.status = flags.status;
  filter.no_project = flags.no_project;
  filter.limit = flags.limit;
  filter.offset = flags.offset;
  filter.untagged = flags.untagged;
  JOT_ASSIGN_OR_RETURN(const std::vector<journal::Todo> todos,
                       journal::ListTodos(context.store, filter));
  // The text listing shows no times, so unlike show it needs no zone.
  if (flags.text) {
    return TextResult(TodoListText(todos, ColourIf(context.colour)));
  }
  return JsonResult(TodoArrayJson(todos));
}

absl::StatusOr<CommandResult> TodoShowCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(const journal::Todo todo,
                       journal::GetTodo(context.store, args.positional[0]));
  if (args.todo.text) {
    JOT_ASSIGN_OR_RETURN(const journal::Zone zone, journal::Location(args.todo.timezone));
    return TextResult(TodoText(todo, zone, ColourIf(context.colour)));
  }
  return JsonResult(TodoJson(todo));
}

absl::StatusOr<CommandResult> TodoAddCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(const journal::TodoPatch patch, Patch(context, args, /*add=*/true));
  // Reached only with JSON input whose title is missing or null, since the flag path always sets
  // one for add.
  if (!patch.title.has_value()) return base::Error("title is required");
  // A given project is resolved with the todo; empty means none.
  const journal::TodoProject source =
      patch.project.has_value() ? journal::TodoProject::kGiven : journal::TodoProject::kInferred;
  // Filling in defaults makes an absent project and an empty one look alike, so source carries the
  // difference: {"project":""} passes "" with kGiven, while {} passes "" with kInferred.
  JOT_ASSIGN_OR_RETURN(
      const journal::Todo todo,
      journal::AddTodo(context.store, *patch.title, patch.details.value_or(""),
                       patch.project.value_or(""), patch.tags.value_or(std::vector<std::string>{}),
                       context.working_directory, source, ProjectValuesOf(context)));
  return JsonResult(StatusJson(todo.id, "created"));
}

absl::StatusOr<CommandResult> TodoUpdateCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(const journal::TodoPatch patch, Patch(context, args, /*add=*/false));
  // The patch goes on whole, so absent fields remain distinct from empty ones; unlike add, no
  // title is demanded.
  JOT_ASSIGN_OR_RETURN(const journal::Todo todo,
                       journal::UpdateTodo(context.store, args.positional[0], patch,
                                           context.working_directory, ProjectValuesOf(context)));
  return JsonResult(StatusJson(todo.id, "updated"));
}

absl::StatusOr<CommandResult> TodoDoneCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(
      const journal::Todo todo,
      journal::CompleteTodo(context.store, args.positional[0], journal::TodoState::kDone));
  return JsonResult(StatusJson(todo.id, "done"));
}

absl::StatusOr<CommandResult> TodoReopenCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(
      const journal::Todo todo,
      journal::CompleteTodo(context.store, args.positional[0], journal::TodoState::kOpen));
  // Reports the resulting state, in the word that --status takes, rather than the name of the
  // command.
  return JsonResult(StatusJson(todo.id, "open"));
}

}  // namespace jot::commands
