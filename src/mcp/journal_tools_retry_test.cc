// The MCP tools on a server journal whose connection is lost under a call:
// reads and keyed adds are answered from a new connection, every other
// write fails with the store's message, and no call is done twice.
#include <gtest/gtest.h>

#include <string>

#include "base/json_reader.h"
#include "base/status.h"
#include "journal/open.h"
#include "mcp/journal_tools.h"
#include "support/flaky_store.h"
#include "support/test_support.h"

namespace jot::mcp {
namespace {

using testing::FakeServer;

// The server the installed backend connects to.
FakeServer* fake_server = nullptr;

// The backend function receives only a URI, so it reaches the fixture's server through
// fake_server. The URI is ignored: each connection the tools open lands on that server and raises
// its connects() count.
absl::StatusOr<std::unique_ptr<journal::Store>> ConnectFake(std::string_view /*uri*/) {
  return fake_server->Connect();
}

class JournalToolsRetryTest : public ::testing::Test {
 protected:
  // The pointer and the backend are in place before Create, so a connection opened there or later
  // already meets the fake. gtest's ASSERT macros return from a void function and cannot be used
  // in a constructor, hence EXPECT.
  JournalToolsRetryTest() : zone_("JOTLINE_TIMEZONE", "UTC"), server_(dir_.Join("server.db")) {
    fake_server = &server_;
    journal::InstallServerBackend(ConnectFake);
    auto tools = JournalTools::Create("postgresql://fake/db", dir_.path());
    EXPECT_TRUE(tools.ok()) << base::Message(tools.status());
    tools_ = std::move(*tools);
  }
  // This body runs before the members are destroyed, so the backend is removed and the pointer
  // cleared while server_ still exists. Otherwise later tests could reach a destroyed server.
  ~JournalToolsRetryTest() override {
    journal::InstallServerBackend(nullptr);
    fake_server = nullptr;
  }

  // Hands over both the parsed value and the text it came from. A tool's failure is left in the
  // outcome for the caller to check.
  ToolOutcome Call(const std::string& tool, const std::string& arguments) {
    base::JsonReader reader(arguments);
    auto value = reader.Next();
    EXPECT_TRUE(value.ok()) << arguments;
    return tools_->Call(tool, *value, arguments);
  }

  // The ID in a status result ({"id":"...",...}).
  static std::string IdOf(const ToolOutcome& outcome) { return outcome.structured.substr(7, 26); }

  // The number of entries, read through the tools.
  size_t EntryCount() {
    const ToolOutcome listed = Call("list_entries", R"({"limit":100,"all_projects":true})");
    EXPECT_FALSE(listed.is_error) << listed.message;
    size_t count = 0;
    // Text inside a summary cannot be miscounted: its quotes are escaped, so the bytes "id": with
    // bare quotes occur only at a real member.
    for (size_t at = listed.structured.find("\"id\":"); at != std::string::npos;
         at = listed.structured.find("\"id\":", at + 1)) {
      ++count;
    }
    return count;
  }

  // Declared first because server_ is built from a path in it. Members are destroyed in reverse,
  // so tools_ goes first and the directory last.
  testing::TempDir dir_;
  testing::ScopedEnv zone_;
  FakeServer server_;
  std::unique_ptr<JournalTools> tools_;
};

TEST_F(JournalToolsRetryTest, EachToolIsRetriedOnlyWhenASecondTryIsSafe) {
  const ToolOutcome entry = Call("add_entry", R"({"kind":"decision","summary":"first"})");
  ASSERT_FALSE(entry.is_error) << entry.message;
  const ToolOutcome todo = Call("todo_add", R"({"title":"a todo"})");
  ASSERT_FALSE(todo.is_error) << todo.message;
  const std::string entry_id = "{\"id\":\"" + IdOf(entry) + "\"}";
  const std::string todo_id = "{\"id\":\"" + IdOf(todo) + "\"}";

  // An empty event_key counts as no key, so that add belongs with the writes that are not retried.
  const struct {
    const char* tool;
    std::string arguments;
    bool retried;
  } cases[] = {
      {"list_entries", "{}", true},
      {"show_entry", entry_id, true},
      {"export_entries", R"({"format":"json"})", true},
      {"todo_list", R"({"status":"all"})", true},
      {"todo_show", todo_id, true},
      {"add_entry", R"({"kind":"decision","summary":"keyed","event_key":"k1"})", true},
      {"add_entry", R"({"kind":"decision","summary":"blank key","event_key":""})", false},
      {"add_entry", R"({"kind":"decision","summary":"unkeyed"})", false},
      {"todo_add", R"({"title":"another"})", false},
      {"todo_update", R"({"id":")" + IdOf(todo) + R"(","title":"renamed"})", false},
      {"todo_done", todo_id, false},
      {"todo_reopen", todo_id, false},
      {"backup", R"({"output":")" + dir_.Join("backup.db") + "\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    // The cases share one server whose count keeps growing, so each case compares with the count
    // at its own start.
    const int connects = server_.connects();
    server_.Arm(FakeServer::Fault::kLostBeforeSent);
    const ToolOutcome outcome = Call(c.tool, c.arguments);
    if (c.retried) {
      EXPECT_FALSE(outcome.is_error) << outcome.message;
      EXPECT_EQ(server_.connects(), connects + 1);
    } else {
      EXPECT_TRUE(outcome.is_error);
      EXPECT_EQ(outcome.message, testing::kLostMessage);
      EXPECT_EQ(server_.connects(), connects);
      // The next call meets a new connection.
      EXPECT_FALSE(Call("todo_list", "{}").is_error);
      EXPECT_EQ(server_.connects(), connects + 1);
    }
  }
}

TEST_F(JournalToolsRetryTest, AKeyedAddWhoseAnswerWasLostIsStoredOnce) {
  const std::string keyed = R"({"kind":"decision","summary":"s","event_key":"once"})";
  server_.Arm(FakeServer::Fault::kLostAfterDone);
  const ToolOutcome added = Call("add_entry", keyed);
  ASSERT_FALSE(added.is_error) << added.message;
  // The first try stored the entry before its answer was lost. The second try finds it by its key,
  // so the status is "existing" where an undisturbed add reports "created".
  EXPECT_NE(added.structured.find(R"("status":"existing")"), std::string::npos) << added.structured;
  EXPECT_EQ(EntryCount(), 1u);
  const ToolOutcome again = Call("add_entry", keyed);
  EXPECT_EQ(IdOf(again), IdOf(added));

  // Without a key the add may have been stored: it fails and is not repeated.
  server_.Arm(FakeServer::Fault::kLostAfterDone);
  const ToolOutcome unkeyed = Call("add_entry", R"({"kind":"decision","summary":"no key"})");
  EXPECT_TRUE(unkeyed.is_error);
  EXPECT_EQ(unkeyed.message, testing::kLostMessage);
  // One keyed entry plus the unkeyed one, which was stored although its call reported an error.
  EXPECT_EQ(EntryCount(), 2u);
}

TEST_F(JournalToolsRetryTest, AServerThatIsDownFailsEachCallUntilItIsBack) {
  ASSERT_FALSE(Call("list_entries", "{}").is_error);
  server_.Stop();
  // With the server down, even a read that would be retried fails, and with the connect message
  // instead of the lost-connection one. The second list_entries shows that a failed write in
  // between changes nothing.
  for (const char* tool : {"list_entries", "todo_add", "list_entries"}) {
    const ToolOutcome outcome =
        Call(tool, std::string(tool) == "todo_add" ? R"({"title":"t"})" : "{}");
    EXPECT_TRUE(outcome.is_error) << tool;
    EXPECT_EQ(outcome.message, testing::kConnectMessage) << tool;
  }
  server_.Start();
  // The same tools_ object recovers by itself; nothing is created anew after the restart.
  EXPECT_FALSE(Call("list_entries", "{}").is_error);
  EXPECT_FALSE(Call("todo_add", R"({"title":"t"})").is_error);
}

}  // namespace
}  // namespace jot::mcp
