// The seam between the Model Context Protocol server and the journal: the
// tools an MCP client sees (their names, descriptions, schemas and hints)
// and one call of a tool. The protocol layer (session.h) knows nothing of
// journals; the tool set knows nothing of JSON-RPC.
#ifndef JOTLINE_MCP_TOOL_H_
#define JOTLINE_MCP_TOOL_H_

#include <cstddef>
#include <map>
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
// Room kept in an answer line for what surrounds a result or a prompt's
// text: the JSON-RPC envelope, the request's id, the server's identity.
inline constexpr size_t kAnswerEnvelopeBytes = 4096;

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

// One argument of a prompt as prompts/list describes it; its value is a
// string.
struct PromptArgument {
  std::string name;
  std::string description;
  bool required = false;
};

// One prompt as prompts/list describes it.
struct PromptSpec {
  std::string name;         // lower snake case: "daily_recap"
  std::string title;        // for people
  std::string description;  // for people choosing it and for a model
  std::vector<PromptArgument> arguments;
};

// What prompts/get gives back: the messages, in order, or why not. A
// fault is a protocol error: kInvalidParams for arguments the prompt
// refuses (a bad date), kInternal for a failure of the journal behind it.
struct PromptOutcome {
  enum class Fault { kNone, kInvalidParams, kInternal };
  struct Message {
    std::string role;  // "user" or "assistant"
    std::string text;
  };
  Fault fault = Fault::kNone;
  std::string message;      // fault: the command line's message
  std::string description;  // of this rendering of the prompt
  std::vector<Message> messages;
};

class ToolSet {
 public:
  virtual ~ToolSet() = default;
  // Every tool, in a fixed order.
  virtual const std::vector<ToolSpec>& Tools() const = 0;
  // What a client is told about the tools as a whole, when it connects.
  virtual std::string_view Instructions() const = 0;
  // The longest answer line to a tool call or prompts/get, its newline
  // included: a longer one is replaced by an error saying so. Tools that
  // page fill their pages up to it, prompts cut their text to it.
  virtual size_t MaxResultBytes() const { return kDefaultMaxResultBytes; }
  // How a caller asks the tool or prompt `name` for less, for the message
  // that refuses an answer too long; empty when nothing narrows it.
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

  // Every prompt, in a fixed order; none by default, and then the server
  // offers no prompts at all.
  virtual const std::vector<PromptSpec>& Prompts() const {
    static const std::vector<PromptSpec> kNone;
    return kNone;
  }
  // Renders the prompt `name` (REQUIRES: one of Prompts()) with
  // `arguments`, which hold no name the prompt does not list and every
  // one it requires. Never holds a lock or transaction once it returns.
  virtual PromptOutcome GetPrompt(std::string_view name,
                                  const std::map<std::string, std::string>& arguments) {
    (void)name;
    (void)arguments;
    PromptOutcome outcome;
    outcome.fault = PromptOutcome::Fault::kInternal;
    outcome.message = "no prompts";
    return outcome;
  }
};

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_TOOL_H_
