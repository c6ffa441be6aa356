// The protocol side of `jotline mcp`: JSON-RPC 2.0 messages of the Model
// Context Protocol, one per line, answered one line each. The tools' work,
// their descriptions and the instructions given to a client all come from
// a ToolSet (tool.h); nothing here knows what the tools do.
//
// Two eras of the protocol are served side by side, chosen per message:
//  - legacy (2024-11-05 to 2025-11-25): `initialize`, `ping`, `tools/list`,
//    `tools/call`, and `prompts/list` and `prompts/get` when the tool set
//    has prompts; results without `resultType`;
//  - 2026-07-28: every request names its version and the client's
//    capabilities in `params._meta`; `server/discover`, `tools/list` and
//    `tools/call`; every result has `resultType`, the cacheable ones `ttlMs`
//    and `cacheScope`, and all carry the server's identity in `_meta`.
// A request whose `_meta` names a legacy version is answered in the legacy
// shapes. Nothing is remembered between messages: `initialize` is answered
// but never required.
//
// Faults are JSON-RPC errors: -32700 (not JSON, not UTF-8; id null), -32600
// (not a request object, a batch, a line over kMaxMcpLineBytes; id null when
// the id is unusable), -32601 (unknown method), -32602 (bad params, unknown
// tool, missing `_meta` members), -32022 (a version this server does not
// speak), -32603 (a tool gave text that is not one JSON object, a prompt's
// answer line would be longer than the tool set's MaxResultBytes()). A
// failed tool call is a result with `isError`, and so is a call whose answer
// line would be longer than MaxResultBytes(): both messages say so and how
// to ask for less (ToolSet::Narrowing). Notifications are never answered,
// nor are responses a client sends; lines of nothing but white space are
// skipped.
#ifndef JOTLINE_MCP_SESSION_H_
#define JOTLINE_MCP_SESSION_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/stream.h"
#include "commands/json_input.h"
#include "mcp/tool.h"

namespace jot::mcp {

// The longest line taken as a message, without its newline. A longer one is
// refused with -32600 and skipped up to its newline.
inline constexpr size_t kMaxMcpLineBytes = commands::kMaxFrontEndLine;

// Answers messages. Pure: no I/O, so one line in, one line (or nothing) out.
class McpSession {
 public:
  // `server_version` is the program's version, given as serverInfo.version.
  // Both references must outlive the session.
  McpSession(ToolSet& tools, std::string_view server_version);
  McpSession(const McpSession&) = delete;
  McpSession& operator=(const McpSession&) = delete;

  // Takes one line without its newline; returns the answer as compact UTF-8
  // JSON without a newline, or "" when none is due.
  std::string Handle(std::string_view line);

 private:
  struct Request;
  std::string Dispatch(const Request& request);
  std::string Initialize(const Request& request);
  std::string Discover(const Request& request);
  std::string ListTools(const Request& request);
  std::string CallTool(const Request& request);
  std::string ListPrompts(const Request& request);
  std::string GetPrompt(const Request& request);
  // The capabilities object: the tools, and the prompts when there are any.
  std::string Capabilities() const;
  // A result answer from the result's members, in the request's era.
  std::string Result(const Request& request, std::string_view members) const;
  // The same in two parts around members written in place: the head, with
  // room reserved for `members_size` bytes of them (`members`: some
  // follow), and the tail appended to it.
  std::string ResultHead(const Request& request, size_t members_size, bool members) const;
  void ResultTail(const Request& request, std::string* out) const;
  // The "tools" member of tools/list, built on first use; nullptr when a
  // tool's schema is not one JSON object.
  const std::string* ToolList();

  ToolSet& tools_;
  std::string server_info_;  // {"name":"jotline","version":...}
  std::string tool_list_;    // "" until first built
};

// A JSON-RPC error answer to `id` (its JSON text; "null" when unknown),
// as the session writes its own: for a transport that refuses a message
// before the session reads it.
std::string JsonRpcErrorAnswer(std::string_view id, int code, std::string_view message);

// Whether `version` is one of the protocol versions the session speaks.
bool SpeaksProtocolVersion(std::string_view version);

// The session's -32022 answer to `id` (its JSON text) for a request that
// named `requested`, listing the versions it speaks.
std::string UnsupportedVersionAnswer(std::string_view id, std::string_view requested);

// Serves `in_fd` until its end or SIGTERM (both exit status 0): reads lines
// as they come (never more than one line's limit at a time), writes each
// answer and its newline to `out` in one Write. Diagnostics go to `err`
// only; a failing read or write ends the run with status 1. While it runs,
// SIGTERM makes it stop after the message in hand; a second SIGTERM has the
// default effect. One call at a time per process.
int ServeMcp(int in_fd, base::Output& out, base::Output& err, ToolSet& tools,
             std::string_view server_version);

}  // namespace jot::mcp

#endif  // JOTLINE_MCP_SESSION_H_
