/*
 * Holds the MCP tools as constant data, with the lookups on it. Small constexpr builders make the
 * argument values, the arguments several tools share are named constants, and ToolRows puts them
 * together once into a list that lives as long as the process. FindToolRow searches that list by
 * name. ArgumentNamesIn reads a row's pairs of argument and flag backwards, to put a command's
 * message into the words of the tool's caller. No command is run here.
 */
#include "mcp/tool_table.h"

#include <string>

namespace jot::mcp {
namespace {

using commands::Family;

// The plain case: one optional value for one flag, made mandatory by wrapping it in Required. Name
// and flag are given apart because arguments are spelt with underscores and flags with dashes:
// no_project goes to no-project. The struct keeps views, so the texts passed must live as long as
// the table, as string literals do.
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

// The name must be that of a property of the add-input schema, since ArgSchema looks it up there.
// The flag is empty because the value travels inside the JSON input.
constexpr ToolArg AddInput(std::string_view name) {
  return Embedded(name, ArgTarget::kAddInput, "", JsonKind::kAsWritten, "add-input");
}

// The one builder that makes its argument required by itself, so rows use it without Required.
constexpr ToolArg Id(std::string_view description) {
  return {"id", ArgTarget::kPositional, "", JsonKind::kString, SchemaFrom::kTyped, "", description,
          true};
}

// An argument the tool set reads itself rather than a flag.
constexpr ToolArg PageArg(std::string_view name, JsonKind kind, SchemaFrom from,
                          std::string_view schema, std::string_view description) {
  return {name, ArgTarget::kPage, "", kind, from, schema, description, false};
}

// The filters of the reading commands.
constexpr ToolArg kProjectFilter =
    Flag("project", "project", JsonKind::kString, SchemaFrom::kTyped, "",
         "Only entries of this project: \".\" for the server's project, a relative path "
         "resolved against its project root, or an absolute path matched exactly. Without it "
         "(and without no_project or all_projects) only the server's project is read. In a "
         "journal that names projects by repository, a repository name such as "
         "github.com/acme/webapp, and a directory of a repository with a remote stands for that "
         "repository's name.");
// The same argument and flag as kProjectFilter with another text, one that says nothing of
// repository names. A row may take only one of the two, since argument names are unique within a
// row.
constexpr ToolArg kTodoProjectFilter =
    Flag("project", "project", JsonKind::kString, SchemaFrom::kTyped, "",
         "Only todos of this project: \".\" for the server's project, or a path, relative ones "
         "read against its project root. Without it (and without no_project or all_projects) "
         "only the server's project is read.");
constexpr ToolArg kNoProjectFilter =
    Flag("no_project", "no-project", JsonKind::kBool, SchemaFrom::kTyped, "",
         "Only items stored without a project.");
constexpr ToolArg kAllProjects =
    PageArg("all_projects", JsonKind::kBool, SchemaFrom::kTyped, "",
            "true: read every project of the journal instead of the server's project alone; not "
            "together with project or no_project.");
// The array is JSON text that goes into the schema unchanged, so its quotes and brackets must be
// complete here. show_entry answers with a single record and still has a page core, because this
// argument is read by the tool set and not by a flag.
constexpr ToolArg kDetails =
    PageArg("details", JsonKind::kString, SchemaFrom::kEnum, "[\"full\",\"first_line\",\"none\"]",
            "How much of each entry's details to give: full (default), first_line (up to the "
            "first line break) or none (left out). Scan with first_line or none, then read one "
            "entry whole with show_entry.");
constexpr ToolArg kTag = Flag("tag", "tag", JsonKind::kString, SchemaFrom::kTyped, "",
                              "Only items carrying this tag (case ignored).");
constexpr ToolArg kUntagged = Flag("untagged", "untagged", JsonKind::kBool, SchemaFrom::kTyped, "",
                                   "Only items without tags.");
constexpr ToolArg kSearch =
    Flag("search", "search", JsonKind::kString, SchemaFrom::kTyped, "",
         "A literal substring of the text (ASCII letters match in either case, everything else "
         "exactly; no wildcards).");
// The schema text is empty because kKinds writes the enum from journal::kKinds; a kind added there
// is offered here without an edit.
constexpr ToolArg kKind =
    Flag("kind", "kind", JsonKind::kString, SchemaFrom::kKinds, "", "Only entries of this kind.");
// For entries, whose times are placed on local dates by a zone. list_recaps has its own since and
// until, because a recap carries a date of its own to compare with.
constexpr ToolArg kSince = Flag("since", "since", JsonKind::kString, SchemaFrom::kTyped, "",
                                "First local date (YYYY-MM-DD), inclusive.");
// Both ends are inclusive, so the same date in since and until selects that single day.
constexpr ToolArg kUntil = Flag("until", "until", JsonKind::kString, SchemaFrom::kTyped, "",
                                "Last local date (YYYY-MM-DD), inclusive.");
// Goes with the date arguments, since the moments a local date covers depend on the zone. In
// show_recap it also helps to name the recap, as there is one per date, timezone and language.
constexpr ToolArg kTimezone =
    Flag("timezone", "timezone", JsonKind::kString, SchemaFrom::kTyped, "",
         "The zone local dates are read in: an IANA name, UTC or an offset such as +07:00. "
         "Default: the server's JOTLINE_TIMEZONE, else its local zone.");
// Within one project it matches at most one entry. With all_projects the same key may match an
// entry in several projects, which is why this is a filter of the listing and not a way to show
// one record.
constexpr ToolArg kEventKey =
    Flag("event_key", "event-key", JsonKind::kString, SchemaFrom::kTyped, "",
         "Only the entry recorded under exactly this event key (keys are unique per project; "
         "with all_projects every project is searched).");
// The bound and the two numbers in the text are written by hand. They repeat kToolPageSize (20)
// and kMaxToolPageSize (100) of the header and must be changed together with them.
constexpr ToolArg kLimit =
    Flag("limit", "limit", JsonKind::kInteger, SchemaFrom::kTyped, "\"minimum\":1,\"maximum\":100",
         "Page size: 20 by default, at most 100.");
// Zero is allowed here, while the next_offset of a page is at least 1, since a following page
// cannot start at the first match. With 45 matches and a limit of 20, the pages start at 0, 20 and
// 40, and the third carries no next_offset.
constexpr ToolArg kOffset =
    Flag("offset", "offset", JsonKind::kInteger, SchemaFrom::kTyped, "\"minimum\":0",
         "Matches to skip (default 0): the next_offset of the page before.");

// Where a new record belongs.
constexpr ToolArg kProjectOwner =
    Flag("project", "project", JsonKind::kString, SchemaFrom::kTyped, "",
         "The project directory, absolute or relative to the server's project root. Without it "
         "the project is inferred from the project root (the root of its Git repository). In a "
         "journal that names projects by repository, the project is the name of the "
         "repository's remote (github.com/acme/webapp), and such a name may be given here.");
// Shares its name and flag with kNoProjectFilter, but says where a record is stored rather than
// which ones are read.
constexpr ToolArg kNoProjectOwner = Flag("no_project", "no-project", JsonKind::kBool,
                                         SchemaFrom::kTyped, "", "Store it without a project.");

// The fields of a todo, as the todo patch schema describes them.
constexpr ToolArg kTodoTitle =
    Embedded("title", ArgTarget::kFlag, "title", JsonKind::kString, "todo-patch");
// The kind is named although the schema comes from elsewhere: ArgSchema does not look at it for an
// embedded argument, but it still states the JSON type the value must have and has to fit the
// flag.
constexpr ToolArg kTodoDetails =
    Embedded("details", ArgTarget::kFlag, "details", JsonKind::kString, "todo-patch");
// The argument is plural and the flag singular: ["a","b"] becomes the flag tag given twice. In the
// reading tools the argument tag goes to a flag of the same name, so what "--tag" is called in a
// message depends on the tool.
constexpr ToolArg kTodoTags =
    Embedded("tags", ArgTarget::kRepeatedFlag, "tag", JsonKind::kStringArray, "todo-patch");

// The members of a recap's save, as the recap input schema describes them.
constexpr ToolArg RecapInput(std::string_view name) {
  // Differs from AddInput only in the schema it names. The save command decodes these members
  // itself, as the add does with its own.
  return Embedded(name, ArgTarget::kAddInput, "", JsonKind::kAsWritten, "recap-input");
}

// The day of a recap and its language.
constexpr ToolArg kRecapDate = Flag("date", "date", JsonKind::kString, SchemaFrom::kTyped, "",
                                    "The local date of the recap (YYYY-MM-DD).");
// Optional in both show_recap and list_recaps, while save_recap requires the language through its
// own input member. Without it show_recap picks the most recently updated recap of the day.
constexpr ToolArg kRecapLanguage =
    Flag("language", "language", JsonKind::kString, SchemaFrom::kTyped, "",
         "A BCP 47 language tag such as en, de-CH or zh-Hant (any letter case).");

// A new todo's fields, described as what they become rather than as changes.
constexpr ToolArg kNewTodoDetails = Flag("details", "details", JsonKind::kString,
                                         SchemaFrom::kTyped, "", "Markdown text, stored as given.");
// Written out in full because no builder makes a repeated flag with a typed schema. The pattern is
// escaped twice: four backslashes in this literal are two in the JSON text and one in the pattern
// a client reads. It accepts a tag such as "two words" and the empty string, and refuses "a,b",
// since a comma may not occur anywhere in a tag.
constexpr ToolArg kNewTodoTags = {
    "tags",
    ArgTarget::kRepeatedFlag,
    "tag",
    JsonKind::kStringArray,
    SchemaFrom::kTyped,
    "\"items\":{\"type\":\"string\",\"pattern\":\"^[^,\\\\n\\\\r]*$\"}",
    "The todo's tags: trimmed, lower-cased, de-duplicated and sorted; a comma or an inner line "
    "break is refused.",
    false};

constexpr ToolArg kEntryId = Id("The entry's ID, exactly as printed when it was added.");
constexpr ToolArg kTodoId = Id("The todo's ID, exactly as printed when it was added.");

// The hints of tools that only read, of writes whose repetition changes
// nothing more, and of other writes (an add is one: only a call with an
// event_key is safe to repeat).
constexpr ToolHints kReads{true, true, false};
constexpr ToolHints kRetrySafeWrite{false, true, false};
// backup belongs here too: its output file must not exist, so the same call cannot succeed twice
// in a row.
constexpr ToolHints kWrite{false, false, false};

// Branch 0 of the status schema, the one the kAdd shape also uses. backup answers with branch 1
// and so spells out its result in its row.
constexpr ToolResult kStatusResult{ResultShape::kStatus, "", "", 0};

// The scope of the reading tools, the end of each one's description.
#define JOT_SCOPE_NOTE \
  " Without project, no_project or all_projects only the server's project is read."

}  // namespace

// The fields of a row are given by position, so their order must match ToolRow. A paged result
// names the schema of one record first and then the member that holds the array: "entry",
// "entries". The page core comes last and is null where left out. JOT_SCOPE_NOTE joins the
// description as an adjacent literal, so it must stay a plain string literal. The order of the
// rows is the order clients see.
const std::vector<ToolRow>& ToolRows() {
  // Built at the first call, which the language makes safe when threads race for it, and never
  // deleted. Pointers to rows and views into them therefore stay good until the process ends, even
  // while other static objects are being destroyed.
  static const std::vector<ToolRow>* rows = new std::vector<ToolRow>{
      {"add_entry",
       Family::kJournal,
       "add",
       "Record a journal entry",
       "Record one short entry in the project's development journal: a milestone, release, "
       "deployment, migration, decision or blocker. Give an event_key (a stable name for the "
       "event) whenever a retry is possible: the same key with the same content returns the "
       "stored entry's ID with status existing instead of a second entry; the same key with "
       "other content fails, naming the stored entry and the fields that differ. Without an "
       "event_key every call adds an entry. Without project the entry belongs to the server's "
       "project (journal_info names it).",
       kWrite,
       {ResultShape::kAdd},
       {Required(AddInput("kind")), Required(AddInput("summary")), AddInput("details"),
        AddInput("tags"), AddInput("source_ref"), AddInput("event_key"), AddInput("timezone"),
        AddInput("occurred_at"), kProjectOwner, kNoProjectOwner}},
      {"list_entries",
       Family::kJournal,
       "list",
       "List journal entries",
       "Journal entries matching every given filter, newest first, one page at a time (20 by "
       "default): next_offset, present while more follow, is the offset of the next page. Use "
       "search to look for earlier decisions or blockers before acting, details first_line or "
       "none to scan many." JOT_SCOPE_NOTE,
       kReads,
       {ResultShape::kPage, "entry", "entries"},
       {kProjectFilter, kNoProjectFilter, kAllProjects, kTag, kUntagged, kSearch, kKind, kSince,
        kUntil, kTimezone, kLimit, kOffset, kDetails, kEventKey},
       commands::ListPageCore},
      {"show_entry",
       Family::kJournal,
       "show",
       "Show one journal entry",
       "One journal entry by its ID, its details whole unless details asks for less (for an "
       "entry too large for one answer).",
       kReads,
       {ResultShape::kRecord, "entry"},
       {kEntryId, kDetails},
       commands::ShowPageCore},
      {"export_entries",
       Family::kJournal,
       "export",
       "Export journal entries",
       "Every journal entry matching the filters, newest first, as Markdown for people "
       "(default) or as JSON objects, in pages as large as an answer may be. Each page is one "
       "JSON object given as the text block alone, without structured content: "
       "{\"entries\":[...]} (format json) or {\"markdown\":\"...\"} (format markdown), with "
       "next_cursor, present while more follow, the cursor of the next page. Pages stay exact "
       "while entries are added." JOT_SCOPE_NOTE,
       kReads,
       {ResultShape::kExport, "entry"},
       {Flag("format", "format", JsonKind::kString, SchemaFrom::kEnum, "[\"markdown\",\"json\"]",
             "markdown (default): one text for people; json: the entries as objects."),
        Flag("date", "date", JsonKind::kString, SchemaFrom::kTyped, "",
             "One local date (YYYY-MM-DD); not together with since or until."),
        kProjectFilter, kNoProjectFilter, kAllProjects, kTag, kUntagged, kSearch, kKind, kSince,
        kUntil, kTimezone, kDetails,
        PageArg("cursor", JsonKind::kString, SchemaFrom::kTyped, "",
                "Where the page starts: the next_cursor of the page before, as given. Without "
                "it, at the newest match.")},
       commands::ExportPageCore},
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
       {Required(kTodoTitle), kNewTodoDetails, kNewTodoTags, kProjectOwner, kNoProjectOwner}},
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
       "Todos matching every given filter, newest first, open ones by default, 20 per page: "
       "next_offset, present while more follow, is the offset of the next page." JOT_SCOPE_NOTE,
       kReads,
       {ResultShape::kPage, "todo", "todos"},
       {Flag("status", "status", JsonKind::kString, SchemaFrom::kEnum,
             "[\"open\",\"done\",\"all\"]", "open (default), done or all."),
        kTag, kUntagged, kSearch, kTodoProjectFilter, kNoProjectFilter, kAllProjects, kLimit,
        kOffset},
       commands::TodoListPageCore},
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
       "recently updated one of that day. list_recaps finds the days that have one; the "
       "daily_recap prompt and save_recap write one.",
       kReads,
       {ResultShape::kRecord, "recap"},
       {Required(kRecapDate), kTimezone, kRecapLanguage}},
      {"list_recaps",
       Family::kRecap,
       "list",
       "List daily recaps",
       "Stored recaps, newest day first, 20 per page: next_offset, present while more follow, "
       "is the offset of the next page. since and until are dates compared with the recaps' own "
       "dates; show_recap reads one day's recap.",
       kReads,
       {ResultShape::kPage, "recap", "recaps"},
       {Flag("since", "since", JsonKind::kString, SchemaFrom::kTyped, "",
             "First date (YYYY-MM-DD), inclusive."),
        Flag("until", "until", JsonKind::kString, SchemaFrom::kTyped, "",
             "Last date (YYYY-MM-DD), inclusive."),
        kRecapLanguage, kLimit, kOffset},
       commands::RecapListPageCore},
      {"journal_info",
       Family::kJournal,
       "info",
       "Describe the journal",
       "Which journal the server works on (backend and name), the project that reads and adds "
       "without a project use, how the journal names projects, the program's version, and a "
       "warning when the server's project root is a poor place to infer projects from.",
       kReads,
       {ResultShape::kRecord, "info"},
       {}},
  };
  return *rows;
}

#undef JOT_SCOPE_NOTE

// An exact comparison, letter case included. The pointer leads into the list of ToolRows, so the
// caller must not free it and may keep it.
const ToolRow* FindToolRow(std::string_view name) {
  // The loop variable has to be a reference: with a copy, the address returned would be that of a
  // local that is gone.
  for (const ToolRow& row : ToolRows()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The names of tools, arguments and result members in this text are typed by hand. Renaming one in
// the rows does not change it here, so both places must be edited together.
std::string_view ToolInstructions() {
  return "jotline is the development journal of the project the server runs in: short, dated "
         "entries about milestones, releases, deployments, migrations, decisions and blockers, "
         "each with a one-line summary, optional Markdown details and tags, plus a small todo "
         "list. Record what happened and what was decided with add_entry; read the history with "
         "list_entries and show_entry before redoing past work. Reads and adds without a "
         "project use the server's project (journal_info names it and the journal); "
         "all_projects: true reads every project. Listings come in pages: pass next_offset "
         "(list_entries, todo_list, list_recaps) or next_cursor (export_entries) back for the "
         "next one, and ask for details first_line or none to scan many entries. Give add_entry "
         "an event_key that is stable for the event: repeating the call with the same key and "
         "content returns the entry already recorded instead of adding a second one, so a retry "
         "with it is safe; without one every call adds an entry. To write a day's recap, get "
         "the daily_recap prompt for that date (its entries and how to write it) and store the "
         "recap with save_recap; show_recap reads one day's recap back, list_recaps lists them.";
}

std::string ArgumentNamesIn(const ToolRow& tool, std::string_view message) {
  // The characters a flag name is made of. Anything else ends the name, so in "--tag=x" or
  // "--tag," the flag is "tag", and the sign after it is kept.
  auto flag_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  };
  std::string out;
  // Enough for the whole result with the present rows: no argument name is longer than its flag
  // with the two dashes, "tags" against "--tag" being the closest.
  out.reserve(message.size());
  size_t i = 0;
  while (i < message.size()) {
    // A flag starts only at the beginning or after a character that cannot belong to one. "(--tag"
    // is replaced; "pre--tag" and "---tag" are left alone.
    const bool at_word = i == 0 || !flag_char(message[i - 1]);
    // Near the end substr gives fewer than two characters rather than failing, so a last single
    // dash just does not match.
    if (at_word && message.substr(i, 2) == "--") {
      // The name is read to its end before it is compared, so a flag is never matched by its
      // beginning: "--tag-list" is not taken for "--tag".
      size_t end = i + 2;
      while (end < message.size() && flag_char(message[end])) ++end;
      const std::string_view flag = message.substr(i + 2, end - i - 2);
      const ToolArg* named = nullptr;
      for (const ToolArg& arg : tool.args) {
        const bool takes_flag =
            arg.target == ArgTarget::kFlag || arg.target == ArgTarget::kRepeatedFlag;
        // A bare "--" gives an empty name, which must match nothing. Page, positional and
        // add-input arguments have no flag and are passed over.
        if (takes_flag && !flag.empty() && arg.flag == flag) named = &arg;
      }
      if (named != nullptr) {
        out.append(named->name);
        // Skips the dashes and the flag name in one step, as the argument name has taken their
        // place.
        i = end;
        continue;
      }
    }
    // A flag that was not recognised also comes here, one character at a time. After its first
    // dash the rest no longer counts as a word start, so it is not looked up again.
    out.push_back(message[i]);
    ++i;
  }
  return out;
}

}  // namespace jot::mcp
