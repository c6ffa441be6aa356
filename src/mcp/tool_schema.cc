/*
 * Turns one row of the tool table into the texts a client sees in tools/list. The schemas are
 * written by appending JSON text in a fixed member order, so equal rows give byte-equal schemas.
 * SpecOf asks InputSchema, which gets one schema per argument from ArgSchema, and then
 * OutputSchema, which chooses by the result's shape. What comes from an embedded schema can fail
 * to be read, and such a failure is passed up and ends the whole spec.
 */
#include "mcp/tool_schema.h"

#include <string_view>

#include "base/json_writer.h"
#include "base/status.h"
#include "journal/entry.h"
#include "mcp/schemas.h"

namespace jot::mcp {
namespace {

// The two kinds that break share the answer below the switch. In the table's rows, kAsWritten goes
// with kEmbedded, whose schema never asks for a type name.
std::string_view TypeName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kString:
      return "string";
    case JsonKind::kBool:
      return "boolean";
    case JsonKind::kInteger:
      return "integer";
    case JsonKind::kStringArray:
    case JsonKind::kAsWritten:
      break;
  }
  return "array";
}

std::string KindsJson() {
  std::string out = "[";
  for (std::string_view kind : journal::kKinds) {
    // The opening bracket alone makes the size 1, so the first kind gets no comma.
    if (out.size() > 1) out.push_back(',');
    base::AppendJsonString(&out, kind);
  }
  out.push_back(']');
  return out;
}

// Gives a whole JSON object for one argument. For the limit argument that is the description, then
// "type":"integer", then "minimum":1,"maximum":100 copied from the row.
absl::StatusOr<std::string> ArgSchema(const ToolArg& arg) {
  if (arg.schema_from == SchemaFrom::kEmbedded) {
    return InlinedProperty(arg.schema, arg.name, /*drop_null=*/true);
  }
  std::string out = "{\"description\":";
  base::AppendJsonString(&out, arg.description);
  switch (arg.schema_from) {
    case SchemaFrom::kTyped:
      out += ",\"type\":";
      base::AppendJsonString(&out, TypeName(arg.kind));
      // The row's schema is a bare run of members without braces or a leading comma. An empty one
      // must add nothing, since a trailing comma would not be JSON.
      if (!arg.schema.empty()) out += "," + std::string(arg.schema);
      break;
    case SchemaFrom::kEnum:
      out += ",\"enum\":" + std::string(arg.schema);
      break;
    case SchemaFrom::kKinds:
      out += ",\"enum\":" + KindsJson();
      break;
    // Answered by the early return above; the case only completes the switch.
    case SchemaFrom::kEmbedded:
      break;
  }
  out.push_back('}');
  return out;
}

// A page's continuation member.
constexpr std::string_view kNextOffset =
    ",\"next_offset\":{\"description\":\"The offset of the next page; absent on the last "
    "page.\",\"type\":\"integer\",\"minimum\":1}";

// What add_entry's refusal of a retry with other content carries.
constexpr std::string_view kRefusedRetry =
    "{\"type\":\"object\",\"properties\":{\"differing\":{\"description\":\"The input "
    "members whose values differ from the stored entry's.\",\"type\":\"array\",\"items\":"
    "{\"type\":\"string\"},\"minItems\":1},\"error\":{\"type\":\"string\"},\"id\":{"
    "\"description\":\"The stored entry's ID.\",\"type\":\"string\"}},\"required\":["
    "\"differing\",\"error\",\"id\"],\"additionalProperties\":false}";

// Only `member` is listed as required. `more` is spliced in raw behind it, so it must be empty or
// start with a comma, and what it declares stays optional: next_offset can be absent.
std::string ObjectOf(std::string_view member, std::string_view schema, std::string_view more = "") {
  std::string out = "{\"type\":\"object\",\"properties\":{";
  base::AppendJsonString(&out, member);
  out += ":";
  out += schema;
  out += more;
  out += "},\"required\":[";
  base::AppendJsonString(&out, member);
  out += "],\"additionalProperties\":false}";
  return out;
}

}  // namespace

absl::StatusOr<std::string> InputSchema(const ToolRow& row) {
  std::string schema = "{\"type\":\"object\",\"properties\":{";
  std::string required;
  for (const ToolArg& arg : row.args) {
    JOT_ASSIGN_OR_RETURN(const std::string arg_schema, ArgSchema(arg));
    // The text ends in an opening brace only while no property has been written.
    if (schema.back() != '{') schema.push_back(',');
    base::AppendJsonString(&schema, arg.name);
    schema.push_back(':');
    schema += arg_schema;
    if (arg.required) {
      if (!required.empty()) required.push_back(',');
      base::AppendJsonString(&required, arg.name);
    }
  }
  schema += "}";
  // Left out when nothing is required: journal_info, without arguments, gets just an empty
  // properties object.
  if (!required.empty()) schema += ",\"required\":[" + required + "]";
  schema += ",\"additionalProperties\":false}";
  return schema;
}

absl::StatusOr<std::string> OutputSchema(const ToolRow& row) {
  const ToolResult& result = row.result;
  // The empty text means "no schema" and is not an error; callers must tell it from a schema.
  if (AnswersAsText(result)) return "";
  switch (result.shape) {
    case ResultShape::kStatus:
      return InlinedBranch("status", result.status_branch);
    case ResultShape::kRecord:
      return InlinedSchema(result.item, false);
    case ResultShape::kPage: {
      JOT_ASSIGN_OR_RETURN(const std::string item, InlinedSchema(result.item, false));
      return ObjectOf(result.member, "{\"type\":\"array\",\"items\":" + item + "}", kNextOffset);
    }
    case ResultShape::kExport:
      break;  // answered as text
    case ResultShape::kAdd: {
      JOT_ASSIGN_OR_RETURN(const std::string status, InlinedBranch("status", 0));
      // Both alternatives are objects, so the outer type holds for either.
      return "{\"type\":\"object\",\"anyOf\":[" + status + "," + std::string(kRefusedRetry) + "]}";
    }
  }
  return base::Error("no output schema for tool " + std::string(row.name));
}

absl::StatusOr<ToolSpec> SpecOf(const ToolRow& row) {
  ToolSpec tool;
  tool.name = std::string(row.name);
  tool.title = std::string(row.title);
  tool.description = std::string(row.description);
  JOT_ASSIGN_OR_RETURN(tool.input_schema, InputSchema(row));
  JOT_ASSIGN_OR_RETURN(tool.output_schema, OutputSchema(row));
  tool.read_only = row.hints.read_only;
  tool.idempotent = row.hints.idempotent;
  tool.destructive = row.hints.destructive;
  return tool;
}

}  // namespace jot::mcp
