// The tools/list entry of a tool, derived from its row of the tool table:
// the input schema from the argument rows, the output schema from the
// result's shape, both written out whole from the embedded schemas
// (mcp/schemas.h).
#ifndef JOTLINE_MCP_TOOL_SCHEMA_H_
#define JOTLINE_MCP_TOOL_SCHEMA_H_

#include <string>

#include "absl/status/statusor.h"
#include "mcp/tool.h"
#include "mcp/tool_table.h"

namespace jot::mcp {

// The object schema of the arguments: each argument's schema in row order,
// the required ones listed in that order, nothing else allowed. Fails when
// an embedded schema cannot be read.
absl::StatusOr<std::string> InputSchema(const ToolRow& row);

// The object schema of the result; empty when the result goes out as text
// only (AnswersAsText).
absl::StatusOr<std::string> OutputSchema(const ToolRow& row);

// Everything tools/list says of the tool: names, texts, schemas and hints.
absl::StatusOr<ToolSpec> SpecOf(const ToolRow& row);

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_TOOL_SCHEMA_H_
