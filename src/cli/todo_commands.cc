// The todo command family: jotline todo add|list|show|update|done|reopen.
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
#include "cli/commands.h"
#include "cli/todo_args.h"
#include "cli/usage.h"
#include "journal/project.h"
#include "journal/store.h"
#include "journal/todo.h"
#include "journal/todo_query.h"

namespace jot::cli {
namespace {

using Sub = TodoCommand;

struct SubSpec {
  std::string_view name;
  Sub sub;
};

constexpr SubSpec kSubs[] = {
    {"add", Sub::kAdd},       {"list", Sub::kList}, {"show", Sub::kShow},
    {"update", Sub::kUpdate}, {"done", Sub::kDone}, {"reopen", Sub::kReopen},
};

// The checks that need no resources, in their fixed order. For add, a
// positional title is moved into flags.title.
absl::Status Validate(Sub sub, std::string_view name, const base::FlagSet& set, TodoFlags& flags) {
  // This tests the value, so --untagged with an empty --tag passes. The project check below asks
  // whether the flag was given, so even an empty --project conflicts with --no-project.
  if (flags.untagged && !flags.tag.empty()) {
    return base::Error("--tag and --untagged are mutually exclusive");
  }
  if (flags.no_project && set.Given("project")) {
    return base::Error("--project and --no-project are mutually exclusive");
  }
  // flags.tags is the list that add and update store; flags.tag above is the single tag that list
  // filters by.
  if (flags.clear_tags && !flags.tags.empty()) {
    return base::Error("--clear-tags and --tag are mutually exclusive");
  }
  if (!flags.json.empty()) {
    if (flags.json != "-") return base::Error("use --json -");
    // With JSON input PatchFromFlags is never called, so without this check these flags would be
    // dropped silently.
    for (std::string_view flag :
         {"title", "details", "project", "no-project", "tag", "clear-tags"}) {
      if (set.Given(flag)) return base::Error("--json cannot be mixed with --" + std::string(flag));
    }
  }
  const std::vector<std::string>& positional = set.positional();
  switch (sub) {
    case Sub::kList:
      if (!positional.empty()) return base::Error("unexpected arguments");
      break;
    case Sub::kAdd:
      if (positional.size() > 1) return base::Error("add accepts one title");
      if (positional.size() == 1) {
        // The title may come from one place only: the positional, --title or the JSON object.
        if (set.Given("title") || !flags.json.empty()) {
          return base::Error("title supplied twice");
        }
        flags.title = positional[0];
      }
      break;
    case Sub::kShow:
    case Sub::kUpdate:
    case Sub::kDone:
    case Sub::kReopen:
      if (positional.size() != 1) {
        return base::Error(std::string(name) + " requires one todo ID");
      }
      break;
  }
  if (flags.limit < 1 || flags.offset < 0) return base::Error("invalid pagination");
  return absl::OkStatus();
}

std::string TodoJson(const journal::Todo& todo) {
  std::string text;
  base::JsonObjectWriter writer(&text);
  writer.String("id", todo.id);
  writer.String("title", todo.title);
  writer.String("details", todo.details);
  writer.String("project", todo.project);
  writer.StringArray("tags", todo.tags);
  writer.String("created_at", todo.created_at);
  writer.OptionalString("completed_at", todo.completed_at);
  writer.Finish();
  return text;
}

absl::Status WriteStatus(base::Output& out, const std::string& id, std::string status) {
  return WriteJsonLine(out, base::JsonStringMap({{"id", id}, {"status", std::move(status)}}));
}

// The patch of add and update from the flags; JSON input takes the other
// path. Both give the same meaning to absent and empty fields.
journal::TodoPatch PatchFromFlags(Sub sub, const base::FlagSet& set, const TodoFlags& flags) {
  journal::TodoPatch patch;
  // Add takes the title even when --title was not given, because Validate may have put a
  // positional title there. For update an absent title stays unset, which means unchanged.
  if (sub == Sub::kAdd || set.Given("title")) patch.title = flags.title;
  if (set.Given("details")) patch.details = flags.details;
  if (set.Given("project")) patch.project = flags.project;
  // Set but empty differs from unset: on add, "" stores no project while unset infers one from the
  // working directory.
  if (flags.no_project) patch.project = "";
  // With --clear-tags the list is empty, since Validate refused the pair, so the patch carries an
  // empty list and the old tags are replaced by none.
  if (!flags.tags.empty() || flags.clear_tags) patch.tags = flags.tags;
  return patch;
}

// Holds references only. RunTodo owns what they point to and keeps it alive until RunBody returns.
struct Context {
  Sub sub;
  const base::FlagSet& set;
  const TodoFlags& flags;
  journal::Store& store;
  const std::string& working_directory;
  base::Input& in;
  base::Output& out;
};

absl::Status RunList(const Context& c) {
  journal::TodoFilter filter;
  // Just "." infers the project as add does; any other value is joined to the working directory,
  // and an empty one leaves the project filter alone.
  if (c.flags.project == ".") {
    JOT_ASSIGN_OR_RETURN(filter.project, journal::ProjectPath("", c.working_directory));
  } else if (!c.flags.project.empty()) {
    // Lexical only: the filter names a stored path, which need not exist any
    // more.
    filter.project = base::JoinPath(c.working_directory, c.flags.project);
  }
  filter.tag = c.flags.tag;
  filter.search = c.flags.search;
  filter.status = c.flags.status;
  filter.no_project = c.flags.no_project;
  filter.limit = c.flags.limit;
  filter.offset = c.flags.offset;
  filter.untagged = c.flags.untagged;
  JOT_ASSIGN_OR_RETURN(const std::vector<journal::Todo> todos, journal::ListTodos(c.store, filter));
  // The array is built in full before the one write, and no matches give [].
  std::string text = "[";
  for (size_t i = 0; i < todos.size(); ++i) {
    if (i > 0) text += ",";
    text += TodoJson(todos[i]);
  }
  text += "]";
  return WriteJsonLine(c.out, std::move(text));
}

absl::Status RunEdit(const Context& c) {
  journal::TodoPatch patch;
  if (!c.flags.json.empty()) {
    JOT_RETURN_IF_ERROR(DecodeTodo(c.in, &patch));
  } else {
    patch = PatchFromFlags(c.sub, c.set, c.flags);
  }
  // Update returns before the title check and the project inference, as a field missing from its
  // patch is not an error.
  if (c.sub == Sub::kUpdate) {
    JOT_ASSIGN_OR_RETURN(const journal::Todo todo,
                         journal::UpdateTodo(c.store, c.set.positional()[0], patch));
    return WriteStatus(c.out, todo.id, "updated");
  }
  // Reached without a title only from JSON input, because PatchFromFlags always sets one for add,
  // even an empty one.
  if (!patch.title.has_value()) return base::Error("title is required");
  std::string project;
  if (patch.project.has_value()) {
    project = *patch.project;  // resolved by the store; empty means none
  } else {
    JOT_ASSIGN_OR_RETURN(project, journal::ProjectPath("", c.working_directory));
  }
  JOT_ASSIGN_OR_RETURN(const journal::Todo todo,
                       journal::AddTodo(c.store, *patch.title, patch.details.value_or(""), project,
                                        patch.tags.value_or(std::vector<std::string>{})));
  return WriteStatus(c.out, todo.id, "created");
}

// Relies on Validate having run: positional()[0] exists because show, update, done and reopen were
// held to exactly one argument.
absl::Status RunBody(const Context& c) {
  switch (c.sub) {
    case Sub::kList:
      return RunList(c);
    case Sub::kShow: {
      JOT_ASSIGN_OR_RETURN(const journal::Todo todo,
                           journal::GetTodo(c.store, c.set.positional()[0]));
      return WriteJsonLine(c.out, TodoJson(todo));
    }
    case Sub::kAdd:
    case Sub::kUpdate:
      return RunEdit(c);
    case Sub::kDone:
    case Sub::kReopen: {
      const bool done = c.sub == Sub::kDone;
      JOT_ASSIGN_OR_RETURN(
          const journal::Todo todo,
          journal::CompleteTodo(c.store, c.set.positional()[0],
                                done ? journal::TodoState::kDone : journal::TodoState::kOpen));
      return WriteStatus(c.out, todo.id, done ? "done" : "open");
    }
  }
  // The switch has no default, so a compiler can warn when a new enumerator lacks a case; this
  // return serves a value outside the enumeration.
  return base::Error("unreachable todo command");
}

}  // namespace

// Goes from the cheapest step to the dearest: find the row, parse, validate, and only then open
// the store, so a mistyped command line touches no database.
absl::Status RunTodo(const std::vector<std::string>& args, base::Input& in, base::Output& out,
                     base::Output& err) {
  if (args.empty() || args[0] == "help" || args[0] == "--help") return out.Write(kTodoUsage);
  const SubSpec* row = nullptr;
  for (const SubSpec& s : kSubs) {
    if (s.name == args[0]) row = &s;
  }
  if (row == nullptr) return base::Error("unknown todo command " + base::Quote(args[0]));

  TodoFlags flags;
  base::FlagSet set("todo " + std::string(row->name), &err);
  DefineTodoFlags(row->sub, set, flags);
  set.SetUsage([&] { (void)err.Write(std::string(kTodoUsage) + set.Listing()); });
  switch (set.Parse(TodoArgs(set, std::vector<std::string>(args.begin() + 1, args.end())))) {
    case base::ParseOutcome::kHelpRequested:
      return absl::OkStatus();
    case base::ParseOutcome::kFailed:
      return base::Error(set.error());
    case base::ParseOutcome::kParsed:
      break;
  }
  JOT_RETURN_IF_ERROR(Validate(row->sub, row->name, set, flags));

  // Unlike the journal commands, the working directory is read before the
  // store is opened.
  JOT_ASSIGN_OR_RETURN(const std::string working_directory, base::CurrentDirectory());
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<journal::Store> store, OpenStore(flags.db));

  return RunBody(Context{row->sub, set, flags, *store, working_directory, in, out});
}

}  // namespace jot::cli
