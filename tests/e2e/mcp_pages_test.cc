// `jotline mcp` answers an agent can use, on both backends: pages that stay
// exact while other processes add, answers that fit the server's budget,
// reads that stay in the server's project, and journal_info.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "e2e/harness.h"
#include "e2e/mcp_child.h"

namespace jot::testing {
namespace {

using base::JsonValue;

// One answer line, parsed; the result's members by name.
class Answer {
 public:
  explicit Answer(std::string line) : line_(std::move(line)) {
    base::JsonReader reader(line_);
    absl::StatusOr<JsonValue> value = reader.Next();
    EXPECT_TRUE(value.ok()) << line_.substr(0, 300);
    if (value.ok()) value_ = *std::move(value);
    // A tool that answers as text alone gives its result object as the one
    // text block instead.
    const JsonValue* result = value_.LastMember("result");
    const JsonValue* content = result == nullptr ? nullptr : result->LastMember("content");
    if (result == nullptr || result->LastMember("structuredContent") != nullptr ||
        content == nullptr || content->items.size() != 1 ||
        content->items[0].LastMember("text") == nullptr) {
      return;
    }
    text_ = content->items[0].LastMember("text")->text;
    base::JsonReader text_reader(text_);
    absl::StatusOr<JsonValue> text_value = text_reader.Next();
    if (text_value.ok() && text_value->type == JsonValue::Type::kObject) {
      text_value_ = *std::move(text_value);
    }
  }
  bool IsError() const { return Result("isError") == "true"; }
  // The JSON text of a member of the result, or "" when absent.
  std::string Result(std::string_view name) const {
    const JsonValue* result = value_.LastMember("result");
    const JsonValue* member = result == nullptr ? nullptr : result->LastMember(name);
    return member == nullptr ? "" : std::string(member->RawText(line_));
  }
  // The result object: the structured content, else the text block's object.
  const JsonValue* Structured() const {
    const JsonValue* result = value_.LastMember("result");
    const JsonValue* structured =
        result == nullptr ? nullptr : result->LastMember("structuredContent");
    if (structured != nullptr) return structured;
    return text_value_.type == JsonValue::Type::kObject ? &text_value_ : nullptr;
  }
  // The result object's member `name`, decoded when a string.
  std::string Member(std::string_view name) const {
    const JsonValue* structured = Structured();
    const JsonValue* member = structured == nullptr ? nullptr : structured->LastMember(name);
    if (member == nullptr) return "";
    if (member->type == JsonValue::Type::kString) return member->text;
    return std::string(member->RawText(structured == &text_value_ ? text_ : line_));
  }
  std::vector<std::string> Ids(std::string_view member) const {
    std::vector<std::string> ids;
    const JsonValue* structured = Structured();
    const JsonValue* items = structured == nullptr ? nullptr : structured->LastMember(member);
    if (items == nullptr) return ids;
    for (const JsonValue& item : items->items) ids.push_back(item.LastMember("id")->text);
    return ids;
  }
  const std::string& line() const { return line_; }

 private:
  std::string line_;
  JsonValue value_;
  std::string text_;
  JsonValue text_value_;
};

class McpPagesTest : public JotlineTest {
 protected:
  McpPagesTest() {
    MakeDirs(tmp() + "/a");
    MakeDirs(tmp() + "/b");
    SetEnv("JOTLINE_TIMEZONE", "UTC");
  }

  std::vector<std::string> Env() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home", "JOTLINE_DB=" + db(),
            "JOTLINE_TIMEZONE=UTC"};
  }

  std::string Add(const std::string& summary, const std::string& dir,
                  const std::string& details = "") {
    std::string json = R"({"kind":"decision","summary":")" + summary + "\"";
    if (!details.empty()) json += R"(,"details":")" + details + "\"";
    return MustCreate({"add"}, json + "}", dir);
  }

  // The IDs `jotline export --format json` prints, in its order.
  std::vector<std::string> ExportedIds(const std::string& dir) {
    RunOptions options;
    options.cwd = dir;
    const CommandResult exported = Jot({"export", "--format", "json", "--project", "."}, options);
    base::JsonReader reader(exported.out);
    absl::StatusOr<JsonValue> value = reader.Next();
    EXPECT_TRUE(value.ok()) << exported;
    std::vector<std::string> ids;
    if (value.ok()) {
      for (const JsonValue& entry : value->items) ids.push_back(entry.LastMember("id")->text);
    }
    return ids;
  }
};

// A page too large for a tiny budget is a tool error that says how to ask
// for less; the server goes on, and the narrower call answers.
TEST_F(McpPagesTest, ATooLargeAnswerIsAToolErrorAndTheNextCallWorks) {
  Add("big", tmp() + "/a", "first line\\n" + std::string(100000, 'x'));
  McpChild server({"mcp", "--max-result-bytes", "65536"}, Env(), tmp() + "/a");
  const Answer refused(server.Call(ToolCall(1, "list_entries", "{}")));
  EXPECT_TRUE(refused.IsError()) << refused.line().substr(0, 300);
  EXPECT_NE(refused.line().find("result too large: the answer would be "), std::string::npos);
  EXPECT_NE(refused.line().find("ask for less: details"), std::string::npos);
  const Answer narrowed(server.Call(ToolCall(2, "list_entries", R"({"details":"first_line"})")));
  EXPECT_FALSE(narrowed.IsError()) << narrowed.line().substr(0, 300);
  EXPECT_EQ(narrowed.Ids("entries").size(), 1u);
  const Answer added(server.Call(ToolCall(3, "add_entry", R"({"kind":"release","summary":"s"})")));
  EXPECT_FALSE(added.IsError()) << added.line();
  EXPECT_EQ(server.Finish(), 0);

  ExpectFailure(Jot({"mcp", "--max-result-bytes", "65535"}),
                "--max-result-bytes must be at least 65536");
}

// Paging while another process adds: the export's cursor pages give every
// entry that was there exactly once, in the export's order; offset pages
// miss none.
TEST_F(McpPagesTest, PagesStayExactWhileOthersAdd) {
  const std::string details(6000, 'd');
  for (int i = 0; i < 60; ++i) Add("entry " + std::to_string(i), tmp() + "/a", details);
  const std::vector<std::string> before = ExportedIds(tmp() + "/a");
  ASSERT_EQ(before.size(), 60u);
  McpChild server({"mcp", "--max-result-bytes", "65536"}, Env(), tmp() + "/a");

  std::vector<std::string> exported;
  std::string cursor;
  int id = 0;
  do {
    ASSERT_LT(id, 60);
    const std::string arguments = cursor.empty()
                                      ? R"({"format":"json"})"
                                      : R"({"format":"json","cursor":")" + cursor + R"("})";
    const Answer page(server.Call(ToolCall(++id, "export_entries", arguments)));
    ASSERT_FALSE(page.IsError()) << page.line().substr(0, 300);
    EXPECT_LE(page.line().size() + 1, 65536u);
    // The page is sent once, as the text block.
    EXPECT_EQ(page.Result("structuredContent"), "");
    for (const std::string& entry : page.Ids("entries")) exported.push_back(entry);
    cursor = page.Member("next_cursor");
    Add("meanwhile", tmp() + "/a");
  } while (!cursor.empty());
  EXPECT_GT(id, 3);
  EXPECT_EQ(exported, before);

  std::set<std::string> listed;
  std::string offset = "0";
  while (!offset.empty()) {
    ASSERT_LT(id, 200);
    const Answer page(server.Call(
        ToolCall(++id, "list_entries", R"({"details":"none","offset":)" + offset + "}")));
    ASSERT_FALSE(page.IsError()) << page.line().substr(0, 300);
    for (const std::string& entry : page.Ids("entries")) listed.insert(entry);
    offset = page.Member("next_offset");
    Add("meanwhile", tmp() + "/a");
  }
  for (const std::string& entry : before) EXPECT_EQ(listed.count(entry), 1u) << entry;
  EXPECT_EQ(server.Finish(), 0);
}

// A server started in workspace A reads A's entries; B's show only when a
// call widens the read.
TEST_F(McpPagesTest, AServerReadsItsOwnWorkspaceUnlessWidened) {
  const std::string in_a = Add("in a", tmp() + "/a");
  const std::string in_b = Add("in b", tmp() + "/b");
  McpChild server({"mcp"}, Env(), tmp() + "/a");
  for (const std::string tool : {"list_entries", "export_entries"}) {
    SCOPED_TRACE(tool);
    const std::string format = tool == "export_entries" ? R"("format":"json")" : "";
    const Answer own(server.Call(ToolCall(1, tool, "{" + format + "}")));
    EXPECT_EQ(own.Ids("entries"), std::vector<std::string>{in_a}) << own.line();
    const Answer all(server.Call(
        ToolCall(2, tool, "{" + format + (format.empty() ? "" : ",") + R"("all_projects":true})")));
    EXPECT_EQ(all.Ids("entries"), (std::vector<std::string>{in_b, in_a})) << all.line();
  }
  // A retry with other content names what it found.
  ASSERT_FALSE(Answer(server.Call(ToolCall(3, "add_entry",
                                           R"({"kind":"release","summary":"v1","event_key":"r"})")))
                   .IsError());
  const Answer refused(server.Call(
      ToolCall(4, "add_entry", R"({"kind":"release","summary":"v2","event_key":"r"})")));
  EXPECT_TRUE(refused.IsError());
  EXPECT_EQ(refused.Member("differing"), R"(["summary"])") << refused.line();
  EXPECT_EQ(refused.Member("error"), "event_key already exists with different content");
  EXPECT_EQ(server.Finish(), 0);
}

// journal_info says what `jotline info` says in the same directory, on
// either backend, and never a password.
TEST_F(McpPagesTest, JournalInfoIsTheInfoCommandsAnswer) {
  RunOptions options;
  options.cwd = tmp() + "/a";
  const CommandResult info = Jot({"info"}, options);
  ExpectOk(info);
  McpChild server({"mcp"}, Env(), tmp() + "/a");
  const Answer answer(server.Call(ToolCall(1, "journal_info", "{}")));
  EXPECT_FALSE(answer.IsError()) << answer.line();
  EXPECT_EQ(answer.Result("structuredContent") + "\n", info.out);
  EXPECT_EQ(answer.Member("backend"), OnServer() ? "postgresql" : "sqlite");
  if (OnServer()) {
    EXPECT_TRUE(answer.Member("journal").starts_with("postgresql://")) << answer.line();
    EXPECT_EQ(answer.Member("journal").find("password"), std::string::npos);
  } else {
    EXPECT_EQ(answer.Member("journal"), db());
  }
  EXPECT_EQ(answer.Member("project"), tmp() + "/a");
  EXPECT_EQ(answer.Member("projects"), "path");
  EXPECT_EQ(answer.Member("warning"), "");
  EXPECT_EQ(server.Finish(), 0);
}

// In a journal that names projects by repository, info and journal_info
// name the repository a clone's directory stands for: the project an add
// without one is stored under, and the one the server's reads keep to.
TEST_F(McpPagesTest, InfoNamesTheProjectAddsAreStoredUnder) {
  const std::string clone = MakeRepo(tmp() + "/clone");
  Git({"remote", "add", "origin", "git@github.com:acme/webapp.git"}, clone);
  MakeDirs(clone + "/src");
  // Another project's entry, which the server's reads leave out.
  Add("elsewhere", tmp() + "/a");
  ExpectOk(Jot({"projects", "--by", "repository"}));
  RunOptions options;
  options.cwd = clone + "/src";
  const CommandResult info = Jot({"info"}, options);
  ExpectOk(info);
  EXPECT_NE(info.out.find(R"("project":"github.com/acme/webapp","projects":"repository")"),
            std::string::npos)
      << info;

  std::vector<std::string> env = Env();
  env.insert(env.end(), {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null"});
  McpChild server({"mcp"}, env, clone + "/src");
  const Answer answer(server.Call(ToolCall(1, "journal_info", "{}")));
  EXPECT_EQ(answer.Result("structuredContent") + "\n", info.out) << answer.line();
  const Answer added(
      server.Call(ToolCall(2, "add_entry", R"({"kind":"decision","summary":"in the clone"})")));
  ASSERT_FALSE(added.IsError()) << added.line();
  const Answer shown(
      server.Call(ToolCall(3, "show_entry", R"({"id":")" + added.Member("id") + R"("})")));
  EXPECT_EQ(shown.Member("project"), "github.com/acme/webapp") << shown.line();
  const Answer listed(server.Call(ToolCall(4, "list_entries", "{}")));
  EXPECT_EQ(listed.Ids("entries"), std::vector<std::string>{added.Member("id")}) << listed.line();
  EXPECT_EQ(server.Finish(), 0);
}

// A server whose project root is the file system's root, or a directory
// someone else owns, says so at start and in journal_info.
TEST_F(McpPagesTest, APoorProjectRootIsReported) {
  std::vector<std::string> roots = {"/"};
  if (::geteuid() == 0) {
    const std::string theirs = tmp() + "/theirs";
    MakeDirs(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    roots.push_back(theirs);
  }
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    const CommandResult started = Jot({"mcp", "--project-root", root});
    EXPECT_EQ(started.status, 0) << started;
    EXPECT_TRUE(started.err.starts_with("jotline mcp: warning: project root ")) << started;
    EXPECT_EQ(started.err.find('\n'), started.err.size() - 1) << started;
    McpChild server({"mcp", "--project-root", root}, Env(), tmp() + "/a");
    const Answer answer(server.Call(ToolCall(1, "journal_info", "{}")));
    EXPECT_TRUE(answer.Member("warning").starts_with("project root ")) << answer.line();
    EXPECT_EQ(server.Finish(), 0);
  }
  const CommandResult quiet = Jot({"mcp"});
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace jot::testing
