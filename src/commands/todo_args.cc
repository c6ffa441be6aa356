#include "commands/todo_args.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/status.h"
#include "base/text.h"
#include "base/utf8.h"
#include "commands/json_input.h"

namespace jot::commands {

void DefineTodoFlags(TodoCommand command, base::FlagSet& set, TodoFlags& flags) {
  set.String("db", &flags.db, "", "SQLite path");
  const bool edits = command == TodoCommand::kAdd || command == TodoCommand::kUpdate;
  if (edits) {
    set.String("title", &flags.title, "", "todo title");
    set.String("details", &flags.details, "", "Markdown details");
    set.String("json", &flags.json, "", "stdin JSON (-)");
    set.List("tag", &flags.tags, "tag (repeatable)");
  }
  if (command == TodoCommand::kUpdate) set.Bool("clear-tags", &flags.clear_tags, "remove all tags");
  if (edits || command == TodoCommand::kList) {
    set.String("project", &flags.project, "", "project directory");
    set.Bool("no-project", &flags.no_project, "no project source");
  }
  if (command == TodoCommand::kList) {
    set.Bool("untagged", &flags.untagged, "only todos without tags");
    set.String("tag", &flags.tag, "", "filter tag");
    set.String("search", &flags.search, "", "search title/details");
    set.String("status", &flags.status, "open", "open, done, all");
    set.Int("limit", &flags.limit, journal::kDefaultPageSize, "page size");
    set.Int("offset", &flags.offset, 0, "offset");
  }
  // Added flags stay out of the listings, as those of list and show do.
  if (command == TodoCommand::kList || command == TodoCommand::kShow) {
    set.UnlistedChoice("format", "text", &flags.text, "lines for a person instead of JSON");
  }
  if (command == TodoCommand::kShow) {
    set.String("timezone", &flags.timezone, "", "timezone of the times --format text shows");
    set.Unlisted("timezone");
  }
}

std::vector<std::string> TodoArgs(const base::FlagSet& flags,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> flag_args;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    flag_args.push_back(arg);
    const size_t equals = arg.find('=');
    std::string_view name = std::string_view(arg).substr(0, equals);
    while (!name.empty() && name[0] == '-') name.remove_prefix(1);
    // Undefined names (h and help among them) and attached values never take
    // the next argument, so a word after them stays positional.
    if (equals == std::string::npos && flags.Defines(name) && !flags.IsBool(name)) {
      if (i + 1 == args.size()) {
        // Nothing left to be the value. Followed by the separator, the flag
        // would silently take "--" as its value; ending the list here lets
        // the parser report the missing value instead. The parse fails, so
        // the positional arguments do not matter.
        return flag_args;
      }
      flag_args.push_back(args[++i]);
    }
  }
  flag_args.push_back("--");
  flag_args.insert(flag_args.end(), positional.begin(), positional.end());
  return flag_args;
}

absl::Status DecodeTodo(base::InputStream& in, journal::TodoPatch* patch) {
  JOT_ASSIGN_OR_RETURN(const std::string data, ReadJsonInput(in));

  // The object check skips Unicode white space, but the decode below reads
  // the whole input with the JSON reader's own (narrower) idea of it.
  size_t start = 0;
  while (start < data.size()) {
    const base::DecodedRune rune = base::DecodeRune(data, start);
    if (!rune.valid || !base::IsWhiteSpace(rune.code_point)) break;
    start += rune.length;
  }
  if (start == data.size() || data[start] != '{') return base::Error("expected one JSON object");

  base::JsonReader reader(data);
  JOT_ASSIGN_OR_RETURN(const base::JsonValue value, reader.Next());
  journal::TodoPatch decoded;
  JOT_RETURN_IF_ERROR(base::DecodeJsonObject(value, {
                                                        {"title", &decoded.title},
                                                        {"details", &decoded.details},
                                                        {"project", &decoded.project},
                                                        {"tags", &decoded.tags},
                                                    }));
  if (!reader.AtEnd()) return base::Error("expected one JSON object");
  *patch = std::move(decoded);
  return absl::OkStatus();
}

}  // namespace jot::commands
