// The MCP tools against the command line: the same operation through both
// front ends gives the same result and the same message.
#include "mcp/journal_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_reader.h"
#include "base/status.h"
#include "base/stream.h"
#include "cli/run.h"
#include "support/test_support.h"

namespace jot::mcp {
namespace {

using base::JsonValue;

class JournalToolsTest : public ::testing::Test {
 protected:
  JournalToolsTest() : zone_("JOTLINE_TIMEZONE", "UTC") {
    db_ = dir_.Join("log.db");
    auto tools = JournalTools::Create(db_, dir_.path());
    EXPECT_TRUE(tools.ok()) << base::Message(tools.status());
    tools_ = std::move(*tools);
  }

  ToolOutcome Call(const std::string& tool, const std::string& arguments) {
    base::JsonReader reader(arguments);
    auto value = reader.Next();
    EXPECT_TRUE(value.ok()) << arguments;
    return tools_->Call(tool, *value, arguments);
  }

  // The command line's stdout value (without its newline) or error message.
  struct Cli {
    int status;
    std::string out;
    std::string message;
  };
  Cli Command(std::vector<std::string> args, const std::string& stdin_data = "") {
    // Flags go before the positional arguments.
    const size_t at = args[0] == "todo" ? 2 : 1;
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), {"--db", db_});
    base::StringInput in(stdin_data);
    base::StringOutput out, err;
    Cli cli;
    cli.status = ::jot::cli::Run(args, in, out, err);
    cli.out = out.str();
    if (!cli.out.empty() && cli.out.back() == '\n') cli.out.pop_back();
    if (cli.status != 0) {
      base::JsonReader reader(err.str());
      auto value = reader.Next();
      if (value.ok() && value->LastMember("error") != nullptr) {
        cli.message = value->LastMember("error")->text;
      }
    }
    return cli;
  }

  testing::TempDir dir_;
  testing::ScopedEnv zone_;
  std::string db_;
  std::unique_ptr<JournalTools> tools_;
};

TEST_F(JournalToolsTest, ToolsComeInTheirOrderWithSelfContainedSchemas) {
  const std::vector<std::string> names = {"add_entry",  "list_entries", "show_entry",
                                          "export_entries", "backup",   "todo_add",
                                          "todo_update", "todo_done",   "todo_reopen",
                                          "todo_show",  "todo_list"};
  ASSERT_EQ(tools_->Tools().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const ToolSpec& tool = tools_->Tools()[i];
    SCOPED_TRACE(tool.name);
    EXPECT_EQ(tool.name, names[i]);
    EXPECT_FALSE(tool.description.empty());
    for (const std::string* schema : {&tool.input_schema, &tool.output_schema}) {
      base::JsonReader reader(*schema);
      auto value = reader.Next();
      ASSERT_TRUE(value.ok()) << *schema;
      EXPECT_TRUE(reader.AtEnd());
      ASSERT_NE(value->LastMember("type"), nullptr) << *schema;
      EXPECT_EQ(value->LastMember("type")->text, "object") << *schema;
      EXPECT_EQ(schema->find("$ref"), std::string::npos) << *schema;
      EXPECT_EQ(schema->find("$defs"), std::string::npos) << *schema;
    }
    EXPECT_NE(tool.input_schema.find("\"additionalProperties\":false"), std::string::npos);
    EXPECT_EQ(tool.input_schema.find("\"null\""), std::string::npos) << tool.input_schema;
  }
  EXPECT_TRUE(tools_->Tools()[1].read_only);
  EXPECT_TRUE(tools_->Tools()[0].idempotent);
  EXPECT_FALSE(tools_->Tools()[0].read_only);
}

TEST_F(JournalToolsTest, ResultsAreTheCommandLinesValues) {
  const ToolOutcome added = Call(
      "add_entry", R"({"kind":"decision","summary":"Use WAL","tags":["DB"],"event_key":"wal",)"
                   R"("no_project":true})");
  ASSERT_FALSE(added.is_error) << added.message;
  // The retry through the command line finds the entry the tool stored.
  const Cli retried =
      Command({"add", "--no-project"},
              R"({"kind":"decision","summary":"Use WAL","tags":["db"],"event_key":"wal"})");
  ASSERT_EQ(retried.status, 0) << retried.message;
  const std::string id = retried.out.substr(7, 26);
  EXPECT_EQ(added.structured, "{\"id\":\"" + id + "\",\"status\":\"created\"}");

  EXPECT_EQ(Call("show_entry", "{\"id\":\"" + id + "\"}").structured,
            Command({"show", id}).out);
  EXPECT_EQ(Call("list_entries", R"({"search":"wal"})").structured,
            "{\"entries\":" + Command({"list", "--search", "wal"}).out + "}");
  EXPECT_EQ(Call("export_entries", R"({"format":"json"})").structured,
            "{\"entries\":" + Command({"export", "--format", "json"}).out + "}");

  const ToolOutcome todo = Call("todo_add", R"({"title":"Write docs","tags":["b","A"]})");
  ASSERT_FALSE(todo.is_error) << todo.message;
  const std::string todo_id = todo.structured.substr(7, 26);
  EXPECT_EQ(Call("todo_done", "{\"id\":\"" + todo_id + "\"}").structured,
            "{\"id\":\"" + todo_id + "\",\"status\":\"done\"}");
  EXPECT_EQ(Call("todo_show", "{\"id\":\"" + todo_id + "\"}").structured,
            Command({"todo", "show", todo_id}).out);
  EXPECT_EQ(Call("todo_list", R"({"status":"all"})").structured,
            "{\"todos\":" + Command({"todo", "list", "--status", "all"}).out + "}");
}

// Relative projects are read from the server's project root, whatever the
// process's own working directory is.
TEST_F(JournalToolsTest, RelativeProjectsResolveAgainstTheProjectRoot) {
  testing::MakeDirs(dir_.Join("sub"));
  const ToolOutcome todo = Call("todo_add", R"({"title":"t","project":"sub"})");
  ASSERT_FALSE(todo.is_error) << todo.message;
  const std::string id = todo.structured.substr(7, 26);
  EXPECT_NE(Call("todo_show", "{\"id\":\"" + id + "\"}").structured.find(
                "\"project\":\"" + dir_.Join("sub") + "\""),
            std::string::npos);
  ASSERT_FALSE(Call("todo_update", "{\"id\":\"" + id + "\",\"project\":\".\"}").is_error);
  EXPECT_NE(Call("todo_show", "{\"id\":\"" + id + "\"}").structured.find(
                "\"project\":\"" + dir_.path() + "\""),
            std::string::npos);
  const ToolOutcome entry =
      Call("add_entry", R"({"kind":"release","summary":"s","project":"sub"})");
  ASSERT_FALSE(entry.is_error) << entry.message;
  EXPECT_NE(Call("list_entries", R"({"project":"sub"})").structured.find(entry.structured.substr(7, 26)),
            std::string::npos);
}

TEST_F(JournalToolsTest, FailuresCarryTheCommandLinesMessages) {
  const struct {
    const char* tool;
    const char* arguments;
    std::vector<std::string> args;
    const char* stdin_data;
  } cases[] = {
      {"show_entry", R"({"id":"NOPE"})", {"show", "NOPE"}, ""},
      {"add_entry", R"({"kind":"party","summary":"x"})", {"add"}, R"({"kind":"party","summary":"x"})"},
      {"add_entry", R"({"kind":"release","summary":"  "})", {"add"}, R"({"kind":"release","summary":"  "})"},
      {"add_entry", R"({"kind":"release","summary":"x","tags":["a,b"]})", {"add"},
       R"({"kind":"release","summary":"x","tags":["a,b"]})"},
      {"list_entries", R"({"tag":"x","untagged":true})", {"list", "--tag", "x", "--untagged"}, ""},
      {"list_entries", R"({"since":"2026-13-01"})", {"list", "--since", "2026-13-01"}, ""},
      {"list_entries", R"({"limit":0})", {"list", "--limit", "0"}, ""},
      {"export_entries", R"({"format":"yaml"})", {"export", "--format", "yaml"}, ""},
      {"export_entries", R"({"date":"2026-01-01","since":"2026-01-01"})",
       {"export", "--date", "2026-01-01", "--since", "2026-01-01"}, ""},
      {"todo_show", R"({"id":"NOPE"})", {"todo", "show", "NOPE"}, ""},
      {"todo_update", R"({"id":"NOPE"})", {"todo", "update", "NOPE"}, ""},
      {"todo_add", R"({"title":"  "})", {"todo", "add", "  "}, ""},
      {"todo_list", R"({"status":"closed"})", {"todo", "list", "--status", "closed"}, ""},
      {"todo_update", R"({"id":"X","tags":["a"],"clear_tags":true})",
       {"todo", "update", "X", "--tag", "a", "--clear-tags"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolOutcome outcome = Call(c.tool, c.arguments);
    const Cli cli = Command(c.args, c.stdin_data);
    ASSERT_EQ(cli.status, 1);
    EXPECT_TRUE(outcome.is_error);
    EXPECT_EQ(outcome.message, cli.message);
  }
  // A conflicting retry.
  ASSERT_FALSE(Call("add_entry", R"({"kind":"release","summary":"a","event_key":"k"})").is_error);
  EXPECT_EQ(Call("add_entry", R"({"kind":"release","summary":"b","event_key":"k"})").message,
            "event_key already exists with different content");
  // Arguments the schema does not allow.
  EXPECT_EQ(Call("show_entry", R"({"id":"A","extra":1})").message, "unknown argument extra");
  EXPECT_EQ(Call("list_entries", R"({"limit":"5"})").message, "argument limit must be an integer");
  EXPECT_EQ(Call("list_entries", R"({"limit":1.5})").message, "argument limit must be an integer");
}

}  // namespace
}  // namespace jot::mcp
