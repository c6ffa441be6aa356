// The recap commands' shared pieces: the JSON of a recap and the prompt that
// asks a model to write one. The prompt is the same text on every front end
// but for its last part, which says how to store the recap: the command
// line's `jotline recap save` call, or the MCP tool save_recap.
#ifndef JOTLINE_COMMANDS_RECAP_H_
#define JOTLINE_COMMANDS_RECAP_H_

#include <cstddef>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "commands/commands.h"
#include "journal/recap.h"
#include "journal/records.h"

namespace jot::commands {

// The recap as one compact JSON object, members in column order, sources
// as an array.
std::string RecapJson(const journal::Recap& recap);

// The recaps as one compact JSON array in the given order, `[]` when empty.
std::string RecapArrayJson(const std::vector<journal::Recap>& recaps);

// The recap listing the flags ask for: dates, language, limit and offset.
journal::RecapFilter RecapListFilter(const JournalFlags& flags);

// How the prompt tells the model to store its recap.
enum class RecapSaveWith { kCommandLine, kTool };

// The recap prompt of a day as Markdown: what a recap is and how to write
// one in the language, the day's entries oldest first (ID, local time,
// kind, summary, tags, details; the project when they span several), and
// the call that stores the recap with every entry's ID as its sources. The
// day is `flags.date` in `flags.timezone` (default zone when empty), in
// `flags.language` ("en" when empty), limited to `flags.project` when set
// (resolved as list's --project). With `max_bytes` above zero, details are
// cut, longest first, until the text fits, each cut one saying so; every
// entry and ID stays. Fails with the date's, zone's, language's or
// project's error, or the store's.
// The checks of RecapPrompt that need no journal: the date, the zone and
// the language, with their errors.
absl::Status CheckRecapPromptFlags(const JournalFlags& flags);

absl::StatusOr<std::string> RecapPrompt(CoreContext& context, const JournalFlags& flags,
                                        RecapSaveWith save_with, size_t max_bytes);

}  // namespace jot::commands

#endif  // JOTLINE_COMMANDS_RECAP_H_
