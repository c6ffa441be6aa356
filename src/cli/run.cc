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
#include "cli/server_handoff.h"
#include "cli/usage.h"
#include "commands/commands.h"
#include "journal/store.h"

namespace jot::cli {
namespace {

using commands::CommandArgs;
using commands::CommandResult;
using commands::CommandRow;
using commands::CoreContext;
using commands::Family;
using commands::WriteJsonLine;

// The listing comes from the flag set, so the row's flags must be defined before this is called.
std::string JournalHelp(const CommandRow& row, const base::FlagSet& set) {
  std::string text = absl::StrFormat("Usage: jotline %s [options]\n\n", row.name);
  text += set.Listing();
  if (row.name == "add") text += kAddReference;
  return text;
}

std::string TodoHelp(const CommandRow&, const base::FlagSet& set) {
  return std::string(kTodoUsage) + set.Listing();
}

// Whether a reading's text may carry colours: only into a terminal, and
// not when NO_COLOR is set to anything but "" (the common convention).
bool ColourWanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && no_colour[0] != '\0') return false;
  return ::isatty(1) == 1;
}

// Writes a core's result: a JSON value and a newline in one write; an
// export's text as it was gathered; a report's page through its writer.
absl::Status WriteResult(base::Output& out, CommandResult& result) {
  // The order of these tests is the rule for which field counts: a writer first, then JSON when
  // there is no text, then the text.
  if (result.write) return result.write(out);
  if (result.text == nullptr) return WriteJsonLine(out, std::move(result.json));
  if (!result.markdown) {
    // The newline joins the buffer first so that text and newline leave in one write. Growing the
    // buffer can fail, and then nothing has been written.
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
  // Each end is an offset into text, in rising order. With ends 30000, 60000, 70000 and 80000, the
  // first two stay below 65536 and are passed over, the third writes bytes 0 to 70000, and the
  // last writes the remaining 10000 however short. A block is never split, so a larger one goes
  // out whole. Without blocks nothing is written.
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
absl::Status Dispatch(const std::vector<std::string>& args, base::InputStream& in,
                      base::Output& out, base::Output& err) {
  Family family = Family::kJournal;
  std::vector<std::string> rest(args.begin(), args.end());
  if (args[0] == "todo") {
    family = Family::kTodo;
    rest.erase(rest.begin());
    if (rest.empty() || rest[0] == "help" || rest[0] == "--help") return out.Write(kTodoUsage);
  } else if (args[0] == "recap") {
    family = Family::kRecap;
    rest.erase(rest.begin());
    if (rest.empty() || rest[0] == "help" || rest[0] == "--help") return out.Write(kRecapUsage);
  } else if (args[0] == "token") {
    family = Family::kToken;
    rest.erase(rest.begin());
    if (rest.empty() || rest[0] == "help" || rest[0] == "--help") return out.Write(kTokenUsage);
  }
  const CommandRow* row = commands::FindCommand(family, rest[0]);
  if (row == nullptr) {
    std::string_view unknown = "unknown command ";
    if (family == Family::kTodo) unknown = "unknown todo command ";
    if (family == Family::kRecap) unknown = "unknown recap command ";
    if (family == Family::kToken) unknown = "unknown token command ";
    return base::Error(std::string(unknown) + base::Quote(rest[0]));
  }

  CommandArgs command_args;
  std::string set_name(row->name);
  if (family == Family::kTodo) set_name = "todo " + set_name;
  if (family == Family::kRecap) set_name = "recap " + set_name;
  if (family == Family::kToken) set_name = "token " + set_name;
  base::FlagSet set(set_name, &err);
  row->define_flags(*row, set, command_args);
  set.SetUsage([&] {
    if (family == Family::kTodo) {
      (void)err.Write(TodoHelp(*row, set));
    } else if (family == Family::kRecap) {
      (void)err.Write(std::string(kRecapUsage) + set.Listing());
    } else if (family == Family::kToken) {
      (void)err.Write(std::string(kTokenUsage) + set.Listing());
    } else {
      (void)err.Write(JournalHelp(*row, set));
    }
  });
  std::vector<std::string> flag_args(rest.begin() + 1, rest.end());
  // Todo flags may stand before or after the title or ID, token flags
  // before or after the name.
  if (family == Family::kTodo || family == Family::kToken) {
    flag_args = commands::TodoArgs(set, flag_args);
  }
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
  // directory, the todo commands (and the token commands, whose --project
  // reads it) after.
  const std::string& db = family == Family::kTodo ? command_args.todo.db : command_args.journal.db;
  std::string working_directory;
  if (family == Family::kTodo || family == Family::kToken) {
    JOT_ASSIGN_OR_RETURN(working_directory, base::CurrentDirectory());
  }
  JOT_ASSIGN_OR_RETURN(std::unique_ptr<journal::Store> store, commands::OpenStore(db));
  if (family == Family::kJournal) {
    JOT_ASSIGN_OR_RETURN(working_directory, base::CurrentDirectory());
  }
  CoreContext context{*store, working_directory, in, err, ::isatty(2) == 1, ColourWanted()};
  JOT_ASSIGN_OR_RETURN(CommandResult result, row->core(context, command_args));
  return WriteResult(out, result);
}

}  // namespace

int Run(const std::vector<std::string>& args, base::InputStream& in, base::Output& out,
        base::Output& err, std::span<const ServerCommand> servers) {
  if (args.empty() || args[0] == "help" || args[0] == "--help") {
    (void)out.Write(kMainUsage);
    return 0;
  }
  // Like help, the version opens nothing and ignores what follows it.
  if (args[0] == "version" || args[0] == "--version") {
    (void)out.Write(VersionLine());
    return 0;
  }
  // Answered by every program, so that it needs no hand-off.
  if (args[0] == kServeCommand && AsksForHelp(args)) {
    (void)err.Write(kServeUsage);
    return 0;
  }
  absl::Status status;
  const ServerCommand* server = nullptr;
  bool serves = false;
  for (const ServerCommand& candidate : servers) {
    if (args[0] == candidate.name) server = &candidate;
    if (candidate.name == kServeCommand) serves = true;
  }
  if (!serves && !AsksForHelp(args) && IsServeRun(args)) {
    // The hand-off found no jotline-serve to run this.
    status = base::Error(args[0] + ": " + std::string(kServeProgramMissing));
  } else if (server != nullptr) {
    // A server, not one command: it reads messages from standard input
    // until the input ends.
    absl::StatusOr<int> served =
        server->run(std::vector<std::string>(args.begin() + 1, args.end()), 0, out, err);
    if (served.ok()) return *served;
    status = served.status();
  } else {
    status = Dispatch(args, in, out, err);
  }
  if (status.ok()) return 0;
  (void)WriteJsonLine(err, base::JsonStringMap({{"error", std::string(base::Message(status))}}));
  return 1;
}

int Main(int argc, char** argv, std::span<const ServerCommand> servers) {
  // A reader that goes away must make a write fail with an error, not kill
  // the process with a signal: every outcome is status 0 or 1.
  ::signal(SIGPIPE, SIG_IGN);
  base::FdInput in(0);
  base::FdOutput out(1), err(2);
  return Run(std::vector<std::string>(argv + 1, argv + argc), in, out, err, servers);
}

}  // namespace jot::cli
