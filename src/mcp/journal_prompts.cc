/*
 * Describes the one prompt offered over the journal, daily_recap, and builds its text. A request's
 * arguments become journal flags, which are checked before the store is used, so that the caller's
 * mistakes and the server's failures come back as different faults. The text is then made again
 * with a smaller budget until its JSON form fits the answer limit or cutting no longer helps.
 */
#include "mcp/journal_prompts.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/json_writer.h"
#include "base/status.h"
#include "base/stream.h"
#include "commands/commands.h"
#include "commands/recap.h"
#include "journal/project.h"
#include "mcp/result_text.h"

namespace jot::mcp {
namespace {

// An argument left out and one given as an empty string look the same from here on.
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
  // Made once and never deleted, so references to it stay valid even while the program exits.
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
                               const std::map<std::string, std::string>& arguments,
                               size_t max_answer_bytes, journal::ProjectValues values) {
  commands::JournalFlags flags;
  flags.date = ValueOf(arguments, "date");
  flags.timezone = ValueOf(arguments, "timezone");
  flags.language = ValueOf(arguments, "language");
  flags.project = ValueOf(arguments, "project");
  // What the arguments themselves get wrong is the caller's to mend.
  if (absl::Status checked = commands::CheckRecapPromptFlags(flags); !checked.ok()) {
    return Fault(PromptOutcome::Fault::kInvalidParams, checked);
  }
  // Only this mode limits what a project may be; the flag must then pass journal::ProjectName
  // before the store is used.
  if (values == journal::ProjectValues::kNames) {
    if (absl::Status named = journal::ProjectName(flags.project).status(); !named.ok()) {
      return Fault(PromptOutcome::Fault::kInvalidParams, named);
    }
  }
  // The text grows when written as a JSON string, by how much depends on
  // the details: a budget that still overshoots once escaped shrinks by the
  // share it overshoots, until it fits. A text that stays longer than its
  // budget as the budget shrinks has every detail cut already.
  const size_t room =
      max_answer_bytes > kAnswerEnvelopeBytes ? max_answer_bytes - kAnswerEnvelopeBytes : 1;
  // Starts at the full room, which is at least 1 even when the limit is no larger than the
  // envelope.
  size_t budget = room;
  std::string text;
  size_t over_budget = 0;  // the length of the last text longer than its budget
  // A cap on the work: each round builds the whole prompt again.
  for (int round = 0; round < 16; ++round) {
    // The text leaves through the captured variable and the returned result stays empty. Each run
    // assigns the text anew, so a retry replaces what an earlier try left.
    absl::StatusOr<commands::CommandResult> result = store.Run(
        /*retry=*/true, [&](journal::Store& journal) -> absl::StatusOr<commands::CommandResult> {
          base::StringInput in("");
          base::StringOutput progress;
          commands::CoreContext context{journal, project_root, in, progress, false};
          context.projects_as_names = values == journal::ProjectValues::kNames;
          JOT_ASSIGN_OR_RETURN(
              text, commands::RecapPrompt(context, flags, commands::RecapSaveWith::kTool, budget));
          return commands::CommandResult{};
        });
    // The arguments have passed their checks by now, so a failure here is reported as the server's
    // own.
    if (!result.ok()) return Fault(PromptOutcome::Fault::kInternal, result.status());
    const size_t escaped = EscapedJsonLength(text);
    if (escaped <= room || budget <= 1) break;
    if (text.size() > budget) {
      // Two texts over their budgets with the same length mean that the smaller budget cut nothing
      // more.
      if (text.size() == over_budget) break;
      over_budget = text.size();
    }
    // With room and budget both 1000 and an escaped length of 1250, the next budget is 1000 * 1000
    // / 1250 = 800.
    const size_t shrunk = static_cast<size_t>(
        static_cast<double>(budget) * static_cast<double>(room) / static_cast<double>(escaped));
    // At least one byte less each round, whatever the rounding does, but never down to zero.
    budget = std::max<size_t>(1, std::min(shrunk, budget - 1));
  }
  PromptOutcome outcome;
  outcome.description = "Recap of " + flags.date;
  // The last text is returned even if it is still longer than the room, so callers must not take
  // the limit as guaranteed.
  outcome.messages.push_back({"user", std::move(text)});
  return outcome;
}

// Advice for an answer that is too long; empty for a prompt name it does not know.
std::string PromptNarrowing(std::string_view name) {
  if (name != "daily_recap") return "";
  return "the day's entries do not fit even with every detail cut; ask for less: one project";
}

}  // namespace jot::mcp
