// The journal's MCP prompts: daily_recap, which hands a client's model the
// instructions and the entries of one day and asks it to write the day's
// recap and store it with the tool save_recap. The text is the command
// line's `recap prompt`, but for how the recap is stored.
#ifndef JOTLINE_MCP_JOURNAL_PROMPTS_H_
#define JOTLINE_MCP_JOURNAL_PROMPTS_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "commands/held_store.h"
#include "mcp/tool.h"

namespace jot::mcp {

// The most a prompt's answer may hold, its text written as a JSON string.
// Details are cut to stay within it; every entry and ID stays.
inline constexpr size_t kMaxPromptAnswerBytes = size_t{4} << 20;

// Every prompt, in the order prompts/list gives them.
const std::vector<PromptSpec>& JournalPromptSpecs();

// Renders daily_recap from `arguments` (date required; timezone, language
// and project optional, project read as list_entries reads it from
// `project_root`) on the journal `store` holds. Arguments the recap
// refuses (the date, zone or language) are kInvalidParams with the command
// line's message; any other failure is kInternal.
PromptOutcome DailyRecapPrompt(commands::HeldStore& store, const std::string& project_root,
                               const std::map<std::string, std::string>& arguments);

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_JOURNAL_PROMPTS_H_
