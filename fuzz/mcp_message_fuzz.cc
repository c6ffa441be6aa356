// Fuzzes the message handler of `jotline mcp`: the input is split into
// lines and each goes to one McpSession, as the server loop would send it.
// Every answer must be nothing or exactly one line holding one JSON-RPC
// response object; a notification is never answered; an answer to a message
// with a usable id carries that id as written; the same line gives the same
// answer twice. The tools only echo, fail or break their output.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "mcp/session.h"
#include "mcp/tool.h"

namespace {

using jot::base::JsonReader;
using jot::base::JsonValue;
using jot::mcp::ToolOutcome;
using jot::mcp::ToolSpec;
using Type = JsonValue::Type;

// echo: answers {"arguments":<the arguments as written>}, which is not one
// compact object when they hold a tab or carriage return. fail: fails with
// the arguments' text. broken: answers text that is not JSON.
class FuzzTools : public jot::mcp::ToolSet {
 public:
  FuzzTools() {
    const std::string schema = R"({"type":"object"})";
    tools_ = {{"echo", "Echo", "Echoes.", schema, schema, true, true, false},
              {"fail", "Fail", "Fails.", schema, "", false, false, true},
              {"broken", "Broken", "Breaks.", schema, schema, false, false, false}};
  }
  const std::vector<ToolSpec>& Tools() const override { return tools_; }
  std::string_view Instructions() const override { return "Echoes, fails or breaks."; }
  ToolOutcome Call(std::string_view name, const JsonValue& arguments,
                   std::string_view text) override {
    FUZZ_CHECK(Has(name));
    FUZZ_CHECK(arguments.type == Type::kObject || arguments.type == Type::kNull);
    const std::string raw(arguments.type == Type::kNull ? "null" : arguments.RawText(text));
    if (name == "fail") return {true, "", raw};
    if (name == "broken") return {false, "{\"a\":", ""};
    return {false, R"({"arguments":)" + raw + "}", ""};
  }

 private:
  std::vector<ToolSpec> tools_;
};

// One value that is the whole text, or nullopt.
std::optional<JsonValue> Parse(std::string_view text) {
  JsonReader reader(text);
  absl::StatusOr<JsonValue> value = reader.Next();
  if (!value.ok() || !reader.AtEnd()) return std::nullopt;
  return *std::move(value);
}

bool IsInteger(const JsonValue& v) {
  if (v.type != Type::kNumber) return false;
  return v.text.find_first_of(".eE") == std::string::npos;
}

void CheckResponse(std::string_view answer) {
  FUZZ_CHECK(answer.find_first_of("\n\r") == std::string_view::npos);
  FUZZ_CHECK(jot::base::IsValidUtf8(answer));
  const std::optional<JsonValue> v = Parse(answer);
  FUZZ_CHECK(v.has_value());
  FUZZ_CHECK(v->type == Type::kObject);
  bool jsonrpc = false, id = false, result = false, error = false;
  for (const jot::base::JsonMember& m : v->members) {
    if (m.name == "jsonrpc") {
      FUZZ_CHECK(!jsonrpc && m.value.type == Type::kString && m.value.text == "2.0");
      jsonrpc = true;
    } else if (m.name == "id") {
      FUZZ_CHECK(!id);
      FUZZ_CHECK(m.value.type == Type::kString || m.value.type == Type::kNumber ||
                 m.value.type == Type::kNull);
      id = true;
    } else if (m.name == "result") {
      FUZZ_CHECK(!result && m.value.type == Type::kObject);
      if (const JsonValue* type = m.value.LastMember("resultType")) {
        FUZZ_CHECK(type->type == Type::kString && type->text == "complete");
      }
      result = true;
    } else if (m.name == "error") {
      FUZZ_CHECK(!error && m.value.type == Type::kObject);
      const JsonValue* code = m.value.LastMember("code");
      const JsonValue* message = m.value.LastMember("message");
      FUZZ_CHECK(code != nullptr && IsInteger(*code));
      FUZZ_CHECK(message != nullptr && message->type == Type::kString);
      error = true;
    } else {
      FUZZ_CHECK(false && "a member a response does not have");
    }
  }
  FUZZ_CHECK(jsonrpc && id && result != error);
}

void CheckLine(jot::mcp::McpSession& session, std::string_view line) {
  const std::string answer = session.Handle(line);
  FUZZ_CHECK(session.Handle(line) == answer);
  if (!answer.empty()) CheckResponse(answer);

  if (!jot::base::IsValidUtf8(line)) return;
  const std::optional<JsonValue> message = Parse(line);
  if (!message || message->type != Type::kObject) return;
  const JsonValue* id = message->LastMember("id");
  const JsonValue* jsonrpc = message->LastMember("jsonrpc");
  const JsonValue* method = message->LastMember("method");
  if (id == nullptr && jsonrpc != nullptr && jsonrpc->type == Type::kString &&
      jsonrpc->text == "2.0" && method != nullptr && method->type == Type::kString) {
    FUZZ_CHECK(answer.empty());  // a notification
  }
  if (!answer.empty() && id != nullptr &&
      (id->type == Type::kString || id->type == Type::kNumber)) {
    const std::optional<JsonValue> reply = Parse(answer);
    FUZZ_CHECK(reply->LastMember("id")->RawText(answer) == id->RawText(line));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzTools tools;
  jot::mcp::McpSession session(tools, "0.0.0-fuzz");
  while (true) {
    const size_t newline = input.find('\n');
    CheckLine(session, input.substr(0, newline));
    if (newline == std::string_view::npos) break;
    input.remove_prefix(newline + 1);
  }
  return 0;
}
