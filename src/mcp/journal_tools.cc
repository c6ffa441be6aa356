#include "mcp/journal_tools.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/status.h"
#include "base/stream.h"
#include "commands/commands.h"
#include "commands/json_input.h"
#include "mcp/journal_prompts.h"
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
                                                                   std::string project_root) {
  JOT_ASSIGN_OR_RETURN(std::vector<ToolSpec> tools, JournalToolSpecs());
  return std::unique_ptr<JournalTools>(
      new JournalTools(std::move(db), std::move(project_root), std::move(tools)));
}

std::string_view JournalTools::Instructions() const { return ToolInstructions(); }

const std::vector<PromptSpec>& JournalTools::Prompts() const { return JournalPromptSpecs(); }

PromptOutcome JournalTools::GetPrompt(std::string_view name,
                                      const std::map<std::string, std::string>& arguments) {
  (void)name;  // daily_recap is the one prompt
  return DailyRecapPrompt(store_, project_root_, arguments);
}

ToolOutcome JournalTools::Call(std::string_view name, const JsonValue& arguments,
                               std::string_view text) {
  auto fail = [](const absl::Status& status) {
    ToolOutcome outcome;
    outcome.is_error = true;
    outcome.message = std::string(base::Message(status));
    return outcome;
  };
  const ToolRow* tool = FindToolRow(name);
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
  if (absl::Status mapped = MapArguments(*tool, *row, arguments, text, args, add_input);
      !mapped.ok()) {
    return fail(mapped);
  }
  if (absl::Status valid = row->validate(*row, args); !valid.ok()) return fail(valid);

  // A call cut off by a lost server connection runs again on a new one
  // only when the command table says a second try cannot do the work twice.
  absl::StatusOr<CommandResult> result =
      store_.Run(commands::RetryIsSafe(*row, args), [&](journal::Store& store) {
        // Nothing is read from here: the add takes its input decoded.
        base::StringInput in("");
        base::StringOutput progress;
        CoreContext context{store, project_root_, in, progress, false};
        return row->core(context, args);
      });
  if (!result.ok()) return fail(result.status());

  ToolOutcome outcome;
  if (result->text != nullptr) {
    const std::string_view body = result->text->view();
    outcome.structured = result->markdown ? "{\"markdown\":" : "{\"entries\":";
    if (result->markdown) {
      base::AppendJsonString(&outcome.structured, body);
    } else {
      outcome.structured.append(body);
    }
    outcome.structured.push_back('}');
  } else if (!tool->result.member.empty()) {
    outcome.structured = "{";
    base::AppendJsonString(&outcome.structured, tool->result.member);
    outcome.structured += ":" + result->json + "}";
  } else {
    outcome.structured = std::move(result->json);
  }
  return outcome;
}

}  // namespace jot::mcp
