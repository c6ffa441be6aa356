#include "mcp/tool_table.h"

namespace jot::mcp {
namespace {

using commands::Family;

constexpr ToolArg Flag(std::string_view name, std::string_view flag, JsonKind kind, SchemaFrom from,
                       std::string_view schema, std::string_view description) {
  return {name, ArgTarget::kFlag, flag, kind, from, schema, description, false};
}

constexpr ToolArg Required(ToolArg arg) {
  arg.required = true;
  return arg;
}

// An argument of the same name as a member of an embedded schema, its schema
// taken from there.
constexpr ToolArg Embedded(std::string_view name, ArgTarget target, std::string_view flag,
                           JsonKind kind, std::string_view schema) {
  return {name, target, flag, kind, SchemaFrom::kEmbedded, schema, "", false};
}

constexpr ToolArg AddInput(std::string_view name) {
  return Embedded(name, ArgTarget::kAddInput, "", JsonKind::kAsWritten, "add-input");
}

constexpr ToolArg Id(std::string_view description) {
  return {"id", ArgTarget::kPositional, "", JsonKind::kString, SchemaFrom::kTyped, "", description,
          true};
}

// The filters of the reading commands.
constexpr ToolArg kProjectFilter =
    Flag("project", "project", JsonKind::kString, SchemaFrom::kTyped, "",
         "Only entries of this project: \".\" for the project of the server's project root, a "
         "relative path resolved against it, or an absolute path matched exactly. Without it "
         "every project is included. In a journal that names projects by repository, a "
         "repository name such as github.com/acme/webapp, and a directory of a repository with "
         "a remote stands for that repository's name.");
constexpr ToolArg kNoProjectFilter =
    Flag("no_project", "no-project", JsonKind::kBool, SchemaFrom::kTyped, "",
         "Only items stored without a project.");
constexpr ToolArg kTag = Flag("tag", "tag", JsonKind::kString, SchemaFrom::kTyped, "",
                              "Only items carrying this tag (case ignored).");
constexpr ToolArg kUntagged = Flag("untagged", "untagged", JsonKind::kBool, SchemaFrom::kTyped, "",
                                   "Only items without tags.");
constexpr ToolArg kSearch =
    Flag("search", "search", JsonKind::kString, SchemaFrom::kTyped, "",
         "A literal substring of the text (ASCII letters match in either case, everything else "
         "exactly; no wildcards).");
constexpr ToolArg kKind =
    Flag("kind", "kind", JsonKind::kString, SchemaFrom::kKinds, "", "Only entries of this kind.");
constexpr ToolArg kSince = Flag("since", "since", JsonKind::kString, SchemaFrom::kTyped, "",
                                "First local date (YYYY-MM-DD), inclusive.");
constexpr ToolArg kUntil = Flag("until", "until", JsonKind::kString, SchemaFrom::kTyped, "",
                                "Last local date (YYYY-MM-DD), inclusive.");
constexpr ToolArg kTimezone =
    Flag("timezone", "timezone", JsonKind::kString, SchemaFrom::kTyped, "",
         "The zone local dates are read in: an IANA name, UTC or an offset such as +07:00. "
         "Default: the server's JOTLINE_TIMEZONE, else its local zone.");
constexpr ToolArg kEventKey =
    Flag("event_key", "event-key", JsonKind::kString, SchemaFrom::kTyped, "",
         "Only the entry recorded under exactly this event key (keys are unique per project; "
         "without project every project is searched).");
constexpr ToolArg kLimit = Flag("limit", "limit", JsonKind::kInteger, SchemaFrom::kTyped,
                                "\"minimum\":1", "Page size (default 100).");
constexpr ToolArg kOffset = Flag("offset", "offset", JsonKind::kInteger, SchemaFrom::kTyped,
                                 "\"minimum\":0", "Matches to skip (default 0).");

// Where a new record belongs.
constexpr ToolArg kProjectOwner =
    Flag("project", "project", JsonKind::kString, SchemaFrom::kTyped, "",
         "The project directory, absolute or relative to the server's project root. Without it "
         "the project is inferred from the project root (the root of its Git repository). In a "
         "journal that names projects by repository, the project is the name of the "
         "repository's remote (github.com/acme/webapp), and such a name may be given here.");
constexpr ToolArg kNoProjectOwner = Flag("no_project", "no-project", JsonKind::kBool,
                                         SchemaFrom::kTyped, "", "Store it without a project.");

// The fields of a todo, as the todo patch schema describes them.
constexpr ToolArg kTodoTitle =
    Embedded("title", ArgTarget::kFlag, "title", JsonKind::kString, "todo-patch");
constexpr ToolArg kTodoDetails =
    Embedded("details", ArgTarget::kFlag, "details", JsonKind::kString, "todo-patch");
constexpr ToolArg kTodoTags =
    Embedded("tags", ArgTarget::kRepeatedFlag, "tag", JsonKind::kStringArray, "todo-patch");

// The members of a recap's save, as the recap input schema describes them.
constexpr ToolArg RecapInput(std::string_view name) {
  return Embedded(name, ArgTarget::kAddInput, "", JsonKind::kAsWritten, "recap-input");
}

// The day of a recap and its language.
constexpr ToolArg kRecapDate = Flag("date", "date", JsonKind::kString, SchemaFrom::kTyped, "",
                                    "The local date of the recap (YYYY-MM-DD).");
constexpr ToolArg kRecapLanguage =
    Flag("language", "language", JsonKind::kString, SchemaFrom::kTyped, "",
         "A BCP 47 language tag such as en, de-CH or zh-Hant (any letter case).");

constexpr ToolArg kEntryId = Id("The entry's ID, exactly as printed when it was added.");
constexpr ToolArg kTodoId = Id("The todo's ID, exactly as printed when it was added.");

// The hints of tools that only read, of writes whose repetition changes
// nothing more, and of other writes.
constexpr ToolHints kReads{true, true, false};
constexpr ToolHints kRetrySafeWrite{false, true, false};
constexpr ToolHints kWrite{false, false, false};

constexpr ToolResult kStatusResult{ResultShape::kStatus, "", "", 0};

}  // namespace

const std::vector<ToolRow>& ToolRows() {
  static const std::vector<ToolRow>* rows = new std::vector<ToolRow>{
      {"add_entry",
       Family::kJournal,
       "add",
       "Record a journal entry",
       "Record one short entry in the project's development journal: a milestone, release, "
       "deployment, migration, decision or blocker. Give an event_key (a stable name for the "
       "event) whenever a retry is possible: the same key with the same content returns the "
       "stored entry's ID with status existing instead of a second entry; the same key with "
       "other content fails. Without project the entry belongs to the project the server runs "
       "in.",
       kRetrySafeWrite,
       kStatusResult,
       {Required(AddInput("kind")), Required(AddInput("summary")), AddInput("details"),
        AddInput("tags"), AddInput("source_ref"), AddInput("event_key"), AddInput("timezone"),
        AddInput("occurred_at"), kProjectOwner, kNoProjectOwner}},
      {"list_entries",
       Family::kJournal,
       "list",
       "List journal entries",
       "Journal entries matching every given filter, newest first, one page at a time (100 by "
       "default). Use search to look for earlier decisions or blockers before acting.",
       kReads,
       {ResultShape::kPage, "entry", "entries"},
       {kProjectFilter, kNoProjectFilter, kTag, kUntagged, kSearch, kKind, kSince, kUntil,
        kTimezone, kLimit, kOffset, kEventKey}},
      {"show_entry",
       Family::kJournal,
       "show",
       "Show one journal entry",
       "One journal entry by its ID.",
       kReads,
       {ResultShape::kRecord, "entry"},
       {kEntryId}},
      {"export_entries",
       Family::kJournal,
       "export",
       "Export journal entries",
       "Every journal entry matching the filters, newest first, without paging: as Markdown for "
       "people (default) or as JSON objects.",
       kReads,
       {ResultShape::kExport, "entry"},
       {Flag("format", "format", JsonKind::kString, SchemaFrom::kEnum, "[\"markdown\",\"json\"]",
             "markdown (default): one text for people; json: the entries as objects."),
        Flag("date", "date", JsonKind::kString, SchemaFrom::kTyped, "",
             "One local date (YYYY-MM-DD); not together with since or until."),
        kProjectFilter, kNoProjectFilter, kTag, kUntagged, kSearch, kKind, kSince, kUntil,
        kTimezone}},
      {"backup",
       Family::kJournal,
       "backup",
       "Back up the journal",
       "Write a snapshot of the whole journal (entries and todos) to a new local SQLite file, "
       "which opens as a journal of its own.",
       kWrite,
       {ResultShape::kStatus, "", "", 1},
       {Required(Flag("output", "output", JsonKind::kString, SchemaFrom::kTyped, "",
                      "Path of the new snapshot file; it must not exist. A relative path is "
                      "read from the server's working directory."))}},
      {"todo_add",
       Family::kTodo,
       "add",
       "Add a todo",
       "Add an open todo to the project's todo list. Recording a todo does not mean the work is "
       "authorised; it only keeps it in view.",
       kWrite,
       kStatusResult,
       {Required(kTodoTitle), kTodoDetails, kTodoTags, kProjectOwner, kNoProjectOwner}},
      {"todo_update",
       Family::kTodo,
       "update",
       "Change a todo",
       "Change only the given fields of a todo; tags replace the whole list, clear_tags removes "
       "it.",
       kWrite,
       kStatusResult,
       {kTodoId, kTodoTitle, kTodoDetails, kTodoTags,
        Flag("clear_tags", "clear-tags", JsonKind::kBool, SchemaFrom::kTyped, "",
             "Remove every tag; not together with tags."),
        kProjectOwner, kNoProjectOwner}},
      {"todo_done",
       Family::kTodo,
       "done",
       "Complete a todo",
       "Mark a todo done; a todo done already keeps its first completion time. This records no "
       "journal entry.",
       kRetrySafeWrite,
       kStatusResult,
       {kTodoId}},
      {"todo_reopen",
       Family::kTodo,
       "reopen",
       "Reopen a todo",
       "Mark a todo open again.",
       kRetrySafeWrite,
       kStatusResult,
       {kTodoId}},
      {"todo_show",
       Family::kTodo,
       "show",
       "Show one todo",
       "One todo by its ID.",
       kReads,
       {ResultShape::kRecord, "todo"},
       {kTodoId}},
      {"todo_list",
       Family::kTodo,
       "list",
       "List todos",
       "Todos matching every given filter, newest first, open ones by default, 100 per page.",
       kReads,
       {ResultShape::kPage, "todo", "todos"},
       {Flag("status", "status", JsonKind::kString, SchemaFrom::kEnum,
             "[\"open\",\"done\",\"all\"]", "open (default), done or all."),
        kTag, kUntagged, kSearch, kProjectFilter, kNoProjectFilter, kLimit, kOffset}},
      {"save_recap",
       Family::kRecap,
       "save",
       "Store a daily recap",
       "Store the recap you wrote of one local day: a few paragraphs of Markdown telling that "
       "day's story from its journal entries, citing them by ID. Get the day's entries and the "
       "instructions from the daily_recap prompt (or list_entries with since and until set to "
       "the day). sources lists the IDs of the entries the recap draws on; each must be an "
       "entry of that day in that zone. There is one recap per date, timezone and language: "
       "saving again replaces its markdown, model and sources (status updated), the same "
       "content again changes nothing (status existing).",
       kRetrySafeWrite,
       kStatusResult,
       {Required(RecapInput("date")), RecapInput("timezone"), Required(RecapInput("language")),
        Required(RecapInput("model")), Required(RecapInput("markdown")),
        Required(RecapInput("sources"))}},
      {"show_recap",
       Family::kRecap,
       "show",
       "Show a daily recap",
       "The recap of one local day: in the given language, or without language the most "
       "recently updated one of that day.",
       kReads,
       {ResultShape::kRecord, "recap"},
       {Required(kRecapDate), kTimezone, kRecapLanguage}},
      {"list_recaps",
       Family::kRecap,
       "list",
       "List daily recaps",
       "Stored recaps, newest day first, 100 per page by default; since and until are dates "
       "compared with the recaps' own dates.",
       kReads,
       {ResultShape::kPage, "recap", "recaps"},
       {Flag("since", "since", JsonKind::kString, SchemaFrom::kTyped, "",
             "First date (YYYY-MM-DD), inclusive."),
        Flag("until", "until", JsonKind::kString, SchemaFrom::kTyped, "",
             "Last date (YYYY-MM-DD), inclusive."),
        kRecapLanguage, kLimit, kOffset}},
  };
  return *rows;
}

const ToolRow* FindToolRow(std::string_view name) {
  for (const ToolRow& row : ToolRows()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string_view ToolInstructions() {
  return "jotline is the development journal of the project in the working directory: short, "
         "dated entries about milestones, releases, deployments, migrations, decisions and "
         "blockers, each with a one-line summary, optional Markdown details and tags, plus a "
         "small todo list. Record what happened and what was decided with add_entry; read the "
         "history with list_entries and show_entry before redoing past work. Give add_entry an "
         "event_key that is stable for the event: repeating the call with the same key and "
         "content returns the entry already recorded instead of adding a second one, so a retry "
         "is always safe.";
}

}  // namespace jot::mcp
