#include "mcp/journal_prompts.h"

#include <string>
#include <utility>

#include "base/json_writer.h"
#include "base/status.h"
#include "base/stream.h"
#include "commands/commands.h"
#include "commands/recap.h"

namespace jot::mcp {
namespace {

std::string ValueOf(const std::map<std::string, std::string>& arguments, const std::string& name) {
  const auto found = arguments.find(name);
  return found == arguments.end() ? std::string() : found->second;
}

PromptOutcome Fault(PromptOutcome::Fault fault, const absl::Status& status) {
  PromptOutcome outcome;
  outcome.fault = fault;
  outcome.message = std::string(base::Message(status));
  return outcome;
}

}  // namespace

const std::vector<PromptSpec>& JournalPromptSpecs() {
  static const std::vector<PromptSpec>* specs = new std::vector<PromptSpec>{
      {"daily_recap",
       "Write a daily recap",
       "Write the recap of one day of the journal: the story of that day told from its entries, "
       "in a few paragraphs citing the entries by ID, then stored with save_recap.",
       {{"date", "The local date to recap, YYYY-MM-DD.", true},
        {"timezone",
         "The zone the date is read in: an IANA name, UTC or an offset such as +07:00. Default: "
         "the server's JOTLINE_TIMEZONE, else its local zone.",
         false},
        {"language",
         "The BCP 47 tag of the language to write in, such as en, de or zh-Hant "
         "(default en).",
         false},
        {"project",
         "Only entries of this project: \".\" for the project of the server's project root, a "
         "relative path resolved against it, or an absolute path matched exactly.",
         false}}},
  };
  return *specs;
}

PromptOutcome DailyRecapPrompt(commands::HeldStore& store, const std::string& project_root,
                               const std::map<std::string, std::string>& arguments) {
  commands::JournalFlags flags;
  flags.date = ValueOf(arguments, "date");
  flags.timezone = ValueOf(arguments, "timezone");
  flags.language = ValueOf(arguments, "language");
  flags.project = ValueOf(arguments, "project");
  // What the arguments themselves get wrong is the caller's to mend.
  if (absl::Status checked = commands::CheckRecapPromptFlags(flags); !checked.ok()) {
    return Fault(PromptOutcome::Fault::kInvalidParams, checked);
  }
  // The text grows when written as a JSON string; a budget that still
  // overshoots once escaped is halved until it fits.
  size_t budget = kMaxPromptAnswerBytes;
  std::string text;
  for (int round = 0; round < 8; ++round) {
    absl::StatusOr<commands::CommandResult> result = store.Run(
        /*retry=*/true, [&](journal::Store& journal) -> absl::StatusOr<commands::CommandResult> {
          base::StringInput in("");
          base::StringOutput progress;
          commands::CoreContext context{journal, project_root, in, progress, false};
          JOT_ASSIGN_OR_RETURN(
              text, commands::RecapPrompt(context, flags, commands::RecapSaveWith::kTool, budget));
          return commands::CommandResult{};
        });
    if (!result.ok()) return Fault(PromptOutcome::Fault::kInternal, result.status());
    std::string escaped;
    base::AppendJsonString(&escaped, text);
    if (escaped.size() + 1024 <= kMaxPromptAnswerBytes) break;
    budget /= 2;
  }
  PromptOutcome outcome;
  outcome.description = "Recap of " + flags.date;
  outcome.messages.push_back({"user", std::move(text)});
  return outcome;
}

}  // namespace jot::mcp
