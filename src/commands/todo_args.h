// How the todo commands read their input: the flags of each sub-command,
// the reordering that lets flags stand before or after the title or ID, and
// the one JSON patch read from standard input by `todo add --json -` and
// `todo update --json -`.
#ifndef JOTLINE_COMMANDS_TODO_ARGS_H_
#define JOTLINE_COMMANDS_TODO_ARGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "base/flags.h"
#include "base/stream.h"
#include "journal/records.h"
#include "journal/todo.h"

namespace jot::commands {

// The flag values of every todo sub-command. A flag a sub-command does not
// define keeps its default, so the pagination check passes for all but list.
struct TodoFlags {
  std::string db;
  std::string title;
  std::string details;
  std::string json;
  std::vector<std::string> tags;  // add and update: repeatable, as typed
  bool clear_tags = false;
  std::string project;
  bool no_project = false;
  bool untagged = false;
  std::string tag;  // list: one filter tag, the last occurrence wins
  std::string search;
  std::string status = "open";
  int64_t limit = journal::kDefaultPageSize;
  int64_t offset = 0;
  bool text = false;     // list and show, --format text: lines for a person
  std::string timezone;  // show: the zone of the times --format text shows

  bool operator==(const TodoFlags&) const = default;
};

enum class TodoCommand { kAdd, kList, kShow, kUpdate, kDone, kReopen };

// Registers on `set` exactly the flags the todo sub-command accepts, with
// `flags` as their targets.
void DefineTodoFlags(TodoCommand command, base::FlagSet& set, TodoFlags& flags);

// Splits the arguments after the sub-command name into flag arguments and
// positional ones, each group in command-line order, and returns the flags,
// then "--", then the positional arguments, so that the parser sees every
// flag and every positional argument reaches the checks unchanged. A defined
// non-boolean flag written without "=" takes the next argument along,
// whatever it looks like; everything after a "--" is positional. A value
// flag that ends the arguments ends the result too, without the separator,
// so that the parser reports its missing value rather than read "--" as it.
// Never fails.
std::vector<std::string> TodoArgs(const base::FlagSet& flags, const std::vector<std::string>& args);

// Reads one JSON object from `in` into `patch`; null members stay absent.
// Fails with the read error, "JSON input exceeds 1 MiB", "expected one JSON
// object" (nothing, no object first, or anything but white space after it),
// "json: unknown field <quoted name>", or the JSON reader's own message.
absl::Status DecodeTodo(base::InputStream& in, journal::TodoPatch* patch);

}  // namespace jot::commands

#endif  // JOTLINE_COMMANDS_TODO_ARGS_H_
