#include "mcp/journal_tools.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/status.h"
#include "base/stream.h"
#include "commands/commands.h"
#include "commands/json_input.h"
#include "journal/entry_add.h"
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
  return std::unique_ptr<JournalTools>(
      new JournalTools(std::move(db), std::move(project_root), max_result_bytes, std::move(tools)));
}

std::string_view JournalTools::Instructions() const { return ToolInstructions(); }

const std::vector<PromptSpec>& JournalTools::Prompts() const { return JournalPromptSpecs(); }

PromptOutcome JournalTools::GetPrompt(std::string_view name,
                                      const std::map<std::string, std::string>& arguments) {
  (void)name;  // daily_recap is the one prompt
  return DailyRecapPrompt(store_, project_root_, arguments, max_result_bytes_);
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
// largest limit, and the server's project unless the call names another
// or all of them.
absl::Status ApplyReadDefaults(const ToolRow& tool, const PageArguments& page, CommandArgs& args) {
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
  if (!page.all_projects && !scoped) {
    project = ".";
    args.given.insert("project");
  }
  return absl::OkStatus();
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
  if (absl::Status read = ApplyReadDefaults(*tool, page, args); !read.ok()) return fail(read);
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
      store_.Run(commands::RetryIsSafe(*row, args), [&](journal::Store& store) {
        // Nothing is read from here: the add takes its input decoded.
        base::StringInput in("");
        base::StringOutput progress;
        CoreContext context{store, project_root_, in, progress, false};
        if (tool->page != nullptr) return tool->page(context, args, request);
        return row->core(context, args);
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
