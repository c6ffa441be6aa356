// A tool call's arguments object turned into the command's typed arguments,
// by the tool's argument rows: a flag argument's value is handed to the
// flag set the command registers, as the command line's words would be.
#ifndef JOTLINE_MCP_TOOL_ARGUMENTS_H_
#define JOTLINE_MCP_TOOL_ARGUMENTS_H_

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "base/json_reader.h"
#include "commands/commands.h"
#include "commands/pages.h"
#include "mcp/tool_table.h"

namespace jot::mcp {

// The arguments the tool set reads itself (ArgTarget::kPage).
struct PageArguments {
  commands::DetailsShown details = commands::DetailsShown::kFull;
  std::string cursor;
  bool all_projects = false;
};

// Fills `args` for `command` (the command-table row `tool` names) from
// `arguments` (REQUIRES: an object or null), whose raw text lies in `text`;
// `args` starts as the command line's defaults. As in the command line's
// JSON input, members are read in order and a repeated one's last value
// wins, null (absent) included; every value is checked, only the last of
// each name is kept. The add's input members all go, in order and null
// included, into `add_input` (an object whose raw text is the arguments'),
// and `args` points at it and at `text`, for the add's own decoder to apply
// the same rule; both must outlive the call of the core. The page arguments
// go into `page`. An integer argument takes any number of integral value
// (10, 10.0, 1e1). Fails with "unknown argument <name>" or "argument <name>
// must be <what>", at the first member at fault.
absl::Status MapArguments(const ToolRow& tool, const commands::CommandRow& command,
                          const base::JsonValue& arguments, std::string_view text,
                          commands::CommandArgs& args, base::JsonValue& add_input,
                          PageArguments& page);

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_TOOL_ARGUMENTS_H_
