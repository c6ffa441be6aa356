/*
 * Drives McpSession one line at a time against a fake tool set and compares the answers, often
 * byte for byte, then runs ServeMcp over real pipes to check how lines are split, answered and
 * ended. Request and ModernParams write the messages; Answer and IsResponse parse what comes back,
 * so that a test can check single members by path. The fakes record the calls that reach them,
 * which tells a message refused by the session from one passed on to the tools. Whatever a fake
 * must do for a case is set before the message that needs it is handled.
 */
#include "mcp/session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json_reader.h"
#include "base/stream.h"

namespace jot::mcp {
namespace {

using base::JsonValue;
using Type = base::JsonValue::Type;

// Written without white space because kToolList repeats these bytes inside the expected tools/list
// answer; a change here needs the same change there.
constexpr std::string_view kAddSchema =
    R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"],)"
    R"("additionalProperties":false})";
constexpr std::string_view kNoteSchema =
    R"({"type":"object","properties":{"note":{"type":"string"}},"required":["note"]})";

// Two tools. A call whose arguments hold "fail" fails with that text; any
// other call answers {"note":...} with the "text" argument.
class FakeTools : public ToolSet {
 public:
  FakeTools() {
    // The first two flags come out as readOnlyHint and idempotentHint in kToolList: false and true
    // here, true and true for show_note.
    tools_.push_back({"add_note", "Add a note", "Adds a note.", std::string(kAddSchema),
                      std::string(kNoteSchema), false, true, false});
    tools_.push_back({"show_note", "Show a note", "Shows the note.",
                      R"({"type":"object","additionalProperties":false})", std::string(kNoteSchema),
                      true, true, false});
  }
  const std::vector<ToolSpec>& Tools() const override { return tools_; }
  std::string_view Instructions() const override { return "Notes: \"add_note\" keeps one."; }
  ToolOutcome Call(std::string_view name, const JsonValue& arguments,
                   std::string_view text) override {
    // The raw text is empty when the request had no arguments, and the type is then null. So a
    // call without arguments is recorded as "show_note  null" with two spaces, and an explicit
    // null as "show_note null null".
    calls.push_back(std::string(name) + " " + std::string(arguments.RawText(text)) + " " +
                    base::JsonTypeName(arguments.type));
    // Comes before the look at the arguments, so a set `structured` wins even over a "fail"
    // argument.
    if (structured) return {false, *structured, "", text_only};
    // The arguments may be a null value rather than an object; the lookup then has to find
    // nothing, and the call goes on to answer an empty note.
    if (const JsonValue* fail = arguments.LastMember("fail")) {
      return {true, "", fail->text};
    }
    const JsonValue* note = arguments.LastMember("text");
    // The text is pasted in without escaping, so a test's "text" must hold no quote, backslash or
    // control character, or the result stops being one JSON object.
    return {false, R"({"note":")" + (note != nullptr ? note->text : "") + R"("})", ""};
  }
  size_t MaxResultBytes() const override { return max_result_bytes; }
  // An empty string means there is no advice to give; add_note uses it to get the too-large
  // message without its last part.
  std::string Narrowing(std::string_view name) const override {
    return name == "show_note" ? "ask for a shorter note" : "";
  }

  // Open to the tests, so that one can spoil a schema. That has to happen before the first
  // tools/list, since the session builds its list once and keeps it.
  std::vector<ToolSpec> tools_;
  std::vector<std::string> calls;         // "name raw-arguments type"
  std::optional<std::string> structured;  // when set, every call answers this text
  bool text_only = false;                 // ... as the text block alone
  size_t max_result_bytes = kDefaultMaxResultBytes;
};

// `id` and `params` are JSON text and go in as they are, so a string id brings its own quotes,
// while `method` is bare and gets them here. Request("1", "ping") gives
// {"jsonrpc":"2.0","id":1,"method":"ping"}. Nothing is checked, which lets tests pass broken or
// unfinished params.
std::string Request(std::string_view id, std::string_view method, std::string_view params = {}) {
  std::string out =
      R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":")" + std::string(method) + '"';
  if (!params.empty()) out += R"(,"params":)" + std::string(params);
  return out + "}";
}

// A member without braces around it, so that ModernParams can put other members before it in the
// same object.
constexpr std::string_view kModernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

// `more` is a list of members without braces. The comma is written only when there are some:
// ModernParams() gives {"_meta":...}, and ModernParams of "name":"x" gives
// {"name":"x","_meta":...}.
std::string ModernParams(std::string_view more = {}) {
  return "{" + std::string(more) + (more.empty() ? "" : ",") + std::string(kModernMeta) + "}";
}

// A parsed answer; At() finds a member by path and gives its JSON text.
class Answer {
 public:
  explicit Answer(std::string text) : text_(std::move(text)) {
    base::JsonReader reader(text_);
    absl::StatusOr<JsonValue> value = reader.Next();
    // AtEnd() refuses a second value after the first, so two answers run together on one line do
    // not count as one.
    ok_ = value.ok() && reader.AtEnd() && value->type == Type::kObject;
    if (ok_) value_ = *std::move(value);
  }
  bool ok() const { return ok_; }
  // The JSON text of the member at `path`, or "<none>".
  std::string At(std::initializer_list<std::string_view> path) const {
    const JsonValue* v = &value_;
    for (std::string_view name : path) {
      v = v->LastMember(name);
      if (v == nullptr) return "<none>";
    }
    return std::string(v->RawText(text_));
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool ok_ = false;
  JsonValue value_;
};

// True when `line` is one JSON-RPC response object: "jsonrpc":"2.0", an id
// that is a string, number or null, and either a result object or an error
// with an integer code and a string message.
bool IsResponse(std::string_view line) {
  // A raw newline between tokens is valid JSON, so the parser would accept it, but on the wire it
  // would cut the message in two.
  if (line.find('\n') != std::string_view::npos) return false;
  Answer a{std::string(line)};
  if (!a.ok() || a.At({"jsonrpc"}) != R"("2.0")") return false;
  const std::string id = a.At({"id"});
  if (id == "<none>" || id[0] == '{' || id[0] == '[' || id == "true" || id == "false") {
    return false;
  }
  const bool result = a.At({"result"}) != "<none>";
  const bool error = a.At({"error"}) != "<none>";
  // Equal means both members are there or neither is; a response has exactly one of them.
  if (result == error) return false;
  if (result) return a.At({"result"})[0] == '{';
  const std::string code = a.At({"error", "code"});
  return code != "<none>" && code.find_first_not_of("-0123456789") == std::string::npos &&
         a.At({"error", "message"})[0] == '"';
}

TEST(McpSession, ProtocolFaultsAreErrors) {
  // Two ways to nest too deeply: 1001 arrays alone, and 1000 arrays inside the params object
  // inside the request object, 1002 levels in all. Both count as lines that cannot be parsed, so
  // the second loses its id although the id stands before the nesting.
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const std::string deep_params =
      Request("1", "ping", R"({"a":)" + std::string(1000, '[') + std::string(1000, ']') + "}");
  struct Case {
    std::string line;
    std::string id;  // as the answer must carry it
    int code;
  };
  // The cases also pin which check wins. A line that parses keeps its usable id even when it is no
  // valid request. Blanks over the length limit are refused, not skipped as blank. `ping` with
  // modern _meta is an unknown method. An unknown version gives -32022 even when the capabilities
  // are missing too.
  const std::vector<Case> cases = {
      // Not JSON, or not one JSON value: id null.
      {"not json", "null", -32700},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", "null", -32700},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} {})", "null", -32700},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}", "null", -32700},
      {"\xc3\x28", "null", -32700},
      {std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\0\"method\":\"ping\"}", 36), "null", -32700},
      {deep, "null", -32700},
      {deep_params, "null", -32700},
      // Not a request object: batches, scalars, a bad id, jsonrpc, method.
      {"[]", "null", -32600},
      {"[" + Request("1", "ping") + "]", "null", -32600},
      {"1", "null", -32600},
      {R"("ping")", "null", -32600},
      {"null", "null", -32600},
      {R"({"foo":"boo"})", "null", -32600},
      {R"({"id":7,"method":"ping"})", "7", -32600},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", "7", -32600},
      {R"({"jsonrpc":2.0,"id":7,"method":"ping"})", "7", -32600},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", "null", -32600},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", "null", -32600},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", "null", -32600},
      {R"({"jsonrpc":"2.0","id":7})", "7", -32600},
      {R"({"jsonrpc":"2.0","id":7,"method":5})", "7", -32600},
      {R"({"jsonrpc":"2.0","method":1,"params":"bar"})", "null", -32600},
      {std::string(kMaxMcpLineBytes + 1, ' '), "null", -32600},
      // Methods and params.
      {Request("7", "tools/lists"), "7", -32601},
      {Request("7", "notifications/initialized"), "7", -32601},
      {Request("7", "ping", ModernParams()), "7", -32601},
      {Request("7", "resources/list"), "7", -32601},
      {Request("7", "ping", "[]"), "7", -32602},
      {Request("7", "ping", "5"), "7", -32602},
      {Request("7", "tools/list", R"({"cursor":"x"})"), "7", -32602},
      {Request("7", "tools/call", R"({"name":"no_such_tool"})"), "7", -32602},
      {Request("7", "tools/call", R"({"arguments":{}})"), "7", -32602},
      {Request("7", "tools/call"), "7", -32602},
      {Request("7", "tools/call", R"({"name":"add_note","arguments":[1]})"), "7", -32602},
      {Request("7", "tools/call", ModernParams(R"("name":"nope")")), "7", -32602},
      // The 2026-07-28 _meta members.
      {Request("7", "server/discover"), "7", -32602},
      {Request("7", "server/discover", R"({"_meta":{}})"), "7", -32602},
      {Request("7", "server/discover", R"({"_meta":5})"), "7", -32602},
      {Request("7", "tools/list",
               R"({"_meta":{"io.modelcontextprotocol/protocolVersion":20260728,)"
               R"("io.modelcontextprotocol/clientCapabilities":{}}})"),
       "7", -32602},
      {Request("7", "tools/list",
               R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})"),
       "7", -32602},
      {Request("7", "tools/list",
               R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
               R"("io.modelcontextprotocol/clientCapabilities":[]}})"),
       "7", -32602},
      {Request("7", "server/discover",
               R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"1900-01-01",)"
               R"("io.modelcontextprotocol/clientCapabilities":{}}})"),
       "7", -32022},
      {Request(
           "7", "tools/call",
           R"({"name":"add_note","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-29"}})"),
       "7", -32022},
  };
  // One session takes all the cases in turn, so a fault that left something behind would show in
  // the cases after it.
  FakeTools tools;
  McpSession session(tools, "1.2.3");
  for (const Case& c : cases) {
    // Cut short because one of the lines is longer than kMaxMcpLineBytes.
    SCOPED_TRACE(c.line.substr(0, 200));
    const std::string answer = session.Handle(c.line);
    ASSERT_TRUE(IsResponse(answer)) << answer;
    Answer a(answer);
    EXPECT_EQ(a.At({"id"}), c.id);
    EXPECT_EQ(a.At({"error", "code"}), std::to_string(c.code));
  }
  // Every tools/call above has an unknown tool, bad arguments or bad _meta, so none of them may
  // get as far as the tool set.
  EXPECT_TRUE(tools.calls.empty());
}

TEST(McpSession, UnsupportedVersionListsTheSupportedOnes) {
  FakeTools tools;
  McpSession session(tools, "1.2.3");
  // The request names no client capabilities either, yet the answer is about the version, so that
  // a client learns what it can fall back to. The list runs from newest to oldest.
  Answer a(session.Handle(
      Request(R"("v")", "tools/list",
              R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"1900-01-01"}})")));
  EXPECT_EQ(a.At({"error", "code"}), "-32022");
  EXPECT_EQ(a.At({"error", "data"}),
            R"({"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],)"
            R"("requested":"1900-01-01"})");
}

TEST(McpSession, IdsAreEchoedAsWritten) {
  FakeTools tools;
  McpSession session(tools, "1.2.3");
  // The ids are copied as text, not read and written again: 1.50 would lose its zero, 1e400 does
  // not fit a double, and the 30-digit number would be rounded. An escaped é stays escaped and a
  // raw one stays raw. A null id is still an id, so that request is answered, unlike one with no
  // id at all.
  for (std::string_view id :
       {"1", "0", "1.50", "-0", "1e400", "-1.5E-7", "123456789012345678901234567890", R"("x")",
        R"("")", R"("\u00e9\"")", "\"\xc3\xa9\"", "null"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(session.Handle(Request(id, "ping")),
              R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":{}})");
    // The same ids through the error path, which has to echo them in the same way as a result
    // does.
    EXPECT_EQ(Answer(session.Handle(Request(id, "no/such"))).At({"id"}), id);
  }
  // White space around the id is not part of it.
  EXPECT_EQ(session.Handle(R"({ "id" : 2.0 , "jsonrpc":"2.0","method":"ping"})"),
            R"({"jsonrpc":"2.0","id":2.0,"result":{}})");
  // The last of repeated members counts, as everywhere in the program's JSON.
  EXPECT_EQ(session.Handle(R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST(McpSession, NotificationsAndResponsesAreNeverAnswered) {
  FakeTools tools;
  McpSession session(tools, "1.2.3");
  // A missing id silences even an unknown method, bad params and an unknown version. It does not
  // silence a message whose method is not a string: that is no request object, and
  // ProtocolFaultsAreErrors expects -32600 with a null id for it. Lines with a result or error are
  // responses and are dropped although they have an id.
  for (
      std::string_view line : {
          R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
          R"({"jsonrpc":"2.0","method":"no/such/method"})",
          R"({"jsonrpc":"2.0","method":"ping","params":5})",
          R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"add_note"}})",
          R"({"jsonrpc":"2.0","method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1900-01-01"}}})",
          R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
          R"({"jsonrpc":"2.0","id":5,"result":{}})",
          R"({"jsonrpc":"2.0","id":5,"error":{"code":-1,"message":"no"}})",
          "",
          "   ",
          "\r",
          " \t\r",
      }) {
    SCOPED_TRACE(line);
    EXPECT_EQ(session.Handle(line), "");
  }
  // The tools/call without an id must not run the tool at all; dropping only its answer would not
  // be enough.
  EXPECT_TRUE(tools.calls.empty());
}

TEST(McpSession, InitializeEchoesALegacyVersionElseTheNewest) {
  struct Case {
    std::string params;
    std::string version;
  };
  // Four legacy versions come back as asked. Whatever else is asked for gets 2025-11-25, the
  // newest legacy one; that includes 2026-07-28, which has no initialize, a version that is not a
  // string, and no params at all.
  const std::vector<Case> cases = {
      {R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"c","version":"1"}})",
       "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2026-07-28"})", "2025-11-25"},
      {R"({"protocolVersion":"1900-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":5})", "2025-11-25"},
      {"", "2025-11-25"},
      // initialize is legacy whatever its _meta says.
      {ModernParams(R"("protocolVersion":"2025-06-18")"), "2025-06-18"},
  };
  FakeTools tools;
  McpSession session(tools, "1.2.3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Answer a(session.Handle(Request("1", "initialize", c.params)));
    // At() gives JSON text, so the expected version needs its quotes.
    EXPECT_EQ(a.At({"result", "protocolVersion"}), '"' + c.version + '"');
    EXPECT_EQ(a.At({"result", "capabilities"}), R"({"tools":{"listChanged":false}})");
    EXPECT_EQ(a.At({"result", "serverInfo"}), R"({"name":"jotline","version":"1.2.3"})");
    EXPECT_EQ(a.At({"result", "instructions"}), R"("Notes: \"add_note\" keeps one.")");
    // No resultType even for the case with modern _meta, since initialize is answered in the
    // legacy shape.
    EXPECT_EQ(a.At({"result", "resultType"}), "<none>");
  }
}

// The "tools" member alone, without braces, so that each era's expected answer can be built around
// the same text. Order and spacing count, because whole lines are compared.
constexpr std::string_view kToolList =
    R"("tools":[)"
    R"({"name":"add_note","title":"Add a note","description":"Adds a note.",)"
    R"("inputSchema":{"type":"object","properties":{"text":{"type":"string"}},"required":["text"],"additionalProperties":false},)"
    R"("outputSchema":{"type":"object","properties":{"note":{"type":"string"}},"required":["note"]},)"
    R"("annotations":{"readOnlyHint":false,"idempotentHint":true,"destructiveHint":false,"openWorldHint":false}},)"
    R"({"name":"show_note","title":"Show a note","description":"Shows the note.",)"
    R"("inputSchema":{"type":"object","additionalProperties":false},)"
    R"("outputSchema":{"type":"object","properties":{"note":{"type":"string"}},"required":["note"]},)"
    R"("annotations":{"readOnlyHint":true,"idempotentHint":true,"destructiveHint":false,"openWorldHint":false}}])";

// Starts with a comma, so a member must stand before it. Its four closing braces end serverInfo,
// _meta, the result and the message. The version matches the "1.2.3" these tests give their
// sessions.
constexpr std::string_view kModernTail =
    R"(,"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"jotline","version":"1.2.3"}}}})";

TEST(McpSession, ToolsListInBothEras) {
  FakeTools tools;
  McpSession session(tools, "1.2.3");
  const std::string legacy =
      R"({"jsonrpc":"2.0","id":2,"result":{)" + std::string(kToolList) + "}}";
  EXPECT_EQ(session.Handle(Request("2", "tools/list")), legacy);
  // A null cursor counts as none, while {"cursor":"x"} is refused with -32602, as the list has no
  // further pages. Asking again also checks that the kept list reads the same as the one just
  // built.
  EXPECT_EQ(session.Handle(Request("2", "tools/list", R"({"cursor":null})")), legacy);
  // A legacy version named in _meta gets the legacy shape.
  EXPECT_EQ(session.Handle(
                Request("2", "tools/list",
                        R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}})")),
            legacy);
  // The modern answer wraps the same list: resultType in front, then the cache members and the
  // server's identity behind. 3600000 ms is one hour.
  EXPECT_EQ(session.Handle(Request("2", "tools/list", ModernParams())),
            R"({"jsonrpc":"2.0","id":2,"result":{"resultType":"complete",)" +
                std::string(kToolList) + R"(,"ttlMs":3600000,"cacheScope":"public")" +
                std::string(kModernTail));
}

TEST(McpSession, DiscoverDescribesTheServer) {
  FakeTools tools;
  McpSession session(tools, "1.2.3");
  // server/discover exists only in the modern era; without the _meta members it is refused with
  // -32602.
  Answer a(session.Handle(Request(R"("d")", "server/discover", ModernParams())));
  ASSERT_TRUE(IsResponse(a.text())) << a.text();
  EXPECT_EQ(a.At({"result", "resultType"}), R"("complete")");
  EXPECT_EQ(a.At({"result", "supportedVersions"}),
            R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"])");
  EXPECT_EQ(a.At({"result", "capabilities"}), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(a.At({"result", "ttlMs"}), "3600000");
  EXPECT_EQ(a.At({"result", "cacheScope"}), R"("public")");
  EXPECT_EQ(a.At({"result", "_meta"}),
            R"({"io.modelcontextprotocol/serverInfo":{"name":"jotline","version":"1.2.3"}})");
  EXPECT_EQ(a.At({"result", "instructions"}), R"("Notes: \"add_note\" keeps one.")");
}

TEST(McpSession, ToolCallResults) {
  struct Case {
    std::string params;
    std::string answer;
    std::string call;  // what the tool set was given
  };
  // The tool's JSON goes out twice: escaped as the string of the text block, and as it is in
  // structuredContent.
  const std::string ok_result =
      R"("content":[{"type":"text","text":"{\"note\":\"hi\"}"}],"structuredContent":{"note":"hi"},"isError":false)";
  // A failed call has only the message and isError true. Arguments left out and arguments given as
  // null both reach the tool as null and give the same answer; only the raw text in the call
  // record differs.
  const std::vector<Case> cases = {
      {R"({"name":"add_note","arguments":{"text":"hi"}})",
       R"({"jsonrpc":"2.0","id":3,"result":{)" + ok_result + "}}",
       R"(add_note {"text":"hi"} object)"},
      {R"({"name":"add_note","arguments":{"fail":"no note \"x\""}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"no note \"x\""}],"isError":true}})",
       R"(add_note {"fail":"no note \"x\""} object)"},
      {R"({"name":"show_note"})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"note\":\"\"}"}],"structuredContent":{"note":""},"isError":false}})",
       "show_note  null"},
      {R"({"name":"show_note","arguments":null})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"note\":\"\"}"}],"structuredContent":{"note":""},"isError":false}})",
       "show_note null null"},
      {ModernParams(R"("name":"add_note","arguments":{"text":"hi"})"),
       R"({"jsonrpc":"2.0","id":3,"result":{"resultType":"complete",)" + ok_result +
           std::string(kModernTail),
       R"(add_note {"text":"hi"} object)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Fresh fakes for each case, so that `calls` holds this case's call and no other.
    FakeTools tools;
    McpSession session(tools, "1.2.3");
    EXPECT_EQ(session.Handle(Request("3", "tools/call", c.params)), c.answer);
    EXPECT_EQ(tools.calls, std::vector<std::string>{c.call});
  }
}

TEST(McpSession, ToolTextThatWouldBreakTheLineIsAnInternalError) {
  // In turn: nothing, an array, two objects, an object with a raw newline and one with a byte that
  // is not UTF-8. The fourth is valid JSON, but copied into structuredContent it would split the
  // answer line.
  for (std::string_view structured : {"", "[1]", "{\"a\":1}{}", "{\n}", "{\"a\":\"\xff\"}"}) {
    SCOPED_TRACE(structured);
    FakeTools tools;
    tools.structured = std::string(structured);
    McpSession session(tools, "1.2.3");
    Answer a(session.Handle(Request("4", "tools/call", R"({"name":"add_note"})")));
    EXPECT_EQ(a.At({"error", "code"}), "-32603");
  }
  FakeTools tools;
  // One tool's schema is enough to fail the whole list. The newline inside it is valid JSON white
  // space, but would end the answer line early.
  tools.tools_[1].input_schema = "{\"type\":\n\"object\"}";
  McpSession session(tools, "1.2.3");
  EXPECT_EQ(Answer(session.Handle(Request("4", "tools/list"))).At({"error", "code"}), "-32603");
}

// A result sent as text alone has no structuredContent; escaped, even text
// that would break the line goes out on one line.
TEST(McpSession, ATextOnlyResultIsTheTextBlockAlone) {
  const struct {
    std::string_view structured;
    std::string_view content;
  } cases[] = {
      {R"({"entries":[],"next_cursor":"ZQ"})",
       R"js([{"type":"text","text":"{\"entries\":[],\"next_cursor\":\"ZQ\"}"}])js"},
      {"{\n}", R"js([{"type":"text","text":"{\n}"}])js"},
  };
  // The text "{\n}" is the one that gives -32603 as structured content. Here it is written only as
  // a JSON string, where the newline becomes a backslash and an n, so the answer stays on one
  // line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.structured);
    FakeTools tools;
    tools.structured = std::string(c.structured);
    tools.text_only = true;
    McpSession session(tools, "1.2.3");
    const std::string line = session.Handle(Request("5", "tools/call", R"({"name":"show_note"})"));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const Answer a(line);
    EXPECT_EQ(a.At({"result", "content"}), c.content);
    EXPECT_EQ(a.At({"result", "isError"}), "false");
    EXPECT_EQ(a.At({"result", "structuredContent"}), "<none>");
  }
}

TEST(McpSession, ErasMixOnOneConnection) {
  FakeTools tools;
  McpSession session(tools, "1.2.3");
  // Modern requests come before and after initialize, and legacy ones follow modern ones, so an
  // era remembered from an earlier message would show as a wrong resultType.
  const std::vector<std::string> lines = {
      Request("1", "server/discover", ModernParams()),
      Request("2", "initialize", R"({"protocolVersion":"2025-06-18"})"),
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      Request("3", "tools/list", ModernParams()),
      Request("4", "tools/list"),
      Request("5", "ping"),
      Request("6", "tools/call", ModernParams(R"("name":"show_note")")),
      Request("7", "tools/call", R"({"name":"show_note"})"),
  };
  std::vector<std::string> result_types;
  for (const std::string& line : lines) {
    const std::string answer = session.Handle(line);
    // The notification gives no answer, so eight lines leave seven entries.
    if (answer.empty()) continue;
    ASSERT_TRUE(IsResponse(answer)) << answer;
    result_types.push_back(Answer(answer).At({"result", "resultType"}));
  }
  const std::string complete = R"("complete")";
  EXPECT_EQ(result_types, (std::vector<std::string>{complete, "<none>", complete, "<none>",
                                                    "<none>", complete, "<none>"}));
}

TEST(McpSession, HugeValuesAreHandled) {
  FakeTools tools;
  // The 3 MiB text goes out twice, over 6 MiB in all, so the budget is raised to 16 MiB to let the
  // answer through.
  tools.max_result_bytes = size_t{16} << 20;
  McpSession session(tools, "1.2.3");
  const std::string big(3 * 1024 * 1024, 'x');
  EXPECT_EQ(session.Handle(Request("1", "ping", R"({"pad":")" + big + R"("})")),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
  const std::string call = session.Handle(
      Request("2", "tools/call", R"({"name":"add_note","arguments":{"text":")" + big + R"("}})"));
  EXPECT_TRUE(IsResponse(call));
  EXPECT_NE(call.find(big), std::string::npos);
  // A long unknown name is cut in the message.
  const std::string unknown =
      session.Handle(Request("3", "tools/call", R"({"name":")" + big + R"("})"));
  // The name is 3 MiB long, so a message quoting it whole could not stay under 400 bytes.
  EXPECT_TRUE(IsResponse(unknown));
  EXPECT_LT(unknown.size(), 400u);
}

// ServeMcp over a real pipe, with a writer thread so that lines bigger than
// the pipe's buffer go through.
struct ServeResult {
  int status;
  std::vector<std::string> lines;
  // How many writes `out` took; equal to the number of lines when each answer and its newline went
  // out together.
  int writes;
  std::string err;
  // True for empty output as well, since a run that answers nothing has no newline to end with.
  bool ends_with_newline;
};

ServeResult Serve(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // ServeMcp reads on this thread while the other one writes. Writing the whole input first would
  // block for good once the pipe was full, with nobody reading. Closing the write end gives
  // ServeMcp its end of input, without which it would keep waiting.
  std::thread writer([fd = fds[1], &input] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      // A pipe may take only part of a write, so the loop goes on from the first byte not yet
      // taken.
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
  });
  FakeTools tools;
  base::StringOutput out, err;
  ServeResult result;
  result.status = ServeMcp(fds[0], out, err, tools, "1.2.3");
  // The thread uses `input` by reference, so it has to be done before this function returns.
  writer.join();
  ::close(fds[0]);
  result.writes = out.writes();
  result.err = err.str();
  result.ends_with_newline = out.str().empty() || out.str().back() == '\n';
  std::string_view rest = out.str();
  while (!rest.empty()) {
    // Empty lines are kept as entries, so a stray newline in the output would fail the caller's
    // checks. Output after the last newline becomes a line too; ends_with_newline tells that case
    // apart.
    const size_t newline = rest.find('\n');
    result.lines.emplace_back(rest.substr(0, newline));
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
  }
  return result;
}

// A ping of exactly `size` bytes.
std::string PaddedPing(std::string_view id, size_t size) {
  const std::string tail = R"("}})";
  std::string line = Request(id, "ping", R"({"pad":")");
  line.pop_back();  // Request's closing brace: the params go on
  // With a one-digit id the head is 57 bytes and the tail, which closes the string, the params and
  // the request, is 3: size 100 leaves 40 bytes of padding. `size` must be at least head plus
  // tail, or the unsigned subtraction wraps round to a huge count.
  return line + std::string(size - line.size() - tail.size(), 'p') + tail;
}

// The fake tools with one prompt, "greet" (required "name"), whose text
// says hello; the name "boom" is refused and "crash" fails inside.
class FakePromptTools : public FakeTools {
 public:
  FakePromptTools() {
    prompts_.push_back(
        {"greet", "Greet", "Says hello.", {{"name", "Who.", true}, {"tone", "How.", false}}});
  }
  const std::vector<PromptSpec>& Prompts() const override { return prompts_; }
  PromptOutcome GetPrompt(std::string_view name,
                          const std::map<std::string, std::string>& arguments) override {
    // Noted before the name is looked at, so calls that end in a fault are counted as well.
    got.push_back(std::string(name));
    PromptOutcome outcome;
    // at() throws when "name" is missing. That relies on the session refusing a call without a
    // required argument before it gets here.
    const std::string who = arguments.at("name");
    if (who == "boom" || who == "crash") {
      // The kind of fault picks the answer: kInvalidParams becomes -32602 with "Invalid params: "
      // before the message, kInternal becomes -32603 with "Internal error: ".
      outcome.fault =
          who == "boom" ? PromptOutcome::Fault::kInvalidParams : PromptOutcome::Fault::kInternal;
      outcome.message = "cannot greet " + who;
      return outcome;
    }
    const auto tone = arguments.find("tone");
    outcome.description = "A greeting";
    outcome.messages.push_back(
        {"user", "Hello " + who + (tone != arguments.end() ? " " + tone->second : "")});
    return outcome;
  }

  std::vector<PromptSpec> prompts_;
  std::vector<std::string> got;
};

TEST(McpSession, PromptsOnlyWhenTheToolSetHasThem) {
  // With no prompts in the tool set, prompts/list is an unknown method rather than an empty list.
  FakeTools none;
  McpSession plain(none, "1");
  Answer refused(plain.Handle(Request("1", "prompts/list")));
  EXPECT_EQ(refused.At({"error", "code"}), "-32601");

  FakePromptTools tools;
  McpSession session(tools, "1");
  Answer init(session.Handle(Request("1", "initialize", R"({"protocolVersion":"2025-06-18"})")));
  EXPECT_EQ(init.At({"result", "capabilities"}),
            R"({"tools":{"listChanged":false},"prompts":{"listChanged":false}})");
  const std::string list =
      R"("prompts":[{"name":"greet","title":"Greet","description":"Says hello.","arguments":[)"
      R"({"name":"name","description":"Who.","required":true},)"
      R"({"name":"tone","description":"How.","required":false}]}])";
  EXPECT_EQ(session.Handle(Request("2", "prompts/list")),
            R"({"jsonrpc":"2.0","id":2,"result":{)" + list + "}}");
  Answer modern(session.Handle(Request("3", "prompts/list", ModernParams())));
  EXPECT_EQ(modern.At({"result", "resultType"}), R"("complete")");
  EXPECT_EQ(modern.At({"result", "ttlMs"}), "3600000");
  EXPECT_EQ(modern.At({"result", "prompts", "name"}), "<none>");  // an array

  EXPECT_EQ(
      session.Handle(Request("4", "prompts/get", R"({"name":"greet","arguments":{"name":"Ann"}})")),
      R"({"jsonrpc":"2.0","id":4,"result":{"description":"A greeting","messages":[)"
      R"({"role":"user","content":{"type":"text","text":"Hello Ann"}}]}})");
  // The last "tone" counts, and its null is taken as not given. The closing quote right after
  // "Hello Bo" in the check below proves that no tone was added.
  Answer got(session.Handle(Request(
      "5", "prompts/get",
      ModernParams(R"("name":"greet","arguments":{"name":"Bo","tone":"warmly","tone":null})"))));
  EXPECT_EQ(got.At({"result", "resultType"}), R"("complete")");
  EXPECT_NE(got.text().find(R"("text":"Hello Bo")"), std::string::npos) << got.text();

  // The first six are refused by the session itself, against the prompt's declared arguments. Only
  // "boom" and "crash" reach GetPrompt; with the two good calls above they make the four entries
  // in `got`.
  const std::pair<std::string, std::string> faults[] = {
      {R"({"name":"greet"})",
       R"("code":-32602,"message":"Invalid params: missing required argument name")"},
      {R"({"name":"greet","arguments":{"name":1}})",
       R"("code":-32602,"message":"Invalid params: argument name must be a string")"},
      {R"({"name":"greet","arguments":{"name":"A","mood":"x"}})",
       R"("code":-32602,"message":"Invalid params: unknown argument mood")"},
      {R"({"name":"greet","arguments":[]})",
       R"("code":-32602,"message":"Invalid params: \"arguments\" must be an object")"},
      {R"({"name":"wave"})", R"("code":-32602,"message":"Unknown prompt: wave")"},
      {R"({})",
       R"("code":-32602,"message":"Invalid params: prompts/get needs the prompt's \"name\" as a string")"},
      {R"({"name":"greet","arguments":{"name":"boom"}})",
       R"("code":-32602,"message":"Invalid params: cannot greet boom")"},
      {R"({"name":"greet","arguments":{"name":"crash"}})",
       R"("code":-32603,"message":"Internal error: cannot greet crash")"},
  };
  for (const auto& [params, error] : faults) {
    const std::string answer = session.Handle(Request("9", "prompts/get", params));
    EXPECT_NE(answer.find(error), std::string::npos) << params << ": " << answer;
  }
  // Only the calls that passed the session's checks reached the tool set.
  EXPECT_EQ(tools.got.size(), 4u);
}

TEST(ServeMcp, AnswersEachLineOnStandardOutputOnly) {
  // Two pings one byte apart, on either side of the limit: the first must be answered, the second
  // refused.
  const std::string at_limit = PaddedPing("3", kMaxMcpLineBytes);
  ASSERT_EQ(at_limit.size(), kMaxMcpLineBytes);
  const std::string over_limit = PaddedPing("4", kMaxMcpLineBytes + 1);
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> ids;    // of the answers, in order
    std::vector<std::string> codes;  // error code, or "" for a result
  };
  // Blank lines and notifications add no answer, and a carriage return before the newline does no
  // harm. Two over-long pings with no newline between them are one line and get one refusal, with
  // a null id because the line is not read for its id. A last line without a newline is handled
  // like the others, whether whole, cut or too long.
  const std::vector<Case> cases = {
      {"several messages",
       Request("1", "initialize", R"({"protocolVersion":"2025-11-25"})") + "\n" +
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
           Request("2", "tools/list") + "\n\n" +
           Request("3", "tools/call", R"({"name":"add_note"})") + "\r\n",
       {"1", "2", "3"},
       {"", "", ""}},
      {"a line over the limit amid others",
       Request("1", "ping") + "\n" + at_limit + "\n" + over_limit + "\n" + over_limit + over_limit +
           "\n" + Request("5", "ping") + "\n",
       {"1", "3", "null", "null", "5"},
       {"", "", "-32600", "-32600", ""}},
      {"a valid last line without its newline",
       Request("1", "ping") + "\n" + Request("2", "ping"),
       {"1", "2"},
       {"", ""}},
      {"a cut last line",
       Request("1", "ping") + "\n" + R"({"jsonrpc":"2.0","id":2,"meth)",
       {"1", "null"},
       {"", "-32700"}},
      {"a last line over the limit",
       Request("1", "ping") + "\n" + over_limit,
       {"1", "null"},
       {"", "-32600"}},
      {"hostile lines",
       "\xff\xfe\n[1,2]\n{\"id\":1}\n" + std::string(5000, '[') + "\n",
       {"null", "null", "1", "null"},
       {"-32700", "-32600", "-32600", "-32700"}},
      {"nothing", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServeResult r = Serve(c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.ends_with_newline);
    EXPECT_EQ(r.writes, static_cast<int>(r.lines.size()));  // one write per answer
    ASSERT_EQ(r.lines.size(), c.ids.size());
    for (size_t i = 0; i < r.lines.size(); ++i) {
      ASSERT_TRUE(IsResponse(r.lines[i])) << r.lines[i].substr(0, 200);
      Answer a(r.lines[i]);
      EXPECT_EQ(a.At({"id"}), c.ids[i]) << i;
      // An empty code in the table stands for a result, where the path to the error code finds
      // nothing.
      EXPECT_EQ(a.At({"error", "code"}), c.codes[i].empty() ? "<none>" : c.codes[i]) << i;
    }
  }
}

TEST(ServeMcp, AFailedWriteEndsTheRunWithADiagnostic) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Two short pings fit in the pipe's buffer, so no writer thread is needed and the write end can
  // be closed before the server starts.
  const std::string input = Request("1", "ping") + "\n" + Request("2", "ping") + "\n";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  FakeTools tools;
  base::StringOutput out, err;
  // The answer to the first ping is the write that fails, so no output is left behind.
  out.FailAfter(0);
  EXPECT_EQ(ServeMcp(fds[0], out, err, tools, "1.2.3"), 1);
  ::close(fds[0]);
  EXPECT_EQ(out.str(), "");
  // A single diagnostic although two pings were waiting: the run ends at the first failed write
  // and does not try the second answer.
  EXPECT_EQ(err.str(), "{\"error\":\"mcp: write: broken pipe\"}\n");
}

TEST(ServeMcp, SigtermEndsAWaitingServerWithStatusZero) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // The server runs in a child process so that the signal and its handling stay out of the test
  // program, and its status can be read as an exit status.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child drops the pipe ends it does not use and leaves through _exit, so it does not go on
  // into the rest of the test or run the test program's exit work a second time.
  if (child == 0) {
    ::close(in[1]);
    ::close(out[0]);
    FakeTools tools;
    base::FdOutput out_stream(out[1]), err_stream(2);
    ::_exit(ServeMcp(in[0], out_stream, err_stream, tools, "1.2.3"));
  }
  ::close(in[0]);
  ::close(out[1]);
  // Once the ping is answered the server is in its loop, waiting for more
  // input on a pipe that stays open.
  const std::string ping = Request("1", "ping") + "\n";
  ASSERT_EQ(::write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  // Reads one byte at a time up to the newline; the loop also ends if the child closes its output,
  // and the comparison below then fails.
  std::string answer;
  char c;
  while (answer.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) answer += c;
  EXPECT_EQ(answer, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                    "\n");
  // in[1] is still open here and stays so until the child is gone, so the end of input cannot be
  // what stops the server.
  ASSERT_EQ(::kill(child, SIGTERM), 0);

  // A bound on the wait, so that a server that ignores the signal fails the
  // test instead of hanging it.
  int status = 0;
  pid_t done = 0;
  // waitpid with WNOHANG gives 0 while the child still runs. A thousand rounds of 10 ms bound the
  // wait at about 10 seconds.
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Kills the child and waits for it, so that a failed test leaves no process behind.
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the server did not stop on SIGTERM";
  }
  ::close(in[1]);
  ::close(out[0]);
  // SIGTERM's default effect would end the child by signal, not by an exit, so this check fails if
  // the server does not handle it.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace jot::mcp

namespace jot::mcp {
namespace {

// The whole answer line, its newline included, is what must fit; one byte
// more and the call is a tool error that says so, with the tool set's advice,
// after which the session goes on as before.
TEST(McpSession, AnAnswerLongerThanTheBudgetIsAToolError) {
  FakeTools tools;
  // The smallest budget keeps the texts short; the message expected below shows it as 65536.
  tools.max_result_bytes = kMinMaxResultBytes;
  McpSession session(tools, "1.2.3");
  // Ids here have one digit each, so that the part of the answer around the note keeps the same
  // length from call to call.
  auto call = [&](std::string_view id, size_t text_bytes) {
    return session.Handle(Request(
        id, "tools/call",
        R"({"name":"show_note","arguments":{"text":")" + std::string(text_bytes, 'x') + R"("}})"));
  };
  // The note goes out twice (text block and structured content): find the
  // longest that fits by the length of a short answer.
  const size_t frame = call("1", 0).size() + 1;
  // Each x adds two bytes, one per copy, and needs no escaping. An empty note's answer is 136
  // bytes, so frame is 137 and fits is (65536 - 137) / 2 = 32699, rounded down.
  const size_t fits = (kMinMaxResultBytes - frame) / 2;
  const std::string at_limit = call("2", fits);
  EXPECT_EQ(Answer(at_limit).At({"result", "isError"}), "false");
  EXPECT_LE(at_limit.size() + 1, kMinMaxResultBytes);
  // One more x would add two bytes, and the newline makes three: 65534 + 3 = 65537, one over the
  // budget. This proves that `fits` is the longest note that goes through, and the refusal below
  // names the same sum.
  EXPECT_GT(at_limit.size() + 3, kMinMaxResultBytes);

  // The note is left out of the refusal altogether, both as text and as structured content, which
  // keeps the refusal itself short.
  const Answer over(call("3", fits + 1));
  EXPECT_EQ(over.At({"result", "isError"}), "true");
  EXPECT_EQ(over.At({"result", "structuredContent"}), "<none>");
  EXPECT_EQ(over.At({"result", "content"}),
            R"([{"type":"text","text":"result too large: the answer would be )" +
                std::to_string(at_limit.size() + 3) +
                R"( bytes, more than the 65536 this server sends; ask for a shorter note"}])");
  // A tool with nothing to narrow gets the bare message.
  const Answer bare(session.Handle(Request(
      "4", "tools/call",
      R"({"name":"add_note","arguments":{"text":")" + std::string(fits + 1, 'x') + R"("}})")));
  // The message ends right after "sends", so no semicolon is left hanging when Narrowing gives
  // nothing.
  EXPECT_TRUE(bare.At({"result", "content"}).ends_with(R"(this server sends"}])")) << bare.text();
  EXPECT_EQ(Answer(call("5", 3)).At({"result", "structuredContent"}), R"({"note":"xxx"})");
}

// A failure may say more than its message in structured content, which goes
// out beside the text; text that is not one object is the server's fault.
TEST(McpSession, AFailureCarriesItsStructuredContent) {
  class Refusing : public FakeTools {
   public:
    // Fails whatever the arguments are, with the same message; only the structured part changes
    // between the calls below.
    ToolOutcome Call(std::string_view, const JsonValue&, std::string_view) override {
      return {true, structured_failure, "refused (stored entry X)"};
    }
    std::string structured_failure;
  };
  Refusing tools;
  McpSession session(tools, "1.2.3");
  tools.structured_failure = R"({"error":"refused","id":"X"})";
  const Answer refused(
      session.Handle(Request("1", "tools/call", R"({"name":"add_note","arguments":{}})")));
  EXPECT_EQ(refused.At({"result", "isError"}), "true");
  EXPECT_EQ(refused.At({"result", "content"}),
            R"js([{"type":"text","text":"refused (stored entry X)"}])js");
  EXPECT_EQ(refused.At({"result", "structuredContent"}), R"({"error":"refused","id":"X"})");
  // A cut object. The call is then answered with a JSON-RPC error instead of a result with
  // isError, so even the tool's readable message is not sent as a result.
  tools.structured_failure = R"({"error":)";
  EXPECT_EQ(Answer(session.Handle(Request("2", "tools/call", R"({"name":"add_note"})")))
                .At({"error", "code"}),
            "-32603");
}

}  // namespace
}  // namespace jot::mcp
