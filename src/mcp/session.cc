#include "mcp/session.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "base/utf8.h"
#include "mcp/result_text.h"

namespace jot::mcp {

using base::JsonValue;
using Type = base::JsonValue::Type;

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kUnsupportedProtocolVersion = -32022;

constexpr std::string_view kNullId = "null";

constexpr std::string_view kModernVersion = "2026-07-28";
// Newest first; the first is what `initialize` answers to a version it does
// not know.
constexpr std::string_view kLegacyVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                "2024-11-05"};
constexpr std::string_view kSupportedVersionsJson =
    R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"])";

constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";

constexpr std::string_view kCapabilitiesJson = R"({"tools":{"listChanged":false}})";

// The tool list and the server's description change only with the program,
// and are the same for every caller.
constexpr std::string_view kCacheHints = R"("ttlMs":3600000,"cacheScope":"public")";

bool IsLegacyVersion(std::string_view version) {
  for (std::string_view known : kLegacyVersions) {
    if (version == known) return true;
  }
  return false;
}

// A name taken from a message, cut to a length fit for an error message
// (at a character boundary).
std::string Shorten(std::string_view text) {
  constexpr size_t kMax = 128;
  if (text.size() <= kMax) return std::string(text);
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

std::string ErrorAnswer(std::string_view id, int code, std::string_view message,
                        std::string_view data = {}) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  base::AppendJsonString(&out, message);
  if (!data.empty()) {
    out += R"(,"data":)";
    out += data;
  }
  out += "}}";
  return out;
}

// Why an answer of `line_bytes` (its newline included) is not sent, and how
// to ask for less when `narrowing` says: the one message for every answer
// over the tool set's MaxResultBytes().
std::string TooLargeMessage(size_t line_bytes, size_t limit, std::string_view narrowing) {
  std::string message = "result too large: the answer would be " + std::to_string(line_bytes) +
                        " bytes, more than the " + std::to_string(limit) + " this server sends";
  if (!narrowing.empty()) {
    message += "; ";
    message += narrowing;
  }
  return message;
}

std::string TooLongAnswer() {
  return ErrorAnswer(
      kNullId, kInvalidRequest,
      "Invalid Request: the message is longer than " + std::to_string(kMaxMcpLineBytes) + " bytes");
}

// The text of exactly one JSON object without surrounding white space, or
// nullopt. Text from the tools is embedded as it is, so it must not break
// the answer's line; a page is as long as an answer, so it is checked
// without being parsed into values.
std::optional<std::string_view> ObjectText(std::string_view text) {
  return OneJsonObjectLine(text);
}

}  // namespace

std::string JsonRpcErrorAnswer(std::string_view id, int code, std::string_view message) {
  return ErrorAnswer(id, code, message);
}

bool SpeaksProtocolVersion(std::string_view version) {
  return version == kModernVersion || IsLegacyVersion(version);
}

std::string UnsupportedVersionAnswer(std::string_view id, std::string_view requested) {
  std::string data = R"({"supported":)";
  data += kSupportedVersionsJson;
  data += R"(,"requested":)";
  base::AppendJsonString(&data, requested);
  data += '}';
  return ErrorAnswer(id, kUnsupportedProtocolVersion, "Unsupported protocol version", data);
}

// One request as dispatched: its parts point into the message.
struct McpSession::Request {
  std::string_view line;  // the whole message
  std::string_view id;    // the id's JSON text, as the client wrote it
  std::string_view method;
  const JsonValue* params;  // an object, or nullptr
  bool modern;              // answered in the 2026-07-28 shapes
};

McpSession::McpSession(ToolSet& tools, std::string_view server_version) : tools_(tools) {
  server_info_ = R"({"name":"jotline","version":)";
  base::AppendJsonString(&server_info_, server_version);
  server_info_ += "}";
}

std::string McpSession::ResultHead(const Request& request, size_t members_size,
                                   bool members) const {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  // The line's newline is added later: room for it too.
  out.reserve(out.size() + request.id.size() + members_size + server_info_.size() + 97);
  out += request.id;
  out += R"(,"result":{)";
  if (request.modern) {
    out += R"("resultType":"complete")";
    if (members) out += ',';
  }
  return out;
}

void McpSession::ResultTail(const Request& request, std::string* out) const {
  if (request.modern) {
    *out += R"(,"_meta":{"io.modelcontextprotocol/serverInfo":)";
    *out += server_info_;
    *out += '}';
  }
  *out += "}}";
}

std::string McpSession::Result(const Request& request, std::string_view members) const {
  std::string out = ResultHead(request, members.size(), !members.empty());
  out += members;
  ResultTail(request, &out);
  return out;
}

std::string McpSession::Handle(std::string_view line) {
  if (line.size() > kMaxMcpLineBytes) return TooLongAnswer();
  // Checked first: the reader would quietly replace bad bytes in strings.
  if (!base::IsValidUtf8(line)) {
    return ErrorAnswer(kNullId, kParseError, "Parse error: the message is not valid UTF-8");
  }
  base::JsonReader reader(line);
  absl::StatusOr<JsonValue> value = reader.Next();
  if (!value.ok()) {
    const std::string_view reason = base::Message(value.status());
    if (reason == "EOF") return "";  // a line of white space carries no message
    return ErrorAnswer(kNullId, kParseError, "Parse error: " + std::string(reason));
  }
  if (!reader.AtEnd()) {
    return ErrorAnswer(kNullId, kParseError, "Parse error: more than one JSON value on the line");
  }
  if (value->type == Type::kArray) {
    return ErrorAnswer(kNullId, kInvalidRequest,
                       "Invalid Request: batches are not supported; send one message per line");
  }
  if (value->type != Type::kObject) {
    return ErrorAnswer(kNullId, kInvalidRequest, "Invalid Request: a message is a JSON object");
  }
  const JsonValue& message = *value;

  const JsonValue* id = message.LastMember("id");
  std::string_view id_text = kNullId;
  if (id != nullptr) {
    if (id->type == Type::kString || id->type == Type::kNumber) {
      id_text = id->RawText(line);
    } else if (id->type != Type::kNull) {
      return ErrorAnswer(kNullId, kInvalidRequest,
                         "Invalid Request: an id is a string, a number or null");
    }
  }
  const JsonValue* jsonrpc = message.LastMember("jsonrpc");
  if (jsonrpc == nullptr || jsonrpc->type != Type::kString || jsonrpc->text != "2.0") {
    return ErrorAnswer(id_text, kInvalidRequest, R"(Invalid Request: "jsonrpc" must be "2.0")");
  }
  const JsonValue* method = message.LastMember("method");
  if (method == nullptr) {
    // A response, to a request this server never sends: nothing to answer.
    if (id != nullptr &&
        (message.LastMember("result") != nullptr || message.LastMember("error") != nullptr)) {
      return "";
    }
    return ErrorAnswer(id_text, kInvalidRequest, R"(Invalid Request: "method" is missing)");
  }
  if (method->type != Type::kString) {
    return ErrorAnswer(id_text, kInvalidRequest, R"(Invalid Request: "method" must be a string)");
  }
  // A notification is never answered, whatever it holds.
  if (id == nullptr) return "";

  const JsonValue* params = message.LastMember("params");
  if (params != nullptr && params->type == Type::kNull) params = nullptr;
  if (params != nullptr && params->type != Type::kObject) {
    return ErrorAnswer(id_text, kInvalidParams, R"(Invalid params: "params" must be an object)");
  }
  Request request{line, id_text, method->text, params, false};
  // `initialize` opens the legacy era whatever else it carries.
  if (request.method == "initialize") return Initialize(request);

  // The era: a request that names its version in _meta is answered in that
  // version's shapes; server/discover exists only in the modern era.
  const JsonValue* meta = params != nullptr ? params->LastMember("_meta") : nullptr;
  const JsonValue* version =
      meta != nullptr && meta->type == Type::kObject ? meta->LastMember(kVersionKey) : nullptr;
  if (version != nullptr || request.method == "server/discover") {
    if (version == nullptr || version->type != Type::kString) {
      return ErrorAnswer(id_text, kInvalidParams,
                         R"(Invalid params: "_meta" must name the protocol version in )"
                         R"("io.modelcontextprotocol/protocolVersion")");
    }
    if (version->text == kModernVersion) {
      const JsonValue* capabilities = meta->LastMember(kCapabilitiesKey);
      if (capabilities == nullptr || capabilities->type != Type::kObject) {
        return ErrorAnswer(id_text, kInvalidParams,
                           R"(Invalid params: "_meta" must hold the client's capabilities in )"
                           R"("io.modelcontextprotocol/clientCapabilities")");
      }
      request.modern = true;
    } else if (!IsLegacyVersion(version->text)) {
      return UnsupportedVersionAnswer(id_text, version->text);
    }
  }
  return Dispatch(request);
}

std::string McpSession::Dispatch(const Request& request) {
  if (request.method == "tools/call") return CallTool(request);
  if (request.method == "tools/list") return ListTools(request);
  if (request.method == "server/discover") return Discover(request);
  if (!tools_.Prompts().empty()) {
    if (request.method == "prompts/list") return ListPrompts(request);
    if (request.method == "prompts/get") return GetPrompt(request);
  }
  // ping is gone from the modern era.
  if (request.method == "ping" && !request.modern) return Result(request, "");
  return ErrorAnswer(request.id, kMethodNotFound, "Method not found: " + Shorten(request.method));
}

std::string McpSession::Initialize(const Request& request) {
  // Never a version error: a version this server does not speak gets the
  // newest legacy one, and the client decides whether to go on.
  std::string_view version = kLegacyVersions[0];
  if (request.params != nullptr) {
    const JsonValue* requested = request.params->LastMember("protocolVersion");
    if (requested != nullptr && requested->type == Type::kString &&
        IsLegacyVersion(requested->text)) {
      version = requested->text;
    }
  }
  std::string members = R"("protocolVersion":)";
  base::AppendJsonString(&members, version);
  members += R"(,"capabilities":)";
  members += Capabilities();
  members += R"(,"serverInfo":)";
  members += server_info_;
  members += R"(,"instructions":)";
  base::AppendJsonString(&members, tools_.Instructions());
  return Result(request, members);
}

std::string McpSession::Discover(const Request& request) {
  std::string members = R"("supportedVersions":)";
  members += kSupportedVersionsJson;
  members += R"(,"capabilities":)";
  members += Capabilities();
  members += R"(,"instructions":)";
  base::AppendJsonString(&members, tools_.Instructions());
  members += ',';
  members += kCacheHints;
  // A modern method: its result has the modern shape even when the request
  // named a legacy version.
  Request modern = request;
  modern.modern = true;
  return Result(modern, members);
}

const std::string* McpSession::ToolList() {
  if (!tool_list_.empty()) return &tool_list_;
  std::string list = R"("tools":[)";
  bool first = true;
  for (const ToolSpec& tool : tools_.Tools()) {
    const std::optional<std::string_view> input = ObjectText(tool.input_schema);
    std::optional<std::string_view> output;
    if (!tool.output_schema.empty()) {
      output = ObjectText(tool.output_schema);
      if (!output) return nullptr;
    }
    if (!input) return nullptr;
    if (!first) list += ',';
    first = false;
    list += R"({"name":)";
    base::AppendJsonString(&list, tool.name);
    if (!tool.title.empty()) {
      list += R"(,"title":)";
      base::AppendJsonString(&list, tool.title);
    }
    if (!tool.description.empty()) {
      list += R"(,"description":)";
      base::AppendJsonString(&list, tool.description);
    }
    list += R"(,"inputSchema":)";
    list += *input;
    if (output) {
      list += R"(,"outputSchema":)";
      list += *output;
    }
    list += R"(,"annotations":{"readOnlyHint":)";
    list += tool.read_only ? "true" : "false";
    list += R"(,"idempotentHint":)";
    list += tool.idempotent ? "true" : "false";
    list += R"(,"destructiveHint":)";
    list += tool.destructive ? "true" : "false";
    list += R"(,"openWorldHint":false}})";
  }
  list += ']';
  tool_list_ = std::move(list);
  return &tool_list_;
}

std::string McpSession::ListTools(const Request& request) {
  if (request.params != nullptr) {
    const JsonValue* cursor = request.params->LastMember("cursor");
    // The list is one page, so no cursor this server could have given exists.
    if (cursor != nullptr && cursor->type != Type::kNull) {
      return ErrorAnswer(request.id, kInvalidParams, "Invalid params: unknown cursor");
    }
  }
  const std::string* list = ToolList();
  if (list == nullptr) {
    return ErrorAnswer(request.id, kInternalError,
                       "Internal error: a tool's schema is not one compact JSON object");
  }
  if (!request.modern) return Result(request, *list);
  std::string members = *list;
  members += ',';
  members += kCacheHints;
  return Result(request, members);
}

std::string McpSession::CallTool(const Request& request) {
  const JsonValue* name = request.params != nullptr ? request.params->LastMember("name") : nullptr;
  if (name == nullptr || name->type != Type::kString) {
    return ErrorAnswer(request.id, kInvalidParams,
                       R"(Invalid params: tools/call needs the tool's "name" as a string)");
  }
  if (!tools_.Has(name->text)) {
    return ErrorAnswer(request.id, kInvalidParams, "Unknown tool: " + Shorten(name->text));
  }
  static const JsonValue kNoArguments;
  const JsonValue* arguments = request.params->LastMember("arguments");
  if (arguments != nullptr && arguments->type != Type::kNull && arguments->type != Type::kObject) {
    return ErrorAnswer(request.id, kInvalidParams,
                       R"(Invalid params: "arguments" must be an object)");
  }
  const ToolOutcome outcome =
      tools_.Call(name->text, arguments != nullptr ? *arguments : kNoArguments, request.line);

  std::optional<std::string_view> structured;
  if (!outcome.is_error && outcome.text_only && !outcome.structured.empty()) {
    // Sent only escaped, it cannot break the line whatever it holds; a page
    // is as long as an answer, so it is not scanned a second time.
    structured = outcome.structured;
  } else if (!outcome.structured.empty()) {
    structured = ObjectText(outcome.structured);
    if (!structured) {
      return ErrorAnswer(request.id, kInternalError,
                         "Internal error: the tool's result is not one compact JSON object");
    }
  }
  constexpr std::string_view kContent = R"("content":[{"type":"text","text":)";
  std::string members(kContent);
  if (outcome.is_error) {
    base::AppendJsonString(&members, outcome.message);
    members += "}]";
    if (structured) {
      members += R"(,"structuredContent":)";
      members += *structured;
    }
    members += R"(,"isError":true)";
    return Result(request, members);
  }
  if (!structured) {
    return ErrorAnswer(request.id, kInternalError,
                       "Internal error: the tool's result is not one compact JSON object");
  }
  // Written once, into the answer line itself: the result, which may be
  // megabytes long, goes out escaped as the text block and, unless the tool
  // answers as text only, as it is.
  const size_t copies = outcome.text_only ? 1 : 2;
  std::string answer =
      ResultHead(request, copies * structured->size() + structured->size() / 4 + 128, true);
  answer += kContent;
  base::AppendJsonString(&answer, *structured);
  answer += "}]";
  if (!outcome.text_only) {
    answer += R"(,"structuredContent":)";
    answer += *structured;
  }
  answer += R"(,"isError":false)";
  ResultTail(request, &answer);
  // The newline the line goes out with counts too.
  const size_t limit = tools_.MaxResultBytes();
  if (answer.size() + 1 <= limit) return answer;
  members = kContent;
  base::AppendJsonString(&members,
                         TooLargeMessage(answer.size() + 1, limit, tools_.Narrowing(name->text)));
  members += R"(}],"isError":true)";
  return Result(request, members);
}

std::string McpSession::Capabilities() const {
  if (tools_.Prompts().empty()) return std::string(kCapabilitiesJson);
  std::string capabilities(kCapabilitiesJson);
  capabilities.pop_back();
  capabilities += R"(,"prompts":{"listChanged":false}})";
  return capabilities;
}

std::string McpSession::ListPrompts(const Request& request) {
  if (request.params != nullptr) {
    const JsonValue* cursor = request.params->LastMember("cursor");
    if (cursor != nullptr && cursor->type != Type::kNull) {
      return ErrorAnswer(request.id, kInvalidParams, "Invalid params: unknown cursor");
    }
  }
  std::string members = R"("prompts":[)";
  bool first = true;
  for (const PromptSpec& prompt : tools_.Prompts()) {
    if (!first) members += ',';
    first = false;
    members += R"({"name":)";
    base::AppendJsonString(&members, prompt.name);
    members += R"(,"title":)";
    base::AppendJsonString(&members, prompt.title);
    members += R"(,"description":)";
    base::AppendJsonString(&members, prompt.description);
    members += R"(,"arguments":[)";
    for (size_t i = 0; i < prompt.arguments.size(); ++i) {
      const PromptArgument& argument = prompt.arguments[i];
      if (i > 0) members += ',';
      members += R"({"name":)";
      base::AppendJsonString(&members, argument.name);
      members += R"(,"description":)";
      base::AppendJsonString(&members, argument.description);
      members += R"(,"required":)";
      members += argument.required ? "true" : "false";
      members += '}';
    }
    members += "]}";
  }
  members += ']';
  if (request.modern) {
    members += ',';
    members += kCacheHints;
  }
  return Result(request, members);
}

std::string McpSession::GetPrompt(const Request& request) {
  const JsonValue* name = request.params != nullptr ? request.params->LastMember("name") : nullptr;
  if (name == nullptr || name->type != Type::kString) {
    return ErrorAnswer(request.id, kInvalidParams,
                       R"(Invalid params: prompts/get needs the prompt's "name" as a string)");
  }
  const PromptSpec* prompt = nullptr;
  for (const PromptSpec& candidate : tools_.Prompts()) {
    if (candidate.name == name->text) prompt = &candidate;
  }
  if (prompt == nullptr) {
    return ErrorAnswer(request.id, kInvalidParams, "Unknown prompt: " + Shorten(name->text));
  }
  const JsonValue* arguments = request.params->LastMember("arguments");
  if (arguments != nullptr && arguments->type != Type::kNull && arguments->type != Type::kObject) {
    return ErrorAnswer(request.id, kInvalidParams,
                       R"(Invalid params: "arguments" must be an object)");
  }
  // Every value is a string, as the protocol has them; the last of a
  // repeated name wins.
  std::map<std::string, std::string> values;
  if (arguments != nullptr && arguments->type == Type::kObject) {
    for (const base::JsonMember& member : arguments->members) {
      bool known = false;
      for (const PromptArgument& argument : prompt->arguments)
        known |= argument.name == member.name;
      if (!known) {
        return ErrorAnswer(request.id, kInvalidParams,
                           "Invalid params: unknown argument " + Shorten(member.name));
      }
      if (member.value.type == Type::kNull) {
        values.erase(member.name);
        continue;
      }
      if (member.value.type != Type::kString) {
        return ErrorAnswer(
            request.id, kInvalidParams,
            "Invalid params: argument " + Shorten(member.name) + " must be a string");
      }
      values[member.name] = member.value.text;
    }
  }
  for (const PromptArgument& argument : prompt->arguments) {
    if (argument.required && !values.contains(argument.name)) {
      return ErrorAnswer(request.id, kInvalidParams,
                         "Invalid params: missing required argument " + argument.name);
    }
  }
  const PromptOutcome outcome = tools_.GetPrompt(prompt->name, values);
  if (outcome.fault == PromptOutcome::Fault::kInvalidParams) {
    return ErrorAnswer(request.id, kInvalidParams, "Invalid params: " + outcome.message);
  }
  if (outcome.fault == PromptOutcome::Fault::kInternal) {
    return ErrorAnswer(request.id, kInternalError, "Internal error: " + outcome.message);
  }
  std::string members = R"("description":)";
  base::AppendJsonString(&members, outcome.description);
  members += R"(,"messages":[)";
  for (size_t i = 0; i < outcome.messages.size(); ++i) {
    if (i > 0) members += ',';
    members += R"({"role":)";
    base::AppendJsonString(&members, outcome.messages[i].role);
    members += R"(,"content":{"type":"text","text":)";
    base::AppendJsonString(&members, outcome.messages[i].text);
    members += "}}";
  }
  members += ']';
  std::string answer = Result(request, members);
  // Measured as a tool's answer is; a prompt has no error result, so the
  // refusal is a protocol error carrying the same message.
  const size_t limit = tools_.MaxResultBytes();
  if (answer.size() + 1 <= limit) return answer;
  return ErrorAnswer(request.id, kInternalError,
                     TooLargeMessage(answer.size() + 1, limit, tools_.Narrowing(prompt->name)));
}

// ---------------------------------------------------------------------------
// The stdio loop.

namespace {

// Set by the SIGTERM handler. The handler also writes a byte to a pipe that
// the loop polls beside its input, so a signal that lands just before the
// loop blocks still wakes it.
volatile sig_atomic_t g_term_requested = 0;
volatile sig_atomic_t g_term_wake_fd = -1;

extern "C" void OnTerm(int) {
  const int saved_errno = errno;
  g_term_requested = 1;
  const int fd = g_term_wake_fd;
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing else can be done here.
    if (::write(fd, &byte, 1) < 0) {
    }
  }
  errno = saved_errno;
}

// Catches SIGTERM for its lifetime and puts the previous action back after.
class TermWatch {
 public:
  TermWatch() = default;
  TermWatch(const TermWatch&) = delete;
  TermWatch& operator=(const TermWatch&) = delete;
  ~TermWatch() {
    if (installed_) ::sigaction(SIGTERM, &old_action_, nullptr);
    g_term_wake_fd = -1;
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }

  absl::Status Start() {
    if (::pipe(fds_) != 0) return base::Error("pipe: " + base::ErrnoReason(errno));
    for (int fd : fds_) {
      if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        return base::Error("fcntl: " + base::ErrnoReason(errno));
      }
    }
    g_term_requested = 0;
    g_term_wake_fd = fds_[1];
    struct sigaction action = {};
    action.sa_handler = OnTerm;
    sigemptyset(&action.sa_mask);
    // The wake-up comes through the pipe, so no call needs to fail with
    // EINTR: SA_RESTART spares the tools' own reads and writes (the
    // database's) an interruption they would have to retry. SA_RESETHAND:
    // a second SIGTERM, say while a write to a stalled reader blocks, ends
    // the process at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(SIGTERM, &action, &old_action_) != 0) {
      return base::Error("sigaction: " + base::ErrnoReason(errno));
    }
    installed_ = true;
    return absl::OkStatus();
  }

  bool requested() const { return g_term_requested != 0; }
  int wake_fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  bool installed_ = false;
  struct sigaction old_action_ = {};
};

// Splits the input into lines as it arrives. It holds at most one line's
// limit plus one read: a longer line is reported once, then dropped up to
// its newline.
class LineReader {
 public:
  enum class Kind { kLine, kTooLong, kEnd, kStopped };
  struct Item {
    Kind kind;
    std::string_view line;  // kLine: valid until the next call
  };

  LineReader(int fd, const TermWatch& term) : fd_(fd), term_(term) {}

  absl::StatusOr<Item> Next() {
    while (true) {
      if (term_.requested()) return Item{Kind::kStopped, {}};
      const size_t newline = buffer_.find('\n', start_ + scanned_);
      if (newline != std::string::npos) {
        const std::string_view line(buffer_.data() + start_, newline - start_);
        start_ = newline + 1;
        scanned_ = 0;
        if (skipping_) {
          skipping_ = false;
          continue;
        }
        return Item{Kind::kLine, line};
      }
      scanned_ = buffer_.size() - start_;
      if (skipping_) {
        Discard();
      } else if (scanned_ > kMaxMcpLineBytes) {
        skipping_ = true;
        Discard();
        return Item{Kind::kTooLong, {}};
      }
      if (ended_) {
        if (scanned_ == 0) return Item{Kind::kEnd, {}};
        // The last line had no newline: it is a line all the same.
        const std::string_view line(buffer_.data() + start_, scanned_);
        start_ = buffer_.size();
        scanned_ = 0;
        return Item{Kind::kLine, line};
      }
      absl::Status status = Fill();
      if (!status.ok()) return status;
    }
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  void Discard() {
    buffer_.clear();
    start_ = 0;
    scanned_ = 0;
  }

  // Reads once, waiting for input or SIGTERM; sets ended_ at end of input.
  absl::Status Fill() {
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    while (!term_.requested()) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {term_.wake_fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return base::Error("poll: " + base::ErrnoReason(errno));
      }
      if (fds[0].revents == 0) continue;  // only the wake-up: the loop ends
      const size_t old_size = buffer_.size();
      buffer_.resize(old_size + kChunk);
      const ssize_t n = ::read(fd_, buffer_.data() + old_size, kChunk);
      buffer_.resize(old_size + (n > 0 ? static_cast<size_t>(n) : 0));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return base::Error("read: " + base::ErrnoReason(errno));
      }
      if (n == 0) ended_ = true;
      return absl::OkStatus();
    }
    return absl::OkStatus();
  }

  int fd_;
  const TermWatch& term_;
  std::string buffer_;
  size_t start_ = 0;    // the unread part is buffer_[start_, size)
  size_t scanned_ = 0;  // bytes from start_ known to hold no newline
  bool skipping_ = false;
  bool ended_ = false;
};

void Report(base::Output& err, const absl::Status& status) {
  (void)err.Write(base::JsonStringMap({{"error", "mcp: " + std::string(base::Message(status))}}) +
                  "\n");
}

}  // namespace

int ServeMcp(int in_fd, base::Output& out, base::Output& err, ToolSet& tools,
             std::string_view server_version) {
#ifdef __GLIBC__
  // Each page of a listing builds answers of megabytes and frees them. By
  // default glibc maps each such block afresh and hands freed memory back,
  // so every page faults all of it in again; kept in the heap, the next
  // page reuses it. The peak stays what one answer needs.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  TermWatch term;
  if (absl::Status status = term.Start(); !status.ok()) {
    Report(err, status);
    return 1;
  }
  McpSession session(tools, server_version);
  LineReader reader(in_fd, term);
  while (true) {
    absl::StatusOr<LineReader::Item> item = reader.Next();
    if (!item.ok()) {
      Report(err, item.status());
      return 1;
    }
    std::string answer;
    switch (item->kind) {
      case LineReader::Kind::kEnd:
      case LineReader::Kind::kStopped:
        return 0;
      case LineReader::Kind::kTooLong:
        answer = TooLongAnswer();
        break;
      case LineReader::Kind::kLine:
        answer = session.Handle(item->line);
        break;
    }
    if (answer.empty()) continue;
    answer += '\n';
    if (absl::Status status = out.Write(answer); !status.ok()) {
      Report(err, status);
      return 1;
    }
  }
}

}  // namespace jot::mcp
