// Every command of the program, journal and todo alike, in one table: its
// name, its flags, its help and its core. A core takes the command's typed
// arguments and returns its one result or the error whose message becomes
// the JSON error line. The command line (cli/run.cc) and the MCP server
// (mcp/journal_tools.cc) are two front ends that fill the same arguments and
// call the same cores, so a behaviour cannot differ between them.
#ifndef JOTLINE_COMMANDS_COMMANDS_H_
#define JOTLINE_COMMANDS_COMMANDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/flags.h"
#include "base/json_reader.h"
#include "base/large_buffer.h"
#include "base/stream.h"
#include "commands/todo_args.h"
#include "journal/entry_query.h"
#include "journal/import.h"
#include "journal/store.h"

namespace jot::commands {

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
  std::string event_key;
  std::string since;
  std::string until;
  std::string timezone;
  int64_t limit = journal::kDefaultPageSize;
  int64_t offset = 0;
  std::string format = "markdown";
  bool text = false;  // list and show, --format text: lines for a person
  std::string date;
  std::string output;
  std::string from;
  std::vector<std::string> map_project;  // import: OLD=NEW, each as given
  bool rebuild = false;
  std::string by;        // projects: the naming to set; empty reads it
  std::string language;  // recap commands
  std::string scope;     // token add: read or write

  bool operator==(const JournalFlags&) const = default;
};

// The recap and token commands are rows of their own families that share
// these flags.
enum class JournalCommand {
  kAdd,
  kList,
  kShow,
  kExport,
  kBackup,
  kImport,
  kReport,
  kIndex,
  kInfo,
  kProjects,
  kRecapSave,
  kRecapShow,
  kRecapList,
  kRecapPrompt,
  kTokenAdd,
  kTokenList,
  kTokenRevoke,
};

// Registers on `set` exactly the flags `command` accepts, with `flags` as
// their targets; a flag the command does not define keeps its default.
void DefineJournalFlags(JournalCommand command, base::FlagSet& set, JournalFlags& flags);

// A command's typed arguments: the flag values of its family, the flags
// that were given (absent and default differ for some todo flags) and the
// positional arguments.
struct CommandArgs {
  JournalFlags journal;
  TodoFlags todo;
  std::set<std::string, std::less<>> given;
  std::vector<std::string> positional;
  // add, from a front end that has decoded its JSON input already: the
  // object, whose raw text and members' raw texts lie in
  // `decoded_input_text`. When set, the add decodes this object by the rules
  // of standard input, its raw text taking the size limit, instead of
  // reading standard input. Both must outlive the core's call.
  const base::JsonValue* decoded_input = nullptr;
  std::string_view decoded_input_text;

  bool Given(std::string_view name) const { return given.find(name) != given.end(); }
};

// What a core works with besides its arguments.
struct CoreContext {
  journal::Store& store;
  const std::string& working_directory;  // absolute; projects are resolved against it
  base::InputStream& in;   // add and `--json -`: where the one JSON object is read from
  base::Output& progress;  // import: where a progress line may go
  bool show_progress = false;
  // --format text: whether the text may carry terminal colours. The front
  // end decides (it knows where the text goes); a core never does.
  bool colour = false;
  // A caller on another machine (`jotline serve`): every project value is
  // stored project text, taken as given, never resolved against a
  // directory or handed to git, and nothing is inferred from
  // `working_directory` (which is empty).
  bool projects_as_names = false;
  // report: the page is served, so its days and projects link to the page
  // filtered to them (`?date=`, `?project=`).
  bool page_links = false;
  // report: leave the recaps out. A recap tells of a whole day, every
  // project in it, so a caller held to one project is shown none.
  bool without_recaps = false;
};

// A command's one result: a JSON value (without the final newline), or for
// an export the whole text, or for a report or a text reading a
// writer of the whole page or text, gathered before anything is written.
struct CommandResult {
  std::string json;
  std::unique_ptr<base::LargeBuffer> text;  // export: a JSON array, or Markdown blocks
  bool markdown = false;                    // text holds Markdown blocks
  std::vector<size_t> block_ends;           // Markdown: where each entry's block ends
  // report: writes the page, whose parts stay where they were built rather
  // than being copied into one string first.
  std::function<absl::Status(base::Output&)> write;
};

using Core = absl::StatusOr<CommandResult> (*)(CoreContext& context, const CommandArgs& args);

enum class Family { kJournal, kTodo, kRecap, kToken };

// Whether a long-lived front end may run a call once more, on a new
// connection, after the server connection was lost under it (the server
// may or may not have done the work): kAlways for a read; kWithEventKey
// for an add, whose non-empty event_key makes a second try find the entry
// the first one stored; kNever for every other write (a todo change, a
// backup, an import, an index build), which could be done twice or must be
// looked at first.
enum class RetrySafety { kAlways, kWithEventKey, kNever };

// One row of the table.
struct CommandRow {
  Family family;
  std::string_view name;
  // Which command of its family the row is (the other member is unused).
  JournalCommand journal;
  TodoCommand todo;
  // Registers exactly the flags the command accepts, targets in `args`.
  void (*define_flags)(const CommandRow& row, base::FlagSet& set, CommandArgs& args);
  // The checks that need no resources, in their fixed order; may move a
  // positional argument into its field (the title of `todo add`).
  absl::Status (*validate)(const CommandRow& row, CommandArgs& args);
  Core core;
  RetrySafety retry;
};

// Whether a call of `row` with `args` that failed because the server
// connection was lost may run once more (see RetrySafety). An add counts
// as keyed only with its input decoded already (CommandArgs::decoded_input).
bool RetryIsSafe(const CommandRow& row, const CommandArgs& args);

// add: whether the decoded input holds a non-empty event_key, read by the
// rules the add decodes it by (a member spelled in another case counts,
// the last of repeated members wins, null empties it). False without a
// decoded input, or with one the add would refuse.
bool AddInputHasEventKey(const CommandArgs& args);

// The row of that family and name, or nullptr.
const CommandRow* FindCommand(Family family, std::string_view name);

// The cores, one file per command family.
absl::StatusOr<CommandResult> AddCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> ListCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> ShowCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> ExportCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> BackupCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> ImportCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> ReportCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> IndexCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> InfoCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> ProjectsCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> TodoAddCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> TodoUpdateCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> TodoListCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> TodoShowCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> TodoDoneCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> TodoReopenCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> RecapSaveCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> RecapShowCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> RecapListCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> RecapPromptCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> TokenAddCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> TokenListCore(CoreContext& context, const CommandArgs& args);
absl::StatusOr<CommandResult> TokenRevokeCore(CoreContext& context, const CommandArgs& args);

// Entries read per store call by export and report.
inline constexpr int64_t kExportPageSize = 1000;

// The entry filter of export and report: the list filters with the project
// resolved against the working directory, and --date as both bounds, for
// pages of kExportPageSize read one after another. Fails with the project's
// error, then "--date cannot be combined with --since or --until"; the
// dates and the zone are checked by the store when the first page is read.
absl::StatusOr<journal::EntryFilter> ExportFilter(const CoreContext& context,
                                                  const JournalFlags& flags);

// import: the --map-project values (OLD=NEW, split at the first "=", both
// kept as given, either may be empty) as a project map. Fails with
// "--map-project must be OLD=NEW" for a value without "=", and with
// "--map-project renames OLD twice: <OLD>" when two values share an OLD.
absl::StatusOr<journal::ProjectMap> ParseProjectMap(const std::vector<std::string>& values);

// The checks of each family (table.cc, todo.cc).
absl::Status ValidateJournalCommand(const CommandRow& row, CommandArgs& args);
absl::Status ValidateTodoCommand(const CommandRow& row, CommandArgs& args);
absl::Status ValidateRecapCommand(const CommandRow& row, CommandArgs& args);
// add and revoke take one name; add's --scope must be one of
// journal::kTokenScopes ("--scope must be read or write"); list takes no
// argument (token.cc).
absl::Status ValidateTokenCommand(const CommandRow& row, CommandArgs& args);

// Registers on `set` exactly the flags the recap command of `row` accepts
// (recap.cc).
void DefineRecapFlags(const CommandRow& row, base::FlagSet& set, CommandArgs& args);
// The same for the token commands (token.cc).
void DefineTokenFlags(const CommandRow& row, base::FlagSet& set, CommandArgs& args);

// Opens the database named by --db, or the default one when the flag is
// empty. The store closes itself when the pointer goes away, which happens
// before any error line is written.
absl::StatusOr<std::unique_ptr<journal::Store>> OpenStore(const std::string& db_flag);

// A status object {"id":...,"status":...}, members sorted.
std::string StatusJson(std::string_view id, std::string_view status);

// A result that writes `text` exactly, adding no newline ("" writes nothing).
CommandResult TextResult(std::string text);

// Writes one JSON value followed by a newline in a single write.
absl::Status WriteJsonLine(base::Output& out, std::string value);

// A served report page (`jotline serve`, GET /): ReportCore with a
// CoreContext whose projects_as_names and page_links are set and a
// JournalFlags holding only the page's query values (project, since,
// until, date, tag, kind, search) and, if the front end chooses, a
// timezone (empty: the server's own zone). `output` stays empty, so that
// no caller names a file: the result's `write` then writes the page, and
// its json is empty. A bad value fails with the report's own message
// ("date must be YYYY-MM-DD: …", "--date cannot be combined with --since
// or --until"), for the page of a 400 answer (report/sign_in_page.h). The
// page's header policy is report::kPageContentSecurityPolicy.

}  // namespace jot::commands

#endif  // JOTLINE_COMMANDS_COMMANDS_H_
