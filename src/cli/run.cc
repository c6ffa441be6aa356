#include "cli/run.h"

#include <signal.h>

#include <map>
#include <memory>
#include <string>

#include "absl/strings/str_format.h"
#include "base/flags.h"
#include "base/fs.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "base/status.h"
#include "cli/commands.h"
#include "cli/usage.h"
#include "journal/store.h"

namespace jot::cli {
namespace {

using Command = JournalCommand;

struct CommandName {
  std::string_view name;
  Command command;
};

constexpr CommandName kCommands[] = {
    {"add", Command::kAdd},       {"list", Command::kList},     {"show", Command::kShow},
    {"export", Command::kExport}, {"backup", Command::kBackup},
    {"import", Command::kImport},
};

bool Is(Command c, std::initializer_list<Command> set) {
  for (Command s : set) {
    if (s == c) return true;
  }
  return false;
}

}  // namespace

std::optional<JournalCommand> FindJournalCommand(std::string_view name) {
  for (const CommandName& row : kCommands) {
    if (row.name == name) return row.command;
  }
  return std::nullopt;
}

void DefineJournalFlags(Command c, base::FlagSet& set, JournalFlags& flags) {
  set.String("db", &flags.db, "", "SQLite path");
  const bool filters = Is(c, {Command::kList, Command::kExport});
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
    set.String("date", &flags.date, "", "single local date");
  }
  if (c == Command::kBackup) {
    set.String("output", &flags.output, "", "new backup file path");
  }
  if (c == Command::kImport) {
    set.String("from", &flags.from, "", "local journal file to copy from");
  }
}

namespace {

// The checks that need no resources, in their fixed order.
absl::Status Validate(Command c, const JournalFlags& flags,
                      const std::vector<std::string>& positional) {
  if (flags.no_project && !flags.project.empty()) {
    return base::Error("--project and --no-project are mutually exclusive");
  }
  if (flags.untagged && !flags.tag.empty()) {
    return base::Error("--tag and --untagged are mutually exclusive");
  }
  if (c == Command::kShow) {
    if (positional.size() != 1) return base::Error("show requires one entry id");
  } else if (!positional.empty()) {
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

absl::Status RunBody(Command c, CommandContext& context) {
  switch (c) {
    case Command::kAdd:
      return RunAdd(context);
    case Command::kList:
      return RunList(context);
    case Command::kShow:
      return RunShow(context);
    case Command::kExport:
      return RunExport(context);
    case Command::kBackup:
      return RunBackup(context);
    case Command::kImport:
      return RunImport(context);
  }
  return base::Error("unreachable command");
}

// Dispatch and the journal commands; an error's message becomes the JSON
// error line.
absl::Status Dispatch(const std::vector<std::string>& args, base::Input& in, base::Output& out,
                      base::Output& err) {
  if (args[0] == "todo") {
    return RunTodo(std::vector<std::string>(args.begin() + 1, args.end()), in, out, err);
  }
  const std::optional<Command> found = FindJournalCommand(args[0]);
  if (!found) return base::Error("unknown command " + base::Quote(args[0]));
  const Command command = *found;

  JournalFlags flags;
  base::FlagSet set(args[0], &err);
  DefineJournalFlags(command, set, flags);
  set.SetUsage([&] {
    std::string text = absl::StrFormat("Usage: jotline %s [options]\n\n", args[0]);
    text += set.Listing();
    if (command == Command::kAdd) text += kAddReference;
    (void)err.Write(text);
  });
  switch (set.Parse(std::vector<std::string>(args.begin() + 1, args.end()))) {
    case base::ParseOutcome::kHelpRequested:
      return absl::OkStatus();
    case base::ParseOutcome::kFailed:
      return base::Error(set.error());
    case base::ParseOutcome::kParsed:
      break;
  }
  JOT_RETURN_IF_ERROR(Validate(command, flags, set.positional()));

  JOT_ASSIGN_OR_RETURN(std::unique_ptr<journal::Store> store, OpenStore(flags.db));
  JOT_ASSIGN_OR_RETURN(const std::string working_directory, base::CurrentDirectory());
  CommandContext context{flags, set.positional(), *store, working_directory, in, out, err};
  return RunBody(command, context);
}

}  // namespace

absl::StatusOr<std::unique_ptr<journal::Store>> OpenStore(const std::string& db_flag) {
  std::string location = db_flag;
  if (location.empty()) {
    JOT_ASSIGN_OR_RETURN(location, journal::DefaultPath());
  }
  return journal::OpenStore(location);
}

absl::Status WriteJsonLine(base::Output& out, std::string value) {
  value.push_back('\n');
  return out.Write(value);
}

absl::Status RunBackup(CommandContext& context) {
  JOT_RETURN_IF_ERROR(context.store.Backup(context.flags.output));
  // Keys are written in sorted order: path, then status.
  return WriteJsonLine(
      context.out, base::JsonStringMap({{"path", context.flags.output}, {"status", "created"}}));
}

int Run(const std::vector<std::string>& args, base::Input& in, base::Output& out,
        base::Output& err) {
  if (args.empty() || args[0] == "help" || args[0] == "--help") {
    (void)out.Write(kMainUsage);
    return 0;
  }
  const absl::Status status = Dispatch(args, in, out, err);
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
