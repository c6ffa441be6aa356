// `jotline mcp` on a server journal whose server restarts or stops while
// the MCP server keeps its connection: after a restart no call fails (the
// call that meets the broken connection is answered from a new one), and
// while the server is down each call fails with the connect error the
// command line prints, until the server is back.
#include <string>
#include <vector>

#include "base/status.h"
#include "e2e/mcp_child.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

class ServerReconnectTest : public OwnServerTest {
 protected:
  McpChild StartMcp() {
    return McpChild({"mcp"},
                    {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home",
                     "JOTLINE_DB=" + cluster_.Uri(), "JOTLINE_TIMEZONE=UTC"},
                    cwd());
  }

  // A tool call's answer line; a test failure unless its error flag is `error`.
  std::string Expect(McpChild& server, bool error, const std::string& tool,
                     const std::string& arguments) {
    std::string answer = server.Call(ToolCall(++calls_, tool, arguments));
    const bool is_error = answer.find(R"("isError":true)") != std::string::npos;
    EXPECT_EQ(is_error, error) << tool << " " << arguments << ": " << answer;
    EXPECT_NE(answer.find(R"("result":)"), std::string::npos) << answer;
    return answer;
  }

  static std::string Keyed(const std::string& key) {
    return R"({"kind":"decision","summary":"s )" + key + R"(","event_key":")" + key + "\"}";
  }

  int calls_ = 0;
};

TEST_F(ServerReconnectTest, NoCallFailsOnceARestartedServerIsBack) {
  McpChild server = StartMcp();
  Expect(server, false, "add_entry", Keyed("before"));
  Expect(server, false, "todo_add", R"({"title":"before"})");
  int restarts = 0;
  for (const StopMode mode : {StopMode::kImmediate, StopMode::kFast}) {
    // Each kind of call that may be tried again meets a broken connection.
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"list_entries", "{}"},
             {"add_entry", Keyed("after-" + std::to_string(restarts))},
             {"todo_list", R"({"status":"all"})"},
             {"export_entries", R"({"format":"json"})"}}) {
      const absl::Status status = cluster_.Restart(mode);
      ASSERT_TRUE(status.ok()) << base::Message(status);
      ++restarts;
      Expect(server, false, tool, arguments);
      // Writes after it go through the new connection.
      Expect(server, false, "todo_add", R"({"title":"after"})");
    }
  }
  // The keyed adds were stored once each.
  EXPECT_EQ(ReadServerEntries(cluster_, "public").size(), 3u);
  EXPECT_EQ(server.Finish(), 0);
}

TEST_F(ServerReconnectTest, AStoppedServerFailsEachCallWithTheConnectErrorUntilItStarts) {
  McpChild server = StartMcp();
  Expect(server, false, "list_entries", "{}");
  absl::Status status = cluster_.StopServer();
  ASSERT_TRUE(status.ok()) << base::Message(status);

  // The command line's message for the same server, as the answer holds it.
  const std::string message = CleanFailureMessage(Jot({"list"}));
  ASSERT_FALSE(message.empty());
  const std::string quoted = JsonText(message);
  const std::string escaped = quoted.substr(1, quoted.size() - 2);
  for (const auto& [tool, arguments] :
       std::vector<std::pair<std::string, std::string>>{{"list_entries", "{}"},
                                                        {"todo_add", R"({"title":"while down"})"},
                                                        {"add_entry", Keyed("while-down")},
                                                        {"todo_list", "{}"}}) {
    const std::string answer = Expect(server, true, tool, arguments);
    EXPECT_NE(answer.find(escaped), std::string::npos) << tool << ": " << answer;
  }

  status = cluster_.StartServer();
  ASSERT_TRUE(status.ok()) << base::Message(status);
  Expect(server, false, "add_entry", Keyed("back"));
  Expect(server, false, "todo_add", R"({"title":"back"})");
  Expect(server, false, "list_entries", "{}");
  EXPECT_EQ(ReadServerEntries(cluster_, "public").size(), 1u);
  EXPECT_EQ(server.Finish(), 0);
}

}  // namespace
}  // namespace jot::testing
