// The journal's MCP tools as one table. Each row names the command of the
// command table it calls, its texts and hints, the shape of its result and
// its arguments; the input schema, the mapping of arguments onto the
// command's flags and the tools/list entry are all derived from the row
// (tool_schema.h, tool_arguments.h), so a tool is added by adding a row.
#ifndef JOTLINE_MCP_TOOL_TABLE_H_
#define JOTLINE_MCP_TOOL_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "commands/pages.h"

namespace jot::mcp {

// The page size of a listing tool called without a limit, and the largest
// limit one takes: pages an agent reads whole.
inline constexpr int64_t kToolPageSize = 20;
inline constexpr int64_t kMaxToolPageSize = 100;

// The JSON type an argument must have.
enum class JsonKind {
  kString,
  kBool,
  kInteger,  // a number of integral value (10, 10.0, 1e1) that fits 64 bits
  kStringArray,
  kAsWritten,  // not checked here: the command decodes it itself
};

// Where an argument goes.
enum class ArgTarget {
  kFlag,          // the value of the flag `flag` the command registers
  kRepeatedFlag,  // each string one occurrence of the repeatable flag `flag`
  kPositional,    // the command's one positional argument (an ID)
  kAddInput,      // a member of the add's JSON input, decoded by the add
  kPage,          // read by the tool set itself: details, cursor, all_projects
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
  kPage,    // an array of `item` records, as the member `member`, and next_offset
  // The entries (format json) or one Markdown text (markdown), and
  // next_cursor: sent as text only (AnswersAsText), so no output schema.
  kExport,
  kAdd,  // branch 0 of the status schema, or the refusal of a retry with other content
};

struct ToolResult {
  ResultShape shape;
  std::string_view item = "";
  std::string_view member = "";
  size_t status_branch = 0;
};

// True when the result object goes out only as the answer's text block, with
// no structuredContent and no output schema: pages as long as an answer may
// be, which would otherwise be sent twice.
constexpr bool AnswersAsText(const ToolResult& result) {
  return result.shape == ResultShape::kExport;
}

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
  // Set for a tool that answers in pages: called instead of the command's
  // own core, with the page the arguments ask for.
  commands::PageCore page = nullptr;
};

// Every tool, in the order tools/list gives them.
const std::vector<ToolRow>& ToolRows();

// The row of that tool name, or nullptr.
const ToolRow* FindToolRow(std::string_view name);

// What the server tells a client about the tools as a whole.
std::string_view ToolInstructions();

// `message` with every flag of `tool`'s command that it names ("--clear-tags")
// spelt as the tool's argument ("clear_tags"), so that a tool's error never
// names a flag the caller cannot give.
std::string ArgumentNamesIn(const ToolRow& tool, std::string_view message);

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_TOOL_TABLE_H_
