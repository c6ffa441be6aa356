// Pages of the reading commands for a front end that answers many calls in
// one process (the MCP server): a listing page that says where the next one
// starts, and an export page filled up to a size the front end chooses and
// continued by a cursor. The command line's list, todo list, recap list and
// export are the cores of commands.h; these read the same flags and filters.
#ifndef JOTLINE_COMMANDS_PAGES_H_
#define JOTLINE_COMMANDS_PAGES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "commands/commands.h"
#include "journal/records.h"

namespace jot::commands {

// How much of each entry's details a page shows: all of them, the text up to
// the first line break ("\n" or "\r"), or none (the member is left out, as
// for an entry without details).
enum class DetailsShown { kFull, kFirstLine, kNone };

// Cuts `entry`'s details down to what `shown` keeps.
void ShowDetails(DetailsShown shown, journal::Entry& entry);

struct PageRequest {
  DetailsShown details = DetailsShown::kFull;
  // export: where the page starts, a next_cursor an earlier page gave;
  // empty: at the first match.
  std::string cursor;
  // export: how much the page's pieces may cost together, each piece being
  // the text one entry adds to the result, measured by `cost` (the front
  // end's measure of what it sends). A page holds at least one entry.
  size_t room = 0;
  size_t (*cost)(std::string_view piece) = nullptr;
};

using PageCore = absl::StatusOr<CommandResult> (*)(CoreContext& context, const CommandArgs& args,
                                                   const PageRequest& request);

// list: the page the flags ask for, as {"entries":[...],"next_offset":N},
// next_offset (the offset of the page after) present only when a match
// follows the page. Fails as list does.
absl::StatusOr<CommandResult> ListPageCore(CoreContext& context, const CommandArgs& args,
                                           const PageRequest& request);

// todo list: the same, as {"todos":[...],"next_offset":N}.
absl::StatusOr<CommandResult> TodoListPageCore(CoreContext& context, const CommandArgs& args,
                                               const PageRequest& request);

// recap list: the same, as {"recaps":[...],"next_offset":N}.
absl::StatusOr<CommandResult> RecapListPageCore(CoreContext& context, const CommandArgs& args,
                                                const PageRequest& request);

// export: the matches from the request's cursor on, in listing order, as
// many as fit its room, as {"entries":[...]} (format json) or
// {"markdown":"..."} (the blocks of those entries), with "next_cursor" when
// a match follows. Pages read one after another with each one's cursor give
// every match exactly once, in order, while entries are added meanwhile.
// Fails as export does, or with "cursor is not one this server gave: pass
// the next_cursor of an earlier page" before anything is read.
absl::StatusOr<CommandResult> ExportPageCore(CoreContext& context, const CommandArgs& args,
                                             const PageRequest& request);

// show: the entry the ID names, its details cut to the request's, as the
// entry object. Fails as show does.
absl::StatusOr<CommandResult> ShowPageCore(CoreContext& context, const CommandArgs& args,
                                           const PageRequest& request);

// The cursor of the position right after `entry` in listing order: opaque
// text, safe in a URL. DecodeCursor reads it back, failing as above.
std::string EncodeCursor(const journal::EntryCursor& at);
absl::StatusOr<journal::EntryCursor> DecodeCursor(std::string_view cursor);

}  // namespace jot::commands

#endif  // JOTLINE_COMMANDS_PAGES_H_
