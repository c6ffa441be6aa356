// The one command table and what every row shares: the journal commands'
// flags and checks, opening the journal a --db value names, and the small
// JSON results several cores print.
#include <cstdlib>
#include <memory>
#include <string>

#include "base/flags.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "commands/commands.h"
#include "journal/open.h"
#include "journal/project_naming.h"

namespace jot::commands {
namespace {

using Command = JournalCommand;

// A linear scan, enough for the two or three commands each call lists.
bool Is(Command c, std::initializer_list<Command> set) {
  for (Command s : set) {
    if (s == c) return true;
  }
  return false;
}

// Adapts DefineJournalFlags to the signature CommandRow stores, picking the row's journal command
// and the journal part of the arguments.
void JournalRowFlags(const CommandRow& row, base::FlagSet& set, CommandArgs& args) {
  DefineJournalFlags(row.journal, set, args.journal);
}

void TodoRowFlags(const CommandRow& row, base::FlagSet& set, CommandArgs& args) {
  DefineTodoFlags(row.todo, set, args.todo);
}

// One row per command: the family gives flags, help and checks, the row's
// own behaviour is its core.
constexpr CommandRow JournalRow(std::string_view name, Command command, Core core,
                                RetrySafety retry) {
  return {Family::kJournal,       name, command, TodoCommand::kAdd, JournalRowFlags,
          ValidateJournalCommand, core, retry};
}

constexpr CommandRow TodoRow(std::string_view name, TodoCommand sub, Core core, RetrySafety retry) {
  return {Family::kTodo, name, Command::kAdd, sub, TodoRowFlags, ValidateTodoCommand, core, retry};
}

constexpr CommandRow RecapRow(std::string_view name, Command command, Core core,
                              RetrySafety retry) {
  // Recap commands share the Command enum with the journal ones, so row.journal is meaningful here
  // too. DefineRecapFlags already has the signature a row needs and goes in without an adapter.
  return {Family::kRecap,       name, command, TodoCommand::kAdd, DefineRecapFlags,
          ValidateRecapCommand, core, retry};
}

constexpr CommandRow TokenRow(std::string_view name, Command command, Core core,
                              RetrySafety retry) {
  return {Family::kToken,       name, command, TodoCommand::kAdd, DefineTokenFlags,
          ValidateTokenCommand, core, retry};
}

using enum RetrySafety;

const CommandRow kTable[] = {
    JournalRow("add", Command::kAdd, AddCore, kWithEventKey),
    JournalRow("list", Command::kList, ListCore, kAlways),
    JournalRow("show", Command::kShow, ShowCore, kAlways),
    JournalRow("export", Command::kExport, ExportCore, kAlways),
    JournalRow("backup", Command::kBackup, BackupCore, kNever),
    JournalRow("import", Command::kImport, ImportCore, kNever),
    JournalRow("report", Command::kReport, ReportCore, kAlways),
    JournalRow("index", Command::kIndex, IndexCore, kNever),
    JournalRow("info", Command::kInfo, InfoCore, kAlways),
    // Setting the naming it already has changes nothing: a second run is safe.
    JournalRow("projects", Command::kProjects, ProjectsCore, kAlways),
    TodoRow("add", TodoCommand::kAdd, TodoAddCore, kNever),
    TodoRow("list", TodoCommand::kList, TodoListCore, kAlways),
    TodoRow("show", TodoCommand::kShow, TodoShowCore, kAlways),
    TodoRow("update", TodoCommand::kUpdate, TodoUpdateCore, kNever),
    TodoRow("done", TodoCommand::kDone, TodoDoneCore, kNever),
    TodoRow("reopen", TodoCommand::kReopen, TodoReopenCore, kNever),
    // A save that is run again finds what the first one stored and changes
    // nothing more.
    RecapRow("save", Command::kRecapSave, RecapSaveCore, kAlways),
    RecapRow("show", Command::kRecapShow, RecapShowCore, kAlways),
    RecapRow("list", Command::kRecapList, RecapListCore, kAlways),
    RecapRow("prompt", Command::kRecapPrompt, RecapPromptCore, kAlways),
    // An add run again finds its name taken; a revoke run again finds no
    // token: neither says what the first run did.
    TokenRow("add", Command::kTokenAdd, TokenAddCore, kNever),
    TokenRow("list", Command::kTokenList, TokenListCore, kAlways),
    TokenRow("revoke", Command::kTokenRevoke, TokenRevokeCore, kNever),
};

}  // namespace

// The pointer leads into the static table, so it stays valid for the whole run and must not be
// freed. Asking for kTodo and "add" passes over the journal's "add" because the family differs; an
// unknown pair gives nullptr.
const CommandRow* FindCommand(Family family, std::string_view name) {
  for (const CommandRow& row : kTable) {
    if (row.family == family && row.name == name) return &row;
  }
  return nullptr;
}

// Most rows answer by themselves; only the journal's add depends on its input, where an event key
// makes the difference.
bool RetryIsSafe(const CommandRow& row, const CommandArgs& args) {
  switch (row.retry) {
    case RetrySafety::kAlways:
      return true;
    case RetrySafety::kWithEventKey:
      return AddInputHasEventKey(args);
    case RetrySafety::kNever:
      return false;
  }
  // Reached only by a value outside the enum, which then counts as not repeatable.
  return false;
}

// Registers just the flags the command takes, each bound to a field of `flags`. Several names are
// registered in more than one block, so the blocks sharing a name must cover different commands:
// "timezone" comes from the filters or from show, "output" from backup or report, "format" from
// export or from list and show.
void DefineJournalFlags(Command c, base::FlagSet& set, JournalFlags& flags) {
  set.String("db", &flags.db, "", "SQLite path");
  const bool filters = Is(c, {Command::kList, Command::kExport, Command::kReport});
  if (filters || c == Command::kAdd) {
    set.Bool("no-project", &flags.no_project, "omit or filter missing project source");
    // Both uses fill the same field; only the help differs, since add sets a project where the
    // others filter by one.
    set.String("project", &flags.project, "",
               c == Command::kAdd ? "project path override" : "project path");
  }
  if (c == Command::kAdd) {
    set.String("json", &flags.json, "-", "JSON input, only stdin (-) is supported");
  }
  if (filters) {
    set.String("tag", &flags.tag, "", "filter by tag");
    set.Bool("untagged", &flags.untagged, "only entries without tags");
    set.String("search", &flags.search, "", "literal substring in summary or details");
    set.String("kind", &flags.kind, "", "event type");
    set.String("since", &flags.since, "", "first local date, inclusive");
    set.String("until", &flags.until, "", "last local date, inclusive");
    set.String("timezone", &flags.timezone, "", "timezone for date filters");
  }
  if (c == Command::kList) {
    set.Int("limit", &flags.limit, journal::kDefaultPageSize, "page size");
    set.Int("offset", &flags.offset, 0, "offset");
    set.String("event-key", &flags.event_key, "", "only the entries of exactly this event key");
    set.Unlisted("event-key");
  }
  if (c == Command::kExport) {
    set.String("format", &flags.format, "markdown", "markdown or json");
  }
  // Flags added to list and show stay out of their listings, which scripts
  // and tests read byte for byte; the manual and the completions name them.
  if (Is(c, {Command::kList, Command::kShow})) {
    // Sets the boolean flags.text, not the flags.format string that export uses, so
    // ValidateJournalCommand's format check need not cover it.
    set.UnlistedChoice("format", "text", &flags.text, "lines for a person instead of JSON");
  }
  if (c == Command::kShow) {
    set.String("timezone", &flags.timezone, "", "timezone of the times --format text shows");
    set.Unlisted("timezone");
  }
  if (Is(c, {Command::kExport, Command::kReport})) {
    // List is a filtering command but takes no --date; a single day there needs --since and
    // --until with the same date.
    set.String("date", &flags.date, "", "single local date");
  }
  if (c == Command::kBackup) {
    set.String("output", &flags.output, "", "new backup file path");
  }
  if (c == Command::kReport) {
    set.String("output", &flags.output, "",
               "HTML file to write, replaced in one step (default: standard output)");
    set.String("language", &flags.language, "",
               "recap language to show where a day has several (default: the latest)");
  }
  if (c == Command::kImport) {
    set.String("from", &flags.from, "", "journal file or server URI to copy from");
    set.List("map-project", &flags.map_project, "OLD=NEW: import project OLD as NEW (repeatable)");
  }
  if (c == Command::kIndex) {
    set.Bool("rebuild", &flags.rebuild, "drop the index and build it anew from the entries");
  }
  if (c == Command::kProjects) {
    set.String("by", &flags.by, "", "name the journal's projects by path or repository");
  }
}

// Runs the checks in order and returns the first failure, so a command line with several mistakes
// reports one. It looks only at arguments and opens no journal. Dates are not checked here.
absl::Status ValidateJournalCommand(const CommandRow& row, CommandArgs& args) {
  const Command c = row.journal;
  const JournalFlags& flags = args.journal;
  if (flags.no_project && !flags.project.empty()) {
    return base::Error("--project and --no-project are mutually exclusive");
  }
  if (flags.untagged && !flags.tag.empty()) {
    return base::Error("--tag and --untagged are mutually exclusive");
  }
  if (c == Command::kShow) {
    if (args.positional.size() != 1) return base::Error("show requires one entry id");
  } else if (!args.positional.empty()) {
    return base::Error("unexpected positional arguments");
  }
  // Applies to every journal command although only list registers these flags, so the others pass
  // only while the initial values in JournalFlags satisfy it.
  if (!(flags.limit > 0 && flags.offset >= 0)) {
    return base::Error("limit must be positive and offset nonnegative");
  }
  if (c == Command::kBackup && flags.output.empty()) return base::Error("--output is required");
  if (c == Command::kImport && flags.from.empty()) return base::Error("--from is required");
  // The parsed map is thrown away; only its status matters here, so a malformed OLD=NEW stops the
  // import before its core runs.
  if (c == Command::kImport) JOT_RETURN_IF_ERROR(ParseProjectMap(flags.map_project).status());
  if (c == Command::kExport && flags.format != "markdown" && flags.format != "json") {
    return base::Error("format must be markdown or json");
  }
  // Given tells a missing --by from an empty one: without the flag the command passes, while an
  // explicit value, even "", must parse as a naming.
  if (c == Command::kProjects && args.Given("by") && !journal::ParseProjectNaming(flags.by).ok()) {
    return base::Error("--by must be path or repository");
  }
  return absl::OkStatus();
}

// An empty flag means the default path; a failure to find that path or to open the journal is
// returned unchanged.
absl::StatusOr<std::unique_ptr<journal::Store>> OpenStore(const std::string& db_flag) {
  std::string location = db_flag;
  if (location.empty()) {
    JOT_ASSIGN_OR_RETURN(location, journal::DefaultPath());
  }
  // The journal:: qualifier matters: a bare OpenStore would name this function and recurse.
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<journal::Store> store, journal::OpenStore(location));
  // Searches without the index, to check it against the scan.
  const char* use_index = std::getenv("JOTLINE_SEARCH_INDEX");
  // The null test comes first because a string_view can't be built from a null pointer. Only the
  // exact text "off" turns the index off; "OFF" or "0" leaves it as it was.
  if (use_index != nullptr && std::string_view(use_index) == "off") store->UseSearchIndex(false);
  return store;
}

std::string StatusJson(std::string_view id, std::string_view status) {
  return base::JsonStringMap({{"id", std::string(id)}, {"status", std::string(status)}});
}

// The text moves into the closure because write runs after this function has returned. Empty text
// succeeds without touching the output.
CommandResult TextResult(std::string text) {
  CommandResult result;
  result.write = [text = std::move(text)](base::Output& out) {
    return text.empty() ? absl::OkStatus() : out.Write(text);
  };
  return result;
}

// Takes the value by copy so the newline can be appended and both go out in one Write.
absl::Status WriteJsonLine(base::Output& out, std::string value) {
  value.push_back('\n');
  return out.Write(value);
}

// Relies on ValidateJournalCommand having refused an empty output path. The "created" result is
// built only once Backup has succeeded; a failure returns its status and no JSON.
absl::StatusOr<CommandResult> BackupCore(CoreContext& context, const CommandArgs& args) {
  JOT_RETURN_IF_ERROR(context.store.Backup(args.journal.output));
  CommandResult result;
  // Keys are written in sorted order: path, then status.
  result.json = base::JsonStringMap({{"path", args.journal.output}, {"status", "created"}});
  return result;
}

}  // namespace jot::commands
