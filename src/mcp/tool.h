// The seam between the Model Context Protocol server and the journal: the
// tools an MCP client sees (their names, descriptions, schemas and hints)
// and one call of a tool. The protocol layer (session.h) knows nothing of
// journals; the tool set knows nothing of JSON-RPC.
#ifndef JOTLINE_MCP_TOOL_H_
#define JOTLINE_MCP_TOOL_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"

namespace jot::mcp {

// One tool as tools/list describes it.
struct ToolSpec {
  std::string name;           // lower snake case: "add_entry"
  std::string title;          // for people: "Add a journal entry"
  std::string description;    // for a model: what it does, when to use it
  std::string input_schema;   // JSON Schema 2020-12 object, compact JSON text
  std::string output_schema;  // object-rooted JSON Schema, compact; empty: results as text
  bool read_only = false;     // annotations.readOnlyHint
  bool idempotent = false;    // annotations.idempotentHint
  bool destructive = false;   // annotations.destructiveHint
};

// The longest answer line, its newline included, a tool call gets by
// default: what the official clients take in one message. A server may be
// given another, not below kMinMaxResultBytes.
inline constexpr size_t kDefaultMaxResultBytes = size_t{4} << 20;
inline constexpr size_t kMinMaxResultBytes = size_t{64} << 10;

// What one call gives back. A failed operation (bad arguments, unknown ID, a
// conflicting retry) is a result, not a protocol error: `is_error` with the
// command line's exact message, possibly followed by more for the caller.
struct ToolOutcome {
  bool is_error = false;
  // !is_error: the result object, compact JSON text. is_error: empty, or an
  // object that says more about the failure than `message`, matching the
  // tool's output schema all the same.
  std::string structured;
  std::string message;  // is_error: the message the command line prints
  // !is_error: the result object goes out only as the text block, with no
  // structuredContent (a tool that declares no output schema), so that a
  // long result is sent once instead of twice.
  bool text_only = false;
};

class ToolSet {
 public:
  virtual ~ToolSet() = default;
  // Every tool, in a fixed order.
  virtual const std::vector<ToolSpec>& Tools() const = 0;
  // What a client is told about the tools as a whole, when it connects.
  virtual std::string_view Instructions() const = 0;
  // The longest answer line to a tool call, its newline included: a longer
  // one is replaced by a tool error saying so. Tools that page fill their
  // pages up to it.
  virtual size_t MaxResultBytes() const { return kDefaultMaxResultBytes; }
  // How a caller asks the tool `name` for less, for the message that
  // refuses an answer too long; empty when nothing narrows it.
  virtual std::string Narrowing(std::string_view name) const {
    (void)name;
    return "";
  }
  // True when a tool of that name exists.
  bool Has(std::string_view name) const {
    for (const ToolSpec& tool : Tools()) {
      if (tool.name == name) return true;
    }
    return false;
  }
  // Runs the tool `name` (REQUIRES: Has(name)) with `arguments`, the
  // request's "arguments" object (or null when the request had none), whose
  // raw text lies in `text`. Never holds a lock or transaction once it
  // returns.
  virtual ToolOutcome Call(std::string_view name, const base::JsonValue& arguments,
                           std::string_view text) = 0;
};

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_TOOL_H_
