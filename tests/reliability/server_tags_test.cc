// Tags holding U+0000 on a server journal. PostgreSQL text cannot hold the
// character, so a tag with it is refused like any other text with it, on
// add and todo update, and an import leaves such a row out; nothing is stored. A journal that holds
// one anyway (written by hand, or by an older program) keeps every tag filter working: the tag
// matches no filter, and the row's other tags still do.
#include <string>
#include <vector>

#include "base/status.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

constexpr char kNulMessage[] = "server journals cannot store U+0000 (a NUL character) in text";

using ServerTagsTest = ServerJournalTest;

// The "id" members of a JSON array of records, in order.
std::vector<std::string> Ids(const std::string& out) {
  std::vector<std::string> ids;
  const base::JsonValue list = ParseOutput(out);
  for (const base::JsonValue& item : list.items) {
    if (const base::JsonValue* id = item.LastMember("id")) ids.push_back(id->text);
  }
  return ids;
}

TEST_F(ServerTagsTest, TagsHoldingNulAreRefused) {
  const std::string todo =
      Jot({"todo", "add", "--json", "-"}, R"({"title":"kept","tags":["ok"]})").StatusId("created");
  ASSERT_FALSE(todo.empty());
  const std::vector<std::string> before = {Jot({"list"}).out,
                                           Jot({"todo", "list", "--status", "all"}).out};

  const struct {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {{"add", "--no-project"}, R"({"kind":"decision","summary":"s","tags":["a\u0000b"]})"},
      {{"add", "--no-project"}, R"({"kind":"decision","summary":"s","tags":["ok","\u0000"]})"},
      {{"todo", "add", "--json", "-"}, R"({"title":"t","tags":["a\u0000b"]})"},
      {{"todo", "update", todo, "--json", "-"}, R"({"tags":["ok","x\u0000"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.input);
    ExpectFailure(Jot(c.args, c.input), kNulMessage);
  }
  // A local journal can hold such a tag; importing it is refused alike.
  const std::string local = tmp() + "/local.db";
  ExpectOk(Jot({"add", "--no-project", "--db", local},
               R"({"kind":"decision","summary":"s","tags":["a\u0000b"]})"));
  // The import leaves such a row out, names it, and goes on.
  const CommandResult imported = Jot({"import", "--from", local});
  ExpectOk(imported);
  EXPECT_NE(imported.out.find("\"reason\":\"tags hold U+0000 (a NUL character), which a server "
                              "cannot store\",\"record\":\"entry\""),
            std::string::npos)
      << imported;
  EXPECT_EQ(Jot({"list"}).out, before[0]);
  EXPECT_EQ(Jot({"todo", "list", "--status", "all"}).out, before[1]);
}

TEST_F(ServerTagsTest, StoredNulTagsLeaveEveryTagFilterWorking) {
  SetEnv("JOTLINE_TIMEZONE", "UTC");
  const std::string plain = MustCreate(
      {"add", "--no-project"}, R"({"kind":"decision","summary":"Plainentry","tags":["x"]})");
  const std::string nul = MustCreate({"add", "--no-project"},
                                     R"({"kind":"decision","summary":"Nulentry","tags":["x"]})");
  // A tag that is a backslash and "u0000" as text: no U+0000 in it.
  const std::string text = MustCreate(
      {"add", "--no-project"}, R"({"kind":"decision","summary":"Textentry","tags":["\\u0000"]})");
  const std::string untagged =
      MustCreate({"add", "--no-project"}, R"({"kind":"decision","summary":"Noneentry"})");
  const std::string todo_plain =
      Jot({"todo", "add", "--no-project", "--tag", "x", "plain"}).StatusId("created");
  const std::string todo_nul =
      Jot({"todo", "add", "--no-project", "--tag", "x", "nul"}).StatusId("created");
  ASSERT_FALSE(todo_plain.empty());
  ASSERT_FALSE(todo_nul.empty());
  // Written behind the program's back, as only SQL can.
  const absl::Status written = cluster().Execute(
      "SET search_path = \"" + schema() + "\"; " +
      R"(UPDATE entries SET tags = '["a\u0000b","x"]' WHERE id = ')" + nul + "'; " +
      R"(UPDATE todos SET tags = '["a\u0000b","x"]' WHERE id = ')" + todo_nul + "'");
  ASSERT_TRUE(written.ok()) << base::Message(written);

  // Newest first.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"list"}, {untagged, text, nul, plain}},
      {{"list", "--tag", "x"}, {nul, plain}},
      {{"list", "--tag", "a"}, {}},
      {{"list", "--tag", "b"}, {}},
      {{"list", "--tag", "\\u0000"}, {text}},
      {{"list", "--untagged"}, {untagged}},
      {{"export", "--format", "json", "--tag", "x"}, {nul, plain}},
      {{"export", "--format", "json", "--tag", "a"}, {}},
      {{"todo", "list", "--tag", "x"}, {todo_nul, todo_plain}},
      {{"todo", "list", "--tag", "a"}, {}},
      {{"todo", "list", "--untagged"}, {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const CommandResult r = Jot(c.args);
    ExpectOk(r);
    EXPECT_EQ(Ids(r.out), c.want) << r;
  }

  const std::string page = tmp() + "/page.html";
  const CommandResult report = Jot({"report", "--tag", "x", "--output", page});
  ExpectOk(report);
  const std::string html = ReadFile(page);
  EXPECT_NE(html.find("Plainentry"), std::string::npos);
  EXPECT_NE(html.find("Nulentry"), std::string::npos);
  EXPECT_EQ(html.find("Textentry"), std::string::npos);

  // Through `jotline mcp`, one tool call over every project, as the
  // command line reads.
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_entries",)"
      R"("arguments":{"tag":"x","all_projects":true}}})"
      "\n";
  const CommandResult mcp = Jot({"mcp"}, call);
  EXPECT_EQ(mcp.status, 0) << mcp;
  EXPECT_NE(mcp.out.find(nul), std::string::npos) << mcp;
  EXPECT_NE(mcp.out.find(plain), std::string::npos) << mcp;
  EXPECT_EQ(mcp.out.find(text), std::string::npos) << mcp;
  EXPECT_EQ(mcp.out.find("isError\":true"), std::string::npos) << mcp;
}

}  // namespace
}  // namespace jot::testing
