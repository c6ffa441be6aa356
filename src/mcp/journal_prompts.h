// The journal's MCP prompts: daily_recap, which hands a client's model the
// instructions and the entries of one day and asks it to write the day's
// recap and store it with the tool save_recap. The text is the command
// line's `recap prompt`, but for how the recap is stored.
#ifndef JOTLINE_MCP_JOURNAL_PROMPTS_H_
#define JOTLINE_MCP_JOURNAL_PROMPTS_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/held_store.h"
#include "journal/project_naming.h"
#include "mcp/tool.h"

namespace jot::mcp {

// Every prompt, in the order prompts/list gives them.
const std::vector<PromptSpec>& JournalPromptSpecs();

// Renders daily_recap from `arguments` (date required; timezone, language
// and project optional, project read as list_entries reads it from
// `project_root`, or as `values` says) on the journal `store` holds, for an answer line of at
// most `max_answer_bytes`: the details are cut, longest first and each cut
// one saying so, until the text written as a JSON string fits with
// kAnswerEnvelopeBytes to spare; every entry and ID stays. A day that does
// not fit even with every detail cut is given whole, for the session to
// refuse. Arguments the recap refuses (the date, zone or language) are
// kInvalidParams with the command line's message; any other failure is
// kInternal.
PromptOutcome DailyRecapPrompt(commands::HeldStore& store, const std::string& project_root,
                               const std::map<std::string, std::string>& arguments,
                               size_t max_answer_bytes,
                               journal::ProjectValues values = journal::ProjectValues::kPlaces);

// How a caller asks the prompt `name` for less when its answer is too long
// even with every detail cut; empty for a name that is no prompt.
std::string PromptNarrowing(std::string_view name);

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_JOURNAL_PROMPTS_H_
