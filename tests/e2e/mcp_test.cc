// `jotline mcp` as a client meets it, on both backends: one server answering
// several calls, and other runs of the program working on the same journal
// while the server sits idle between calls.
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/mcp_child.h"

namespace jot::testing {
namespace {

using McpTest = JotlineTest;

// The server keeps its journal open, but between two messages it holds no
// lock and no transaction: other runs write, back up and read meanwhile.
TEST_F(McpTest, AnIdleServerBlocksNobody) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home",
                                  "JOTLINE_DB=" + db(), "JOTLINE_TIMEZONE=UTC"};
  McpChild server({"mcp"}, env, cwd());
  const std::string added = server.Call(ToolCall(
      1, "add_entry", R"({"kind":"decision","summary":"From the server","event_key":"s1"})"));
  ASSERT_NE(added.find(R"("status":"created")"), std::string::npos) << added;

  SetEnv("JOTLINE_TIMEZONE", "UTC");
  const std::string cli_id = MustCreate({"add"}, R"({"kind":"release","summary":"From the CLI"})");
  ExpectOk(Jot({"backup", "--output", tmp() + "/snap.db"}));
  ExpectOk(Jot({"todo", "add", "From the CLI"}));
  // The retry through the command line finds what the server stored.
  const CommandResult retry =
      Jot({"add"}, R"({"kind":"decision","summary":"From the server","event_key":"s1"})");
  EXPECT_FALSE(retry.StatusId("existing").empty()) << retry;

  const std::string listed = server.Call(ToolCall(2, "list_entries", "{}"));
  EXPECT_NE(listed.find(cli_id), std::string::npos) << listed;
  const std::string todos = server.Call(ToolCall(3, "todo_list", "{}"));
  EXPECT_NE(todos.find("From the CLI"), std::string::npos) << todos;
  EXPECT_EQ(server.Finish(), 0);
}

// Failures are results with the command line's message; an unknown tool is
// a protocol error; the server ends cleanly at the end of its input.
TEST_F(McpTest, FailuresAreResultsAndTheServerEndsWithItsInput) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home",
                                  "JOTLINE_DB=" + db()};
  McpChild server({"mcp"}, env, cwd());
  const std::string missing = server.Call(ToolCall(1, "show_entry", R"({"id":"NOPE"})"));
  EXPECT_NE(missing.find(R"("isError":true)"), std::string::npos) << missing;
  EXPECT_NE(missing.find("entry not found: NOPE"), std::string::npos) << missing;
  const std::string unknown = server.Call(ToolCall(2, "drop_tables", "{}"));
  EXPECT_NE(unknown.find(R"("code":-32602)"), std::string::npos) << unknown;
  EXPECT_EQ(server.Finish(), 0);
}

}  // namespace
}  // namespace jot::testing
