// What the dispatcher hands to each command body: the parsed flags, the
// positional arguments, the open store, the working directory and the
// streams. A body writes its one result to `out` only after all its work has
// succeeded, and returns the error whose message becomes the JSON error line.
#ifndef JOTLINE_CLI_COMMANDS_H_
#define JOTLINE_CLI_COMMANDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/flags.h"
#include "base/stream.h"
#include "journal/store.h"

namespace jot::cli {

// The flag values of the journal commands. A flag a command does not define
// keeps its default here.
struct JournalFlags {
  std::string db;
  bool no_project = false;
  std::string json = "-";
  std::string project;
  std::string tag;
  bool untagged = false;
  std::string search;
  std::string kind;
  std::string since;
  std::string until;
  std::string timezone;
  int64_t limit = 100;
  int64_t offset = 0;
  std::string format = "markdown";
  std::string date;
  std::string output;
  std::string from;

  bool operator==(const JournalFlags&) const = default;
};

enum class JournalCommand { kAdd, kList, kShow, kExport, kBackup, kImport };

// The journal command of exactly that name (names are case-sensitive).
std::optional<JournalCommand> FindJournalCommand(std::string_view name);

// Registers on `set` exactly the flags `command` accepts, with `flags` as
// their targets; a flag the command does not define keeps its default.
void DefineJournalFlags(JournalCommand command, base::FlagSet& set, JournalFlags& flags);

struct CommandContext {
  const JournalFlags& flags;
  const std::vector<std::string>& positional;
  journal::Store& store;
  const std::string& working_directory;  // absolute
  base::Input& in;
  base::Output& out;
  base::Output& err;  // progress lines only; errors are returned
};

absl::Status RunAdd(CommandContext& context);     // add_command.cc
absl::Status RunList(CommandContext& context);    // read_commands.cc
absl::Status RunShow(CommandContext& context);    // read_commands.cc
absl::Status RunExport(CommandContext& context);  // read_commands.cc
absl::Status RunBackup(CommandContext& context);  // run.cc
absl::Status RunImport(CommandContext& context);  // import_command.cc

// The todo family: everything after the word "todo" (todo_commands.cc).
absl::Status RunTodo(const std::vector<std::string>& args, base::Input& in, base::Output& out,
                     base::Output& err);

// Opens the database named by --db, or the default one when the flag is
// empty. The store closes itself when the pointer goes away, which happens
// before any error line is written.
absl::StatusOr<std::unique_ptr<journal::Store>> OpenStore(const std::string& db_flag);

// Writes one JSON value followed by a newline in a single write.
absl::Status WriteJsonLine(base::Output& out, std::string value);

}  // namespace jot::cli

#endif  // JOTLINE_CLI_COMMANDS_H_
