/*
 * Answers one POSTed JSON-RPC message: checks of headers, query and caller come first, then the
 * session handles the body. ReadMessage takes out the few values those checks need, while the
 * session gets the same raw body. Once the body has been read, refusals are JSON-RPC errors that
 * carry the message's id where it has one. The caller's rights reach the session through the
 * shared tools, so they must be set before each message is handled.
 */
#include "serve/mcp_route.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/status.h"
#include "mcp/session.h"
#include "serve/answers.h"
#include "serve/header_text.h"
#include "serve/mirrored_headers.h"
#include "serve/request_target.h"

namespace jot::serve {
namespace {

using base::JsonValue;
using Type = base::JsonValue::Type;

constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";

bool IsJsonBody(const http::HttpRequest& request) {
  const std::vector<std::string_view> types = request.Values("content-type");
  // Exactly one header must be present: two are refused even when both say JSON.
  return types.size() == 1 && MediaType(types.front()) == "application/json";
}

// A missing Accept takes anything; otherwise one of its ranges must take JSON.
bool AcceptsJson(const http::HttpRequest& request) {
  const std::vector<std::string_view> accepts = request.Values("accept");
  if (accepts.empty()) return true;
  for (std::string_view value : accepts) {
    for (std::string_view range : SplitOn(value, ',')) {
      const std::string type = MediaType(range);
      if (type == "application/json" || type == "application/*" || type == "*/*") return true;
    }
  }
  // An Accept header that is sent but empty also ends here, since its one range is empty.
  return false;
}

// What the endpoint reads from a message before the session does.
struct Message {
  // A string id keeps its quotes. This is a view, so the text it points at must outlive the
  // Message.
  std::string_view id = "null";  // JSON text
  MirroredValues mirrored;
};

// The message's parts, or nullopt when the body is not one JSON object (the
// session then answers with its parse or request error).
std::optional<Message> ReadMessage(std::string_view body) {
  base::JsonReader reader(body);
  absl::StatusOr<JsonValue> parsed = reader.Next();
  // On nullopt, Answer skips the header, version and read-token checks but still applies the
  // project check.
  if (!parsed.ok() || !reader.AtEnd() || parsed->type != Type::kObject) return std::nullopt;
  const JsonValue* value = &*parsed;
  Message message;
  if (const JsonValue* id = value->LastMember("id");
      id != nullptr && (id->type == Type::kString || id->type == Type::kNumber)) {
    message.id = id->RawText(body);
  }
  if (const JsonValue* method = value->LastMember("method");
      method != nullptr && method->type == Type::kString) {
    message.mirrored.method = method->text;
  }
  const JsonValue* params = value->LastMember("params");
  // The id and method found so far are kept; name stays unset and modern stays false.
  if (params == nullptr || params->type != Type::kObject) return message;
  if (const JsonValue* name = params->LastMember("name");
      name != nullptr && name->type == Type::kString) {
    message.mirrored.name = name->text;
  }
  const JsonValue* meta = params->LastMember("_meta");
  const JsonValue* version =
      meta != nullptr && meta->type == Type::kObject ? meta->LastMember(kVersionKey) : nullptr;
  // A missing, non-string or different version makes the message a legacy one, whose method and
  // name headers are not compared with the body.
  message.mirrored.modern = version != nullptr && version->type == Type::kString &&
                            version->text == kModernProtocolVersion;
  return message;
}

// Whether the tool a read token asks for would change the journal. An
// unknown tool is the session's to refuse.
bool WritesJournal(const mcp::JournalTools& tools, const MirroredValues& message) {
  if (message.method != "tools/call" || !message.name) return false;
  for (const mcp::ToolSpec& tool : tools.Tools()) {
    if (tool.name == *message.name) return !tool.read_only;
  }
  return false;
}

http::HttpResponse Refuse(int status, std::string_view id, int code, std::string_view message) {
  return JsonAnswer(status, mcp::JsonRpcErrorAnswer(id, code, message));
}

}  // namespace

int StatusOfAnswer(std::string_view answer) {
  // Results are most answers and can be long: only an answer that may be an
  // error is parsed.
  if (answer.find(R"("error":{"code":)") == std::string_view::npos) return 200;
  // A result can hold the same bytes in a nested object, so only the error member at the top level
  // counts.
  base::JsonReader reader(answer);
  absl::StatusOr<JsonValue> value = reader.Next();
  if (!value.ok()) return 200;
  const JsonValue* error = value->LastMember("error");
  const JsonValue* code = error != nullptr ? error->LastMember("code") : nullptr;
  if (code == nullptr || code->type != Type::kNumber) return 200;
  // Codes are compared as text. Others, such as -32602, fall through to 200 and the client finds
  // the error in the body.
  if (code->text == "-32700" || code->text == "-32600" || code->text == "-32022") return 400;
  if (code->text == "-32601") return 404;
  return 200;
}

http::HttpResponse McpRoute::Answer(const http::HttpRequest& request, const Caller& caller) {
  if (!IsJsonBody(request)) {
    return JsonErrorAnswer(415, "the body must be application/json");
  }
  if (!AcceptsJson(request)) return JsonErrorAnswer(406, "the answer is application/json");
  absl::StatusOr<FormPairs> query = ParseQuery(request.target);
  // OneValue runs only on a query that parsed; otherwise the parse error is passed on, and both
  // failures end in the 400 below.
  absl::StatusOr<std::string> project =
      query.ok() ? OneValue(*query, "project") : absl::StatusOr<std::string>(query.status());
  if (!project.ok()) return JsonErrorAnswer(400, base::Message(project.status()));

  const std::optional<Message> message = ReadMessage(request.body);
  if (message) {
    if (std::optional<std::string> mismatch = MirroredHeaderMismatch(request, message->mirrored)) {
      return Refuse(400, message->id, kHeaderMismatch, *mismatch);
    }
    // A modern message has had its version header compared with the body just above.
    if (!message->mirrored.modern) {
      if (std::optional<std::string> version = UnspokenVersionHeader(request)) {
        return JsonAnswer(400, mcp::UnsupportedVersionAnswer(message->id, *version));
      }
    }
    // This is refused before the session runs because StatusOfAnswer gives only 200, 400 or 404,
    // and the client needs a 403 with the challenge.
    if (!caller.may_write && WritesJournal(tools_, message->mirrored)) {
      http::HttpResponse refusal =
          Refuse(403, message->id, kNotAllowed,
                 "insufficient_scope: token " + caller.name + " may only read");
      refusal.headers.push_back({"WWW-Authenticate", std::string(kInsufficientScopeChallenge)});
      return refusal;
    }
  }
  // A bound token may name its own project or none: bound to "a", "?project=b" is refused, while
  // no project at all falls back to "a" below.
  if (!caller.project.empty() && !project->empty() && *project != caller.project) {
    return Refuse(403, message ? message->id : "null", kNotAllowed,
                  "token " + caller.name + " is bound to another project");
  }

  mcp::RemoteCaller remote;
  remote.may_write = caller.may_write;
  remote.bound_project = caller.project;
  remote.default_project = caller.project.empty() ? *project : caller.project;
  // Handle gets only the body, so the caller must be set anew before it on every request, or a
  // message could run with an earlier caller's rights.
  tools_.SetCaller(std::move(remote));
  std::string answer = session_.Handle(request.body);
  if (answer.empty()) {
    http::HttpResponse accepted;
    accepted.status = 202;
    return accepted;
  }
  // The status is read in its own statement: inside the call below, the move could empty the
  // answer first.
  const int status = StatusOfAnswer(answer);
  return JsonAnswer(status, std::move(answer));
}

}  // namespace jot::serve
