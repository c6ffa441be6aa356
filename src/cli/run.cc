#include "cli/run.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "absl/strings/str_format.h"
#include "base/flags.h"
#include "base/fs.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "base/status.h"
#include "cli/commands.h"
#include "cli/mcp_command.h"
#include "cli/usage.h"
#include "journal/store.h"

namespace jot::cli {
namespace {

using Command = JournalCommand;

bool Is(Command c, std::initializer_list<Command> set) {
  for (Command s : set) {
    if (s == c) return true;
  }
  return false;
}

std::string JournalHelp(const CommandRow& row, const base::FlagSet& set) {
  std::string text = absl::StrFormat("Usage: jotline %s [options]\n\n", row.name);
  text += set.Listing();
  if (row.name == "add") text += kAddReference;
  return text;
}

std::string TodoHelp(const CommandRow&, const base::FlagSet& set) {
  return std::string(kTodoUsage) + set.Listing();
}

void JournalRowFlags(const CommandRow& row, base::FlagSet& set, CommandArgs& args) {
  DefineJournalFlags(row.journal, set, args.journal);
}

void TodoRowFlags(const CommandRow& row, base::FlagSet& set, CommandArgs& args) {
  DefineTodoFlags(row.todo, set, args.todo);
}

// One row per command: the family gives flags, help and checks, the row's
// own behaviour is its core.
constexpr CommandRow JournalRow(std::string_view name, Command command, Core core) {
  return {Family::kJournal, name,        command, TodoCommand::kAdd, JournalRowFlags,
          JournalHelp,      ValidateJournalCommand, core};
}

constexpr CommandRow TodoRow(std::string_view name, TodoCommand sub, Core core) {
  return {Family::kTodo, name, Command::kAdd, sub, TodoRowFlags, TodoHelp, ValidateTodoCommand,
          core};
}

const CommandRow kTable[] = {
    JournalRow("add", Command::kAdd, AddCore),
    JournalRow("list", Command::kList, ListCore),
    JournalRow("show", Command::kShow, ShowCore),
    JournalRow("export", Command::kExport, ExportCore),
    JournalRow("backup", Command::kBackup, BackupCore),
    JournalRow("import", Command::kImport, ImportCore),
    JournalRow("report", Command::kReport, ReportCore),
    JournalRow("index", Command::kIndex, IndexCore),
    TodoRow("add", TodoCommand::kAdd, TodoAddCore),
    TodoRow("list", TodoCommand::kList, TodoListCore),
    TodoRow("show", TodoCommand::kShow, TodoShowCore),
    TodoRow("update", TodoCommand::kUpdate, TodoUpdateCore),
    TodoRow("done", TodoCommand::kDone, TodoDoneCore),
    TodoRow("reopen", TodoCommand::kReopen, TodoReopenCore),
};

// Writes a core's result: a JSON value and a newline in one write; an
// export's text as it was gathered; a report's page through its writer.
absl::Status WriteResult(base::Output& out, CommandResult& result) {
  if (result.write) return result.write(out);
  if (result.text == nullptr) return WriteJsonLine(out, std::move(result.json));
  if (!result.markdown) {
    absl::Status appended = result.text->Append("\n");
    if (!appended.ok()) return base::Wrap("export", appended);
    return out.Write(result.text->view());
  }
  // Whole blocks go out in writes of about 64 KiB: a write error stops the
  // export at once, leaving the blocks before it on standard output, and a
  // million entries do not cost a million system calls.
  constexpr size_t kWriteSize = 64 * 1024;
  const std::string_view text = result.text->view();
  size_t begin = 0;
  for (size_t i = 0; i < result.block_ends.size(); ++i) {
    const size_t end = result.block_ends[i];
    if (end - begin < kWriteSize && i + 1 < result.block_ends.size()) continue;
    JOT_RETURN_IF_ERROR(out.Write(text.substr(begin, end - begin)));
    begin = end;
  }
  return absl::OkStatus();
}

// The command line's front end: flags and standard input in, the core's
// result on standard output. An error's message becomes the JSON error line.
absl::Status Dispatch(const std::vector<std::string>& args, base::Input& in, base::Output& out,
                      base::Output& err) {
  Family family = Family::kJournal;
  std::vector<std::string> rest(args.begin(), args.end());
  if (args[0] == "todo") {
    family = Family::kTodo;
    rest.erase(rest.begin());
    if (rest.empty() || rest[0] == "help" || rest[0] == "--help") return out.Write(kTodoUsage);
  }
  const CommandRow* row = FindCommand(family, rest[0]);
  if (row == nullptr) {
    return base::Error(std::string(family == Family::kTodo ? "unknown todo command "
                                                           : "unknown command ") +
                       base::Quote(rest[0]));
  }

  CommandArgs command_args;
  base::FlagSet set(family == Family::kTodo ? "todo " + std::string(row->name)
                                            : std::string(row->name),
                    &err);
  row->define_flags(*row, set, command_args);
  set.SetUsage([&] { (void)err.Write(row->help(*row, set)); });
  std::vector<std::string> flag_args(rest.begin() + 1, rest.end());
  // Todo flags may stand before or after the title or ID.
  if (family == Family::kTodo) flag_args = TodoArgs(set, flag_args);
  switch (set.Parse(flag_args)) {
    case base::ParseOutcome::kHelpRequested:
      return absl::OkStatus();
    case base::ParseOutcome::kFailed:
      return base::Error(set.error());
    case base::ParseOutcome::kParsed:
      break;
  }
  command_args.given = set.given();
  command_args.positional = set.positional();
  JOT_RETURN_IF_ERROR(row->validate(*row, command_args));

  // The journal commands open the store before they read the working
  // directory, the todo commands after.
  const std::string& db =
      family == Family::kTodo ? command_args.todo.db : command_args.journal.db;
  std::string working_directory;
  if (family == Family::kTodo) {
    JOT_ASSIGN_OR_RETURN(working_directory, base::CurrentDirectory());
  }
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<journal::Store> store, OpenStore(db));
  if (family == Family::kJournal) {
    JOT_ASSIGN_OR_RETURN(working_directory, base::CurrentDirectory());
  }
  CoreContext context{*store, working_directory, in, err, ::isatty(2) == 1};
  JOT_ASSIGN_OR_RETURN(CommandResult result, row->core(context, command_args));
  return WriteResult(out, result);
}

}  // namespace

const CommandRow* FindCommand(Family family, std::string_view name) {
  for (const CommandRow& row : kTable) {
    if (row.family == family && row.name == name) return &row;
  }
  return nullptr;
}

std::optional<JournalCommand> FindJournalCommand(std::string_view name) {
  const CommandRow* row = FindCommand(Family::kJournal, name);
  if (row == nullptr) return std::nullopt;
  return row->journal;
}

void DefineJournalFlags(Command c, base::FlagSet& set, JournalFlags& flags) {
  set.String("db", &flags.db, "", "SQLite path");
  const bool filters = Is(c, {Command::kList, Command::kExport, Command::kReport});
  if (filters || c == Command::kAdd) {
    set.Bool("no-project", &flags.no_project, "omit or filter missing project source");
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
    set.Int("limit", &flags.limit, 100, "page size");
    set.Int("offset", &flags.offset, 0, "offset");
  }
  if (c == Command::kExport) {
    set.String("format", &flags.format, "markdown", "markdown or json");
  }
  if (Is(c, {Command::kExport, Command::kReport})) {
    set.String("date", &flags.date, "", "single local date");
  }
  if (c == Command::kBackup) {
    set.String("output", &flags.output, "", "new backup file path");
  }
  if (c == Command::kReport) {
    set.String("output", &flags.output, "",
               "HTML file to write, replaced in one step (default: standard output)");
  }
  if (c == Command::kImport) {
    set.String("from", &flags.from, "", "local journal file to copy from");
  }
  if (c == Command::kIndex) {
    set.Bool("rebuild", &flags.rebuild, "drop the index and build it anew from the entries");
  }
}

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
  if (!(flags.limit > 0 && flags.offset >= 0)) {
    return base::Error("limit must be positive and offset nonnegative");
  }
  if (c == Command::kBackup && flags.output.empty()) return base::Error("--output is required");
  if (c == Command::kImport && flags.from.empty()) return base::Error("--from is required");
  if (c == Command::kExport && flags.format != "markdown" && flags.format != "json") {
    return base::Error("format must be markdown or json");
  }
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<journal::Store>> OpenStore(const std::string& db_flag) {
  std::string location = db_flag;
  if (location.empty()) {
    JOT_ASSIGN_OR_RETURN(location, journal::DefaultPath());
  }
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<journal::Store> store, journal::OpenStore(location));
  // Searches without the index, to check it against the scan.
  const char* use_index = std::getenv("JOTLINE_SEARCH_INDEX");
  if (use_index != nullptr && std::string_view(use_index) == "off") store->UseSearchIndex(false);
  return store;
}

std::string StatusJson(std::string_view id, std::string_view status) {
  return base::JsonStringMap({{"id", std::string(id)}, {"status", std::string(status)}});
}

absl::Status WriteJsonLine(base::Output& out, std::string value) {
  value.push_back('\n');
  return out.Write(value);
}

absl::StatusOr<CommandResult> BackupCore(CoreContext& context, const CommandArgs& args) {
  JOT_RETURN_IF_ERROR(context.store.Backup(args.journal.output));
  CommandResult result;
  // Keys are written in sorted order: path, then status.
  result.json = base::JsonStringMap({{"path", args.journal.output}, {"status", "created"}});
  return result;
}

int Run(const std::vector<std::string>& args, base::Input& in, base::Output& out,
        base::Output& err) {
  if (args.empty() || args[0] == "help" || args[0] == "--help") {
    (void)out.Write(kMainUsage);
    return 0;
  }
  // Like help, the version opens nothing and ignores what follows it.
  if (args[0] == "version" || args[0] == "--version") {
    (void)out.Write(VersionLine());
    return 0;
  }
  absl::Status status;
  if (args[0] == "mcp") {
    // A server, not one command: it reads messages from standard input
    // until the input ends.
    absl::StatusOr<int> served =
        RunMcp(std::vector<std::string>(args.begin() + 1, args.end()), 0, out, err);
    if (served.ok()) return *served;
    status = served.status();
  } else {
    status = Dispatch(args, in, out, err);
  }
  if (status.ok()) return 0;
  (void)WriteJsonLine(err, base::JsonStringMap({{"error", std::string(base::Message(status))}}));
  return 1;
}

int Main(int argc, char** argv) {
  // A reader that goes away must make a write fail with an error, not kill
  // the process with a signal: every outcome is status 0 or 1.
  ::signal(SIGPIPE, SIG_IGN);
  base::FdInput in(0);
  base::FdOutput out(1), err(2);
  return Run(std::vector<std::string>(argv + 1, argv + argc), in, out, err);
}

}  // namespace jot::cli
