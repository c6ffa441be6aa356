#include "mcp/journal_tools.h"

#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "base/stream.h"
#include "commands/commands.h"
#include "commands/json_input.h"
#include "mcp/schemas.h"

namespace jot::mcp {
namespace {

using commands::CommandArgs;
using commands::CommandResult;
using commands::CommandRow;
using commands::CoreContext;
using commands::Family;
using commands::FindCommand;
using commands::JournalFlags;
using commands::OpenStore;
using commands::CheckJsonInputSize;
using commands::TodoFlags;

using base::JsonValue;

struct ToolRow {
  std::string_view tool;
  Family family;
  std::string_view command;
  std::vector<std::string_view> args;  // names, in schema order
  std::vector<std::string_view> required;
  std::string_view result_member;  // wraps an array result: "entries", "todos"; else ""
};

// The arguments of add_entry that are members of the add's JSON input.
bool IsAddInputMember(std::string_view name) {
  for (std::string_view member : {"kind", "summary", "tags", "details", "source_ref", "event_key",
                                  "timezone", "occurred_at"}) {
    if (name == member) return true;
  }
  return false;
}

// Where each argument name lands. Shared by every tool that takes it.
absl::Status Assign(std::string_view name, const JsonValue& value, std::string_view text,
                    Family family, CommandArgs& args, std::string* input_members) {
  auto want = [&](JsonValue::Type type, const char* what) -> absl::Status {
    if (value.type != type) {
      return base::Error("argument " + std::string(name) + " must be " + what);
    }
    return absl::OkStatus();
  };
  auto text_flag = [&](std::string* target) -> absl::Status {
    JOT_RETURN_IF_ERROR(want(JsonValue::Type::kString, "a string"));
    *target = value.text;
    return absl::OkStatus();
  };
  auto bool_flag = [&](bool* target) -> absl::Status {
    JOT_RETURN_IF_ERROR(want(JsonValue::Type::kBool, "true or false"));
    *target = value.RawText(text) == "true";
    return absl::OkStatus();
  };
  auto int_flag = [&](int64_t* target) -> absl::Status {
    JOT_RETURN_IF_ERROR(want(JsonValue::Type::kNumber, "an integer"));
    const std::string raw(value.RawText(text));
    if (!absl::SimpleAtoi(raw, target) || raw.find_first_of(".eE") != std::string::npos) {
      return base::Error("argument " + std::string(name) + " must be an integer");
    }
    return absl::OkStatus();
  };
  auto given = [&](std::string_view flag) { args.given.insert(std::string(flag)); };
  JournalFlags& j = args.journal;
  TodoFlags& t = args.todo;
  const bool todo = family == Family::kTodo;

  // Members of the add input object pass through as written, so the add
  // decodes them exactly as it decodes standard input.
  if (!todo && input_members != nullptr && IsAddInputMember(name)) {
    if (!input_members->empty()) input_members->push_back(',');
    base::AppendJsonString(input_members, name);
    input_members->push_back(':');
    input_members->append(value.RawText(text));
    return absl::OkStatus();
  }
  if (name == "id") {
    JOT_RETURN_IF_ERROR(want(JsonValue::Type::kString, "a string"));
    args.positional = {value.text};
    return absl::OkStatus();
  }
  if (name == "project") {
    given("project");
    return text_flag(todo ? &t.project : &j.project);
  }
  if (name == "no_project") {
    given("no-project");
    return bool_flag(todo ? &t.no_project : &j.no_project);
  }
  if (name == "tag") {
    given("tag");
    return text_flag(todo ? &t.tag : &j.tag);
  }
  if (name == "untagged") {
    given("untagged");
    return bool_flag(todo ? &t.untagged : &j.untagged);
  }
  if (name == "search") {
    given("search");
    return text_flag(todo ? &t.search : &j.search);
  }
  if (name == "limit") {
    given("limit");
    return int_flag(todo ? &t.limit : &j.limit);
  }
  if (name == "offset") {
    given("offset");
    return int_flag(todo ? &t.offset : &j.offset);
  }
  // The remaining text and boolean arguments, each standing for one flag.
  struct TextArg {
    std::string_view name, flag;
    std::string* target;
  };
  for (const TextArg& arg : {TextArg{"kind", "kind", &j.kind}, TextArg{"since", "since", &j.since},
                             TextArg{"until", "until", &j.until},
                             TextArg{"timezone", "timezone", &j.timezone},
                             TextArg{"format", "format", &j.format},
                             TextArg{"date", "date", &j.date},
                             TextArg{"output", "output", &j.output},
                             TextArg{"title", "title", &t.title},
                             TextArg{"details", "details", &t.details},
                             TextArg{"status", "status", &t.status}}) {
    if (name != arg.name) continue;
    given(arg.flag);
    return text_flag(arg.target);
  }
  if (name == "clear_tags") {
    given("clear-tags");
    return bool_flag(&t.clear_tags);
  }
  if (name == "tags" && todo) {
    given("tag");
    JOT_RETURN_IF_ERROR(want(JsonValue::Type::kArray, "an array of strings"));
    t.tags.clear();
    for (const JsonValue& item : value.items) {
      if (item.type != JsonValue::Type::kString) {
        return base::Error("argument tags must be an array of strings");
      }
      t.tags.push_back(item.text);
    }
    return absl::OkStatus();
  }
  return base::Error("unknown argument " + std::string(name));
}

// The tools, in the order tools/list gives them.
const std::vector<ToolRow>& ToolRows() {
  static const std::vector<ToolRow>* rows = new std::vector<ToolRow>{
      {"add_entry",
       Family::kJournal,
       "add",
       {"kind", "summary", "details", "tags", "source_ref", "event_key", "timezone",
        "occurred_at", "project", "no_project"},
       {"kind", "summary"},
       ""},
      {"list_entries",
       Family::kJournal,
       "list",
       {"project", "no_project", "tag", "untagged", "search", "kind", "since", "until",
        "timezone", "limit", "offset"},
       {},
       "entries"},
      {"show_entry", Family::kJournal, "show", {"id"}, {"id"}, ""},
      {"export_entries",
       Family::kJournal,
       "export",
       {"format", "date", "project", "no_project", "tag", "untagged", "search", "kind", "since",
        "until", "timezone"},
       {},
       ""},
      {"backup", Family::kJournal, "backup", {"output"}, {"output"}, ""},
      {"todo_add",
       Family::kTodo,
       "add",
       {"title", "details", "tags", "project", "no_project"},
       {"title"},
       ""},
      {"todo_update",
       Family::kTodo,
       "update",
       {"id", "title", "details", "tags", "clear_tags", "project", "no_project"},
       {"id"},
       ""},
      {"todo_done", Family::kTodo, "done", {"id"}, {"id"}, ""},
      {"todo_reopen", Family::kTodo, "reopen", {"id"}, {"id"}, ""},
      {"todo_show", Family::kTodo, "show", {"id"}, {"id"}, ""},
      {"todo_list",
       Family::kTodo,
       "list",
       {"status", "tag", "untagged", "search", "project", "no_project", "limit", "offset"},
       {},
       "todos"},
  };
  return *rows;
}

const ToolRow* FindTool(std::string_view name) {
  for (const ToolRow& row : ToolRows()) {
    if (row.tool == name) return &row;
  }
  return nullptr;
}

std::string Described(std::string_view schema, std::string_view description) {
  // `schema` is an object's text; the description goes in front.
  std::string out = "{\"description\":";
  base::AppendJsonString(&out, description);
  if (schema.size() > 2) out.push_back(',');
  out.append(schema.substr(1));
  return out;
}

// The schema of one argument of a tool.
absl::StatusOr<std::string> ArgSchema(const ToolRow& row, std::string_view name) {
  const bool todo = row.family == Family::kTodo;
  if (!todo && row.command == "add" && name != "project" && name != "no_project") {
    return InlinedProperty("add-input", name, /*drop_null=*/true);
  }
  if (todo && (name == "title" || name == "details" || name == "tags")) {
    JOT_ASSIGN_OR_RETURN(std::string schema, InlinedProperty("todo-patch", name, true));
    return schema;
  }
  const char* kString = "{\"type\":\"string\"}";
  const char* kBool = "{\"type\":\"boolean\"}";
  if (name == "id") {
    return Described(kString, todo ? "The todo's ID, exactly as printed when it was added."
                                   : "The entry's ID, exactly as printed when it was added.");
  }
  if (name == "project") {
    return Described(kString,
                     row.command == "list" || row.command == "export"
                         ? "Only entries of this project: \".\" for the project of the server's "
                           "project root, a relative path resolved against it, or an absolute "
                           "path matched exactly. Without it every project is included."
                         : "The project directory, absolute or relative to the server's project "
                           "root. Without it the project is inferred from the project root (the "
                           "root of its Git repository).");
  }
  if (name == "no_project") {
    return Described(kBool, row.command == "list" || row.command == "export"
                                ? "Only items stored without a project."
                                : "Store it without a project.");
  }
  if (name == "tag") return Described(kString, "Only items carrying this tag (case ignored).");
  if (name == "untagged") return Described(kBool, "Only items without tags.");
  if (name == "search") {
    return Described(kString,
                     "A literal substring of the text (ASCII letters match in either case, "
                     "everything else exactly; no wildcards).");
  }
  if (name == "kind") {
    return R"({"description":"Only entries of this kind.","enum":["milestone","release","deployment","migration","decision","blocker"]})";
  }
  if (name == "since") return Described(kString, "First local date (YYYY-MM-DD), inclusive.");
  if (name == "until") return Described(kString, "Last local date (YYYY-MM-DD), inclusive.");
  if (name == "date") {
    return Described(kString, "One local date (YYYY-MM-DD); not together with since or until.");
  }
  if (name == "timezone") {
    return Described(kString,
                     "The zone local dates are read in: an IANA name, UTC or an offset such as "
                     "+07:00. Default: the server's JOTLINE_TIMEZONE, else its local zone.");
  }
  if (name == "limit") {
    return R"({"description":"Page size (default 100).","type":"integer","minimum":1})";
  }
  if (name == "offset") {
    return R"({"description":"Matches to skip (default 0).","type":"integer","minimum":0})";
  }
  if (name == "format") {
    return R"({"description":"markdown (default): one text for people; json: the entries as objects.","enum":["markdown","json"]})";
  }
  if (name == "output") {
    return Described(kString,
                     "Path of the new snapshot file; it must not exist. A relative path is "
                     "read from the server's working directory.");
  }
  if (name == "status") {
    return R"({"description":"open (default), done or all.","enum":["open","done","all"]})";
  }
  if (name == "clear_tags") return Described(kBool, "Remove every tag; not together with tags.");
  return base::Error("no schema for argument " + std::string(name));
}

absl::StatusOr<std::string> InputSchema(const ToolRow& row) {
  std::string schema = "{\"type\":\"object\",\"properties\":{";
  bool first = true;
  for (std::string_view name : row.args) {
    JOT_ASSIGN_OR_RETURN(const std::string arg, ArgSchema(row, name));
    if (!first) schema.push_back(',');
    first = false;
    base::AppendJsonString(&schema, name);
    schema.push_back(':');
    schema += arg;
  }
  schema += "}";
  if (!row.required.empty()) {
    schema += ",\"required\":[";
    for (size_t i = 0; i < row.required.size(); ++i) {
      if (i > 0) schema.push_back(',');
      base::AppendJsonString(&schema, row.required[i]);
    }
    schema += "]";
  }
  schema += ",\"additionalProperties\":false}";
  return schema;
}

std::string ObjectOf(std::string_view member, std::string_view schema) {
  std::string out = "{\"type\":\"object\",\"properties\":{";
  base::AppendJsonString(&out, member);
  out += ":";
  out += schema;
  out += "},\"required\":[";
  base::AppendJsonString(&out, member);
  out += "],\"additionalProperties\":false}";
  return out;
}

absl::StatusOr<std::string> OutputSchema(const ToolRow& row) {
  const bool todo = row.family == Family::kTodo;
  if (row.command == "list") {
    JOT_ASSIGN_OR_RETURN(const std::string item, InlinedSchema(todo ? "todo" : "entry", false));
    return ObjectOf(row.result_member, "{\"type\":\"array\",\"items\":" + item + "}");
  }
  if (row.command == "show") return InlinedSchema(todo ? "todo" : "entry", false);
  if (row.command == "export") {
    JOT_ASSIGN_OR_RETURN(const std::string item, InlinedSchema("entry", false));
    return "{\"type\":\"object\",\"properties\":{\"entries\":{\"description\":\"format json: the "
           "matching entries, newest first.\",\"type\":\"array\",\"items\":" +
           item +
           "},\"markdown\":{\"description\":\"format markdown: one block per entry, newest "
           "first.\",\"type\":\"string\"}},\"additionalProperties\":false}";
  }
  return InlinedBranch("status", row.command == "backup" ? 1 : 0);
}

struct Texts {
  std::string_view title;
  std::string_view description;
};

Texts TextsOf(std::string_view tool) {
  if (tool == "add_entry") {
    return {"Record a journal entry",
            "Record one short entry in the project's development journal: a milestone, "
            "release, deployment, migration, decision or blocker. Give an event_key (a "
            "stable name for the event) whenever a retry is possible: the same key with the "
            "same content returns the stored entry's ID with status existing instead of a "
            "second entry; the same key with other content fails. Without project the entry "
            "belongs to the project the server runs in."};
  }
  if (tool == "list_entries") {
    return {"List journal entries",
            "Journal entries matching every given filter, newest first, one page at a time "
            "(100 by default). Use search to look for earlier decisions or blockers before "
            "acting."};
  }
  if (tool == "show_entry") return {"Show one journal entry", "One journal entry by its ID."};
  if (tool == "export_entries") {
    return {"Export journal entries",
            "Every journal entry matching the filters, newest first, without paging: as "
            "Markdown for people (default) or as JSON objects."};
  }
  if (tool == "backup") {
    return {"Back up the journal",
            "Write a snapshot of the whole journal (entries and todos) to a new local SQLite "
            "file, which opens as a journal of its own."};
  }
  if (tool == "todo_add") {
    return {"Add a todo",
            "Add an open todo to the project's todo list. Recording a todo does not mean the "
            "work is authorised; it only keeps it in view."};
  }
  if (tool == "todo_update") {
    return {"Change a todo",
            "Change only the given fields of a todo; tags replace the whole list, clear_tags "
            "removes it."};
  }
  if (tool == "todo_done") {
    return {"Complete a todo",
            "Mark a todo done; a todo done already keeps its first completion time. This "
            "records no journal entry."};
  }
  if (tool == "todo_reopen") return {"Reopen a todo", "Mark a todo open again."};
  if (tool == "todo_show") return {"Show one todo", "One todo by its ID."};
  return {"List todos",
          "Todos matching every given filter, newest first, open ones by default, 100 per "
          "page."};
}

}  // namespace

absl::StatusOr<std::vector<ToolSpec>> JournalToolSpecs() {
  std::vector<ToolSpec> specs;
  for (const ToolRow& row : ToolRows()) {
    ToolSpec tool;
    tool.name = std::string(row.tool);
    const Texts texts = TextsOf(row.tool);
    tool.title = std::string(texts.title);
    tool.description = std::string(texts.description);
    JOT_ASSIGN_OR_RETURN(tool.input_schema, InputSchema(row));
    JOT_ASSIGN_OR_RETURN(tool.output_schema, OutputSchema(row));
    tool.read_only = row.command == "list" || row.command == "show" || row.command == "export";
    tool.idempotent = tool.read_only || row.tool == "add_entry" || row.tool == "todo_done" ||
                      row.tool == "todo_reopen";
    specs.push_back(std::move(tool));
  }
  return specs;
}

absl::StatusOr<std::unique_ptr<JournalTools>> JournalTools::Create(std::string db,
                                                                   std::string project_root) {
  JOT_ASSIGN_OR_RETURN(std::vector<ToolSpec> tools, JournalToolSpecs());
  return std::unique_ptr<JournalTools>(
      new JournalTools(std::move(db), std::move(project_root), std::move(tools)));
}

ToolOutcome JournalTools::Call(std::string_view name, const JsonValue& arguments,
                               std::string_view text) {
  auto fail = [](const absl::Status& status) {
    ToolOutcome outcome;
    outcome.is_error = true;
    outcome.message = std::string(base::Message(status));
    return outcome;
  };
  const ToolRow* tool = FindTool(name);
  if (tool == nullptr) return fail(base::Error("unknown tool " + std::string(name)));
  const CommandRow* row = FindCommand(tool->family, tool->command);
  if (row == nullptr) return fail(base::Error("unknown command " + std::string(tool->command)));
  if (arguments.type != JsonValue::Type::kObject && arguments.type != JsonValue::Type::kNull) {
    return fail(base::Error("arguments must be an object"));
  }

  // The arguments are the tool's counterpart of the command line's JSON
  // input, measured as it arrived, and take the same limit.
  if (absl::Status size = CheckJsonInputSize(arguments.RawText(text).size()); !size.ok()) {
    return fail(size);
  }

  CommandArgs args;
  // The flags' defaults, as the command line would have them.
  {
    base::StringOutput ignored;
    base::FlagSet set(std::string(row->name), &ignored);
    row->define_flags(*row, set, args);
  }
  if (tool->family == Family::kJournal && tool->command == "add") args.journal.json = "-";
  // As in the command line's JSON input, members are read in order and a
  // repeated one's last value wins, null (absent) included. Every value is
  // checked; only the last of each name is kept. The add's own input
  // members all pass through, in order, and its decoder applies the rule.
  const bool add_input = tool->command == "add" && tool->family == Family::kJournal;
  std::vector<bool> last(arguments.members.size());
  {
    std::unordered_set<std::string_view> later;
    for (size_t i = arguments.members.size(); i-- > 0;) {
      last[i] = later.insert(arguments.members[i].name).second;
    }
  }
  std::string input_members;
  for (size_t i = 0; i < arguments.members.size(); ++i) {
    const base::JsonMember& member = arguments.members[i];
    bool known = false;
    for (std::string_view allowed : tool->args) known = known || allowed == member.name;
    if (!known) return fail(base::Error("unknown argument " + member.name));
    if (member.value.type == JsonValue::Type::kNull) {
      if (!add_input || !IsAddInputMember(member.name)) continue;  // as if absent
    }
    CommandArgs overwritten;
    absl::Status assigned = Assign(member.name, member.value, text, tool->family,
                                   last[i] ? args : overwritten, add_input ? &input_members : nullptr);
    if (!assigned.ok()) return fail(assigned);
  }
  if (absl::Status valid = row->validate(*row, args); !valid.ok()) return fail(valid);

  absl::StatusOr<journal::Store*> store = store_.Get();
  if (!store.ok()) return fail(store.status());
  base::StringInput in("{" + input_members + "}");
  base::StringOutput progress;
  CoreContext context{**store, project_root_, in, progress, false};
  absl::StatusOr<CommandResult> result = row->core(context, args);
  if (!result.ok()) return fail(result.status());

  ToolOutcome outcome;
  if (result->text != nullptr) {
    const std::string_view body = result->text->view();
    outcome.structured = result->markdown ? "{\"markdown\":" : "{\"entries\":";
    if (result->markdown) {
      base::AppendJsonString(&outcome.structured, body);
    } else {
      outcome.structured.append(body);
    }
    outcome.structured.push_back('}');
  } else if (!tool->result_member.empty()) {
    outcome.structured = "{";
    base::AppendJsonString(&outcome.structured, tool->result_member);
    outcome.structured += ":" + result->json + "}";
  } else {
    outcome.structured = std::move(result->json);
  }
  return outcome;
}

}  // namespace jot::mcp
