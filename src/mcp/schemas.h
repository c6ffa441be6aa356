// The JSON Schemas of docs/schema/, built into the program, and the tool
// schemas the MCP server derives from them. Clients resolve a "$ref" into
// "$defs" only at a schema's root, and some warn about types that union
// with null, so derived schemas are written out whole: every "$ref"
// replaced by what it names, and null dropped from input types.
#ifndef JOTLINE_MCP_SCHEMAS_H_
#define JOTLINE_MCP_SCHEMAS_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace jot::mcp {

struct EmbeddedSchema {
  std::string_view name;  // the file name without ".schema.json": "entry", "todo", ...
  std::string_view json;
};

// Every schema file, sorted by name (generated at build time).
const std::vector<EmbeddedSchema>& EmbeddedSchemas();

// The schema of that name, as compact JSON text, with "$schema", "title",
// "$id" and "$defs" left out and every "$ref" into "$defs" replaced by its
// target. With `drop_null`, "null" is removed from every "type" array (a
// one-element array becomes its element). Fails when there is no such
// schema or it cannot be read.
absl::StatusOr<std::string> InlinedSchema(std::string_view name, bool drop_null);

// The same for one member of the schema's "properties".
absl::StatusOr<std::string> InlinedProperty(std::string_view schema, std::string_view property,
                                            bool drop_null);

// One branch of a schema's top-level "oneOf".
absl::StatusOr<std::string> InlinedBranch(std::string_view schema, size_t index);

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_SCHEMAS_H_
