#include "mcp/journal_tools.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "base/status.h"
#include "base/stream.h"
#include "commands/commands.h"
#include "commands/json_input.h"
#include "journal/entry_add.h"
#include "journal/entry_query.h"
#include "journal/todo.h"
#include "mcp/journal_prompts.h"
#include "mcp/result_text.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_schema.h"
#include "mcp/tool_table.h"

namespace jot::mcp {

using base::JsonValue;
using commands::CommandArgs;
using commands::CommandResult;
using commands::CommandRow;
using commands::CoreContext;
using commands::JournalCommand;
using commands::TodoCommand;

absl::StatusOr<std::vector<ToolSpec>> JournalToolSpecs() {
  std::vector<ToolSpec> specs;
  for (const ToolRow& row : ToolRows()) {
    JOT_ASSIGN_OR_RETURN(ToolSpec tool, SpecOf(row));
    specs.push_back(std::move(tool));
  }
  return specs;
}

absl::StatusOr<std::unique_ptr<JournalTools>> JournalTools::Create(std::string db,
                                                                   std::string project_root,
                                                                   size_t max_result_bytes) {
  JOT_ASSIGN_OR_RETURN(std::vector<ToolSpec> tools, JournalToolSpecs());
  auto own_store = std::make_unique<commands::HeldStore>(std::move(db));
  commands::HeldStore& store = *own_store;
  return std::unique_ptr<JournalTools>(new JournalTools(
      std::move(own_store), store, std::move(project_root), max_result_bytes, std::move(tools)));
}

namespace {

// Why a bound caller is refused something, as each refusal ends.
std::string HeldTo(const RemoteCaller& caller) {
  return "this token is held to project " + base::Quote(caller.bound_project);
}

// The backup tool of a remote set: the snapshot goes into the server's
// backup directory, under a name the caller picks.
constexpr std::string_view kRemoteBackupDescription =
    "Write a snapshot of the whole journal (entries and todos) to a new local SQLite file in the "
    "server's backup directory, which opens as a journal of its own.";
constexpr std::string_view kRemoteBackupOutput =
    "File name of the new snapshot, created in the server's backup directory: a plain name "
    "(no \"/\", not \".\" or \"..\", no control characters); it must not exist.";

// The tools a remote caller sees: the stdio ones, with the
// backup tool only when there is a directory to put backups in.
absl::StatusOr<std::vector<ToolSpec>> RemoteTools(bool with_backup) {
  std::vector<ToolSpec> listed;
  for (const ToolRow& row : ToolRows()) {
    if (row.name != "backup") {
      JOT_ASSIGN_OR_RETURN(ToolSpec tool, SpecOf(row));
      listed.push_back(std::move(tool));
      continue;
    }
    if (!with_backup) continue;
    ToolRow backup = row;
    backup.description = kRemoteBackupDescription;
    for (ToolArg& arg : backup.args) {
      if (arg.name == "output") arg.description = kRemoteBackupOutput;
    }
    JOT_ASSIGN_OR_RETURN(ToolSpec tool, SpecOf(backup));
    listed.push_back(std::move(tool));
  }
  return listed;
}

}  // namespace

absl::StatusOr<std::unique_ptr<JournalTools>> JournalTools::CreateRemote(commands::HeldStore& store,
                                                                         std::string backup_dir,
                                                                         size_t max_result_bytes) {
  JOT_ASSIGN_OR_RETURN(std::vector<ToolSpec> tools, RemoteTools(!backup_dir.empty()));
  std::unique_ptr<JournalTools> set(
      new JournalTools(nullptr, store, "", max_result_bytes, std::move(tools)));
  set->remote_ = true;
  set->backup_dir_ = std::move(backup_dir);
  return set;
}

void JournalTools::SetCaller(RemoteCaller caller) { caller_ = std::move(caller); }

std::string_view JournalTools::Instructions() const { return ToolInstructions(); }

const std::vector<PromptSpec>& JournalTools::Prompts() const { return JournalPromptSpecs(); }

PromptOutcome JournalTools::GetPrompt(std::string_view name,
                                      const std::map<std::string, std::string>& arguments) {
  (void)name;  // daily_recap is the one prompt
  if (!remote_) return DailyRecapPrompt(store_, project_root_, arguments, max_result_bytes_);
  // The recap of a day tells every project's story.
  if (!caller_.bound_project.empty()) {
    PromptOutcome refused;
    refused.fault = PromptOutcome::Fault::kInvalidParams;
    refused.message = "daily_recap is refused: recaps cover every project, and " + HeldTo(caller_);
    return refused;
  }
  return DailyRecapPrompt(store_, project_root_, arguments, max_result_bytes_,
                          journal::ProjectValues::kNames);
}

namespace {

// What a piece of a result costs in the answer: escaped in the text block,
// and as it is in structuredContent unless the tool answers as text only.
size_t SentTwiceCost(std::string_view piece) { return piece.size() + EscapedJsonLength(piece); }
size_t SentAsTextCost(std::string_view piece) { return EscapedJsonLength(piece); }

const ToolArg* ArgNamed(const ToolRow& tool, std::string_view name) {
  for (const ToolArg& arg : tool.args) {
    if (arg.name == name) return &arg;
  }
  return nullptr;
}

}  // namespace

std::string JournalTools::Narrowing(std::string_view name) const {
  const ToolRow* found = FindToolRow(name);
  if (found == nullptr) return PromptNarrowing(name);
  const ToolRow& tool = *found;
  std::vector<std::string> ways;
  if (ArgNamed(tool, "details") != nullptr) ways.emplace_back("details \"first_line\" or \"none\"");
  if (ArgNamed(tool, "limit") != nullptr) ways.emplace_back("a smaller limit");
  if (ArgNamed(tool, "search") != nullptr) ways.emplace_back("a narrower filter");
  if (ways.empty()) return "";
  std::string out = "ask for less: ";
  for (size_t i = 0; i < ways.size(); ++i) {
    if (i > 0) out += i + 1 == ways.size() ? " or " : ", ";
    out += ways[i];
  }
  return out;
}

namespace {

// The page size and the scope of a reading tool: its own default page and
// largest limit, and `default_project` (the server's project, "." for
// stdio) unless the call names another or all of them; every project when
// `default_project` is empty.
absl::Status ApplyReadDefaults(const ToolRow& tool, const PageArguments& page,
                               std::string_view default_project, CommandArgs& args) {
  // The todo commands keep their flags apart; every other family reads the
  // journal's.
  const bool journal = tool.family != commands::Family::kTodo;
  if (ArgNamed(tool, "limit") != nullptr) {
    int64_t& limit = journal ? args.journal.limit : args.todo.limit;
    if (!args.Given("limit")) limit = kToolPageSize;
    if (limit > kMaxToolPageSize) {
      return base::Error("argument limit must be at most " + std::to_string(kMaxToolPageSize));
    }
  }
  if (ArgNamed(tool, "all_projects") == nullptr) return absl::OkStatus();
  std::string& project = journal ? args.journal.project : args.todo.project;
  const bool no_project = journal ? args.journal.no_project : args.todo.no_project;
  const bool scoped = !project.empty() || no_project;
  if (page.all_projects && scoped) {
    return base::Error("all_projects cannot be combined with project or no_project");
  }
  if (!page.all_projects && !scoped && !default_project.empty()) {
    project = std::string(default_project);
    args.given.insert("project");
  }
  return absl::OkStatus();
}

bool IsAdd(const CommandRow& row) {
  return (row.family == commands::Family::kJournal && row.journal == JournalCommand::kAdd) ||
         (row.family == commands::Family::kTodo && row.todo == TodoCommand::kAdd);
}

// The commands that name one record by its ID.
bool NamesRecord(const CommandRow& row) {
  if (row.family == commands::Family::kJournal) return row.journal == JournalCommand::kShow;
  return row.family == commands::Family::kTodo && row.todo != TodoCommand::kAdd &&
         row.todo != TodoCommand::kList;
}

// What a remote caller's token lets the call reach, checked before
// anything runs, and the caller's default project filled in where stdio
// would take the server's: a read that names no project, an add that
// names none. A bound caller is held to its project: naming another, every
// project or none is refused, and so are the tools that cover every
// project (recaps, a backup).
absl::Status HoldToCaller(const RemoteCaller& caller, const ToolRow& tool, const CommandRow& row,
                          const PageArguments& page, CommandArgs& args) {
  if (!caller.may_write && !tool.hints.read_only) {
    return base::Error("insufficient_scope: this token may only read");
  }
  const bool journal = tool.family != commands::Family::kTodo;
  std::string& project = journal ? args.journal.project : args.todo.project;
  const bool no_project = journal ? args.journal.no_project : args.todo.no_project;
  const bool bound = !caller.bound_project.empty();
  if (bound) {
    if (tool.family == commands::Family::kRecap) {
      return base::Error(std::string(tool.name) + " is refused: recaps cover every project, and " +
                         HeldTo(caller));
    }
    if (row.family == commands::Family::kJournal && row.journal == JournalCommand::kBackup) {
      return base::Error("backup is refused: a snapshot covers every project, and " +
                         HeldTo(caller));
    }
    if (page.all_projects)
      return base::Error("argument all_projects is refused: " + HeldTo(caller));
    if (no_project) return base::Error("argument no_project is refused: " + HeldTo(caller));
    if (args.Given("project") && project != caller.bound_project) {
      return base::Error("argument project must be " + base::Quote(caller.bound_project) + ": " +
                         HeldTo(caller));
    }
  }
  const std::string& fallback = bound ? caller.bound_project : caller.default_project;
  JOT_RETURN_IF_ERROR(ApplyReadDefaults(tool, page, fallback, args));
  if (IsAdd(row) && !no_project && !fallback.empty()) {
    // The add's own rule for an empty project stays: "" asks for none on a
    // todo, and an entry's empty project is no project named.
    const bool named = journal ? !project.empty() : args.Given("project");
    if (!named) {
      project = fallback;
      args.given.insert("project");
    }
  }
  // journal_info names the project calls default to; info has no flag of
  // its own for it, so it comes as the call's project.
  if (row.family == commands::Family::kJournal && row.journal == JournalCommand::kInfo) {
    args.journal.project = fallback;
  }
  return absl::OkStatus();
}

// A backup's file name inside the server's backup directory: a plain name,
// so that the caller reaches no other place of the server's file system.
absl::StatusOr<std::string> BackupPath(const std::string& backup_dir, std::string_view name) {
  bool plain = !name.empty() && name != "." && name != "..";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7f) plain = false;
  }
  if (!plain) {
    return base::Error(
        "argument output must be a plain file name (no \"/\", not \".\" or \"..\", no control "
        "characters)");
  }
  return base::JoinPath(backup_dir, name);
}

// A refused retry's message and result: the message first as the command
// line prints it, then the stored entry and the fields that differ.
ToolOutcome RefusedRetry(const std::string& message, const journal::AddConflict& conflict) {
  ToolOutcome outcome;
  outcome.is_error = true;
  outcome.message = message + " (stored entry " + conflict.stored_id + "; differs in: ";
  for (size_t i = 0; i < conflict.differing.size(); ++i) {
    if (i > 0) outcome.message += ", ";
    outcome.message += conflict.differing[i];
  }
  outcome.message += ")";
  base::JsonObjectWriter writer(&outcome.structured);
  writer.StringArray("differing", conflict.differing);
  writer.String("error", message);
  writer.String("id", conflict.stored_id);
  writer.Finish();
  return outcome;
}

// Runs `run` on the call of `row`, which names one record by its ID, for a
// caller held to `project`: a record of another project is as if it did
// not exist. The call then runs for the empty ID, which no record has
// (every stored ID is non-empty), so that its checks come in their own
// order and it changes nothing, and its not-found answer is given for the
// ID asked.
template <typename Run>
absl::StatusOr<CommandResult> RunHeldToRecord(journal::Store& store, const CommandRow& row,
                                              const std::string& project, const CommandArgs& args,
                                              const Run& run) {
  const std::string& id = args.positional[0];
  const bool entry = row.family == commands::Family::kJournal;
  std::string stored_project;
  bool found = false;
  if (entry) {
    journal::Entry record;
    JOT_ASSIGN_OR_RETURN(found, store.FindEntry(id, &record));
    stored_project = std::move(record.project);
  } else {
    journal::Todo record;
    JOT_ASSIGN_OR_RETURN(found, store.FindTodo(id, &record));
    stored_project = std::move(record.project);
  }
  if (!found || stored_project == project) return run(args);
  CommandArgs hidden = args;
  hidden.positional[0].clear();
  absl::StatusOr<CommandResult> result = run(hidden);
  const absl::Status unknown = entry ? journal::EntryNotFound("") : journal::TodoNotFound("");
  if (!result.ok() && base::Message(result.status()) == base::Message(unknown)) {
    return entry ? journal::EntryNotFound(id) : journal::TodoNotFound(id);
  }
  return result;
}

}  // namespace

ToolOutcome JournalTools::Call(std::string_view name, const JsonValue& arguments,
                               std::string_view text) {
  const ToolRow* tool = FindToolRow(name);
  auto fail = [tool](const absl::Status& status) {
    const std::string message(base::Message(status));
    if (tool == nullptr) return ToolOutcome{true, "", message};
    std::string named = ArgumentNamesIn(*tool, message);
    if (const std::optional<journal::AddConflict> conflict = journal::AddConflictOf(status)) {
      return RefusedRetry(named, *conflict);
    }
    return ToolOutcome{true, "", std::move(named)};
  };
  if (tool == nullptr) return fail(base::Error("unknown tool " + std::string(name)));
  const CommandRow* row = commands::FindCommand(tool->family, tool->command);
  if (row == nullptr) return fail(base::Error("unknown command " + std::string(tool->command)));
  if (arguments.type != JsonValue::Type::kObject && arguments.type != JsonValue::Type::kNull) {
    return fail(base::Error("arguments must be an object"));
  }

  // The arguments are the tool's counterpart of the command line's JSON
  // input, measured as it arrived, and take the same limit.
  const absl::Status size = commands::CheckJsonInputSize(arguments.RawText(text).size());
  if (!size.ok()) return fail(size);

  CommandArgs args;
  JsonValue add_input;
  PageArguments page;
  if (absl::Status mapped = MapArguments(*tool, *row, arguments, text, args, add_input, page);
      !mapped.ok()) {
    return fail(mapped);
  }
  if (remote_) {
    if (absl::Status held = HoldToCaller(caller_, *tool, *row, page, args); !held.ok()) {
      return fail(held);
    }
  } else if (absl::Status read = ApplyReadDefaults(*tool, page, ".", args); !read.ok()) {
    return fail(read);
  }
  if (remote_ && row->family == commands::Family::kJournal &&
      row->journal == JournalCommand::kBackup) {
    if (backup_dir_.empty()) return fail(base::Error("unknown tool " + std::string(name)));
    absl::StatusOr<std::string> output = BackupPath(backup_dir_, args.journal.output);
    if (!output.ok()) return fail(output.status());
    args.journal.output = *std::move(output);
  }
  if (absl::Status valid = row->validate(*row, args); !valid.ok()) return fail(valid);

  commands::PageRequest request;
  request.details = page.details;
  request.cursor = page.cursor;
  request.room =
      max_result_bytes_ > kAnswerEnvelopeBytes ? max_result_bytes_ - kAnswerEnvelopeBytes : 0;
  const bool text_only = AnswersAsText(tool->result);
  request.cost = text_only ? SentAsTextCost : SentTwiceCost;

  // A call cut off by a lost server connection runs again on a new one
  // only when the command table says a second try cannot do the work twice.
  absl::StatusOr<CommandResult> result =
      store_.Run(commands::RetryIsSafe(*row, args),
                 [&](journal::Store& store) -> absl::StatusOr<CommandResult> {
                   // Nothing is read from here: the add takes its input decoded.
                   base::StringInput in("");
                   base::StringOutput progress;
                   CoreContext context{store, project_root_, in, progress, false};
                   context.projects_as_names = remote_;
                   const auto run = [&](const CommandArgs& call) {
                     if (tool->page != nullptr) return tool->page(context, call, request);
                     return row->core(context, call);
                   };
                   if (!remote_ || caller_.bound_project.empty() || !NamesRecord(*row)) {
                     return run(args);
                   }
                   return RunHeldToRecord(store, *row, caller_.bound_project, args, run);
                 });
  if (!result.ok()) return fail(result.status());

  ToolOutcome outcome;
  outcome.text_only = text_only;
  // A page core writes the whole result object itself.
  if (tool->page == nullptr && !tool->result.member.empty()) {
    outcome.structured = "{";
    base::AppendJsonString(&outcome.structured, tool->result.member);
    outcome.structured += ":" + result->json + "}";
  } else {
    outcome.structured = std::move(result->json);
  }
  return outcome;
}

}  // namespace jot::mcp
