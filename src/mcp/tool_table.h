// The journal's MCP tools as one table. Each row names the command of the
// command table it calls, its texts and hints, the shape of its result and
// its arguments; the input schema, the mapping of arguments onto the
// command's flags and the tools/list entry are all derived from the row
// (tool_schema.h, tool_arguments.h), so a tool is added by adding a row.
#ifndef JOTLINE_MCP_TOOL_TABLE_H_
#define JOTLINE_MCP_TOOL_TABLE_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "commands/commands.h"

namespace jot::mcp {

// The JSON type an argument must have.
enum class JsonKind {
  kString,
  kBool,
  kInteger,  // a number without fraction or exponent that fits 64 bits
  kStringArray,
  kAsWritten,  // not checked here: the command decodes it itself
};

// Where an argument goes.
enum class ArgTarget {
  kFlag,          // the value of the flag `flag` the command registers
  kRepeatedFlag,  // each string one occurrence of the repeatable flag `flag`
  kPositional,    // the command's one positional argument (an ID)
  kAddInput,      // a member of the add's JSON input, decoded by the add
};

// Where an argument's schema comes from. Every form but kEmbedded puts the
// row's description first.
enum class SchemaFrom {
  kTyped,     // "type" from the JSON kind, then the members in `schema`
  kEnum,      // "enum" with the array in `schema`
  kKinds,     // "enum" with the entry kinds of journal/entry.h
  kEmbedded,  // the property of the argument's name in the embedded schema `schema`
};

struct ToolArg {
  std::string_view name;  // the member of the arguments object
  ArgTarget target;
  std::string_view flag;  // kFlag, kRepeatedFlag: the flag's name as registered
  JsonKind kind;
  SchemaFrom schema_from;
  std::string_view schema;
  std::string_view description;  // for a model; unused for kEmbedded
  bool required = false;
};

// The shape of a tool's result and where its output schema comes from.
enum class ResultShape {
  kStatus,  // a status object: branch `status_branch` of the status schema
  kRecord,  // one record of the embedded schema `item`
  kPage,    // an array of `item` records, as the member `member`
  kExport,  // the entries (format json) or one Markdown text (markdown)
};

struct ToolResult {
  ResultShape shape;
  std::string_view item = "";
  std::string_view member = "";
  size_t status_branch = 0;
};

// The tool's annotations.
struct ToolHints {
  bool read_only;    // readOnlyHint
  bool idempotent;   // idempotentHint
  bool destructive;  // destructiveHint
};

struct ToolRow {
  std::string_view name;  // lower snake case: "add_entry"
  commands::Family family;
  std::string_view command;  // the command of that family in the command table
  std::string_view title;
  std::string_view description;
  ToolHints hints;
  ToolResult result;
  std::vector<ToolArg> args;  // in schema order
};

// Every tool, in the order tools/list gives them.
const std::vector<ToolRow>& ToolRows();

// The row of that tool name, or nullptr.
const ToolRow* FindToolRow(std::string_view name);

// What the server tells a client about the tools as a whole.
std::string_view ToolInstructions();

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_TOOL_TABLE_H_
