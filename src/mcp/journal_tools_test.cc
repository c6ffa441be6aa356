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
#include "commands/json_input.h"
#include "support/test_support.h"

namespace jot::mcp {
namespace {

using base::JsonValue;

// Both front ends work on one database file: the tools hold it from Create, and Command passes the
// same path with --db. What one writes the other can therefore read back, and the tests compare
// the two results as exact text.
class JournalToolsTest : public ::testing::Test {
 protected:
  // db_ is set before Create, which opens the journal by that path. The directory doubles as the
  // project root, so relative projects and the default project resolve to dir_.path().
  JournalToolsTest() : zone_("JOTLINE_TIMEZONE", "UTC") {
    db_ = dir_.Join("log.db");
    auto tools = JournalTools::Create(db_, dir_.path());
    EXPECT_TRUE(tools.ok()) << base::Message(tools.status());
    tools_ = std::move(*tools);
  }

  // Parses the arguments as one JSON value and passes the raw text along with it, since the input
  // limit is counted in the bytes that arrived. Bad JSON in a test is reported here, while a
  // tool's own failure comes back in the outcome.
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
    // Filled only when the status is not 0 and stderr starts with a JSON value that has an "error"
    // member; otherwise it stays empty.
    std::string message;
  };
  Cli Command(std::vector<std::string> args, const std::string& stdin_data = "") {
    // Flags go before the positional arguments.
    const size_t at = args[0] == "todo" ? 2 : 1;
    // args is a by-value parameter, so inserting here leaves the caller's list as it was. The cast
    // gives the iterator the signed offset it takes.
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), {"--db", db_});
    base::StringInput in(stdin_data);
    base::StringOutput out, err;
    Cli cli;
    cli.status = ::jot::cli::Run(args, in, out, err);
    cli.out = out.str();
    // Drops one final newline only, so that the output can be compared byte for byte with a tool's
    // structured text, which has none.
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
  const std::vector<std::string> names = {
      "add_entry", "list_entries", "show_entry", "export_entries", "backup",
      "todo_add",  "todo_update",  "todo_done",  "todo_reopen",    "todo_show",
      "todo_list", "save_recap",   "show_recap", "list_recaps",    "journal_info"};
  // An ASSERT, because the loop below indexes Tools() by the positions in names.
  ASSERT_EQ(tools_->Tools().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const ToolSpec& tool = tools_->Tools()[i];
    SCOPED_TRACE(tool.name);
    EXPECT_EQ(tool.name, names[i]);
    EXPECT_FALSE(tool.description.empty());
    // Export pages go out as text alone, so export declares no output schema.
    EXPECT_EQ(tool.output_schema.empty(), tool.name == "export_entries");
    // Both schemas go through the same checks. The empty output schema of export_entries is
    // skipped, as there is nothing to parse.
    for (const std::string* schema : {&tool.input_schema, &tool.output_schema}) {
      if (schema->empty()) continue;
      base::JsonReader reader(*schema);
      auto value = reader.Next();
      ASSERT_TRUE(value.ok()) << *schema;
      // Next() reads one value; this makes sure that no other text follows it in the schema.
      EXPECT_TRUE(reader.AtEnd());
      ASSERT_NE(value->LastMember("type"), nullptr) << *schema;
      EXPECT_EQ(value->LastMember("type")->text, "object") << *schema;
      // With neither $ref nor $defs a schema can be read by itself, without looking up a
      // definition elsewhere.
      EXPECT_EQ(schema->find("$ref"), std::string::npos) << *schema;
      EXPECT_EQ(schema->find("$defs"), std::string::npos) << *schema;
    }
    EXPECT_NE(tool.input_schema.find("\"additionalProperties\":false"), std::string::npos);
    // The input schemas do not offer null as a type, although a call that passes null is accepted
    // and treats the argument as absent.
    EXPECT_EQ(tool.input_schema.find("\"null\""), std::string::npos) << tool.input_schema;
  }
  // Positions follow the names checked above: 1 is list_entries and 0 is add_entry.
  EXPECT_TRUE(tools_->Tools()[1].read_only);
  // Only an add with an event_key is safe to repeat.
  EXPECT_FALSE(tools_->Tools()[0].idempotent);
  EXPECT_FALSE(tools_->Tools()[0].read_only);
}

TEST_F(JournalToolsTest, ResultsAreTheCommandLinesValues) {
  // The tag is "DB" here and "db" in the retry below. The retry still succeeds, so a difference in
  // case alone does not make the content conflict. Both sides also leave out the project, one by
  // no_project and the other by --no-project.
  const ToolOutcome added =
      Call("add_entry", R"({"kind":"decision","summary":"Use WAL","tags":["DB"],"event_key":"wal",)"
                        R"("no_project":true})");
  ASSERT_FALSE(added.is_error) << added.message;
  // The retry through the command line finds the entry the tool stored.
  const Cli retried =
      Command({"add", "--no-project"},
              R"({"kind":"decision","summary":"Use WAL","tags":["db"],"event_key":"wal"})");
  ASSERT_EQ(retried.status, 0) << retried.message;
  // The result starts with {"id":" which is 7 characters, and the next 26 are the ID. This works
  // only while id is the first member; the other tests cut IDs out in the same way.
  const std::string id = retried.out.substr(7, 26);
  // The ID comes from the command line's result and the status from the tool's. Equal text proves
  // that the retry found the stored entry and that the tool was the one to create it.
  EXPECT_EQ(added.structured, "{\"id\":\"" + id + "\",\"status\":\"created\"}");

  EXPECT_EQ(Call("show_entry", "{\"id\":\"" + id + "\"}").structured, Command({"show", id}).out);
  // The command line prints a bare array, which the tool wraps in an object under "entries". The
  // tool is told all_projects to match a command line list that is given no project filter.
  EXPECT_EQ(Call("list_entries", R"({"search":"wal","all_projects":true})").structured,
            "{\"entries\":" + Command({"list", "--search", "wal"}).out + "}");
  const Cli keyed = Command({"list", "--event-key", "wal"});
  EXPECT_NE(keyed.out.find(id), std::string::npos) << keyed.out;
  EXPECT_EQ(Call("list_entries", R"({"event_key":"wal","all_projects":true})").structured,
            "{\"entries\":" + keyed.out + "}");
  EXPECT_EQ(Call("export_entries", R"({"format":"json","all_projects":true})").structured,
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
  // The directory lies under the project root and not under the process's working directory, so a
  // wrong base would show up in the stored path.
  testing::MakeDirs(dir_.Join("sub"));
  const ToolOutcome todo = Call("todo_add", R"({"title":"t","project":"sub"})");
  ASSERT_FALSE(todo.is_error) << todo.message;
  const std::string id = todo.structured.substr(7, 26);
  // "sub" is stored as the absolute path, not as it was given.
  EXPECT_NE(Call("todo_show", "{\"id\":\"" + id + "\"}")
                .structured.find("\"project\":\"" + dir_.Join("sub") + "\""),
            std::string::npos);
  // "." becomes the root itself, with no trailing "/." left in the stored path.
  ASSERT_FALSE(Call("todo_update", "{\"id\":\"" + id + "\",\"project\":\".\"}").is_error);
  EXPECT_NE(Call("todo_show", "{\"id\":\"" + id + "\"}")
                .structured.find("\"project\":\"" + dir_.path() + "\""),
            std::string::npos);
  const ToolOutcome entry =
      Call("add_entry", R"({"kind":"release","summary":"s","project":"sub"})");
  ASSERT_FALSE(entry.is_error) << entry.message;
  // The filter takes a relative project too, and finds the entry that was added with the same
  // relative name.
  EXPECT_NE(
      Call("list_entries", R"({"project":"sub"})").structured.find(entry.structured.substr(7, 26)),
      std::string::npos);
}

// Each case runs one faulty request through both front ends. Where the command line's message
// speaks of flags, named holds the tool's own wording; elsewhere the two messages must be equal.
TEST_F(JournalToolsTest, FailuresCarryTheCommandLinesMessages) {
  const struct {
    const char* tool;
    const char* arguments;
    std::vector<std::string> args;
    const char* stdin_data;
    // When the message names flags: the tool's, naming its arguments.
    const char* named = "";
  } cases[] = {
      {"show_entry", R"({"id":"NOPE"})", {"show", "NOPE"}, ""},
      {"add_entry",
       R"({"kind":"party","summary":"x"})",
       {"add"},
       R"({"kind":"party","summary":"x"})"},
      {"add_entry",
       R"({"kind":"release","summary":"  "})",
       {"add"},
       R"({"kind":"release","summary":"  "})"},
      {"add_entry",
       R"({"kind":"release","summary":"x","tags":["a,b"]})",
       {"add"},
       R"({"kind":"release","summary":"x","tags":["a,b"]})"},
      {"list_entries",
       R"({"tag":"x","untagged":true})",
       {"list", "--tag", "x", "--untagged"},
       "",
       "tag and untagged are mutually exclusive"},
      {"list_entries", R"({"since":"2026-13-01"})", {"list", "--since", "2026-13-01"}, ""},
      {"list_entries", R"({"limit":0})", {"list", "--limit", "0"}, ""},
      {"export_entries", R"({"format":"yaml"})", {"export", "--format", "yaml"}, ""},
      {"export_entries",
       R"({"date":"2026-01-01","since":"2026-01-01"})",
       {"export", "--date", "2026-01-01", "--since", "2026-01-01"},
       "",
       "date cannot be combined with since or until"},
      {"todo_show", R"({"id":"NOPE"})", {"todo", "show", "NOPE"}, ""},
      {"todo_update", R"({"id":"NOPE"})", {"todo", "update", "NOPE"}, ""},
      {"todo_add", R"({"title":"  "})", {"todo", "add", "  "}, ""},
      {"todo_list", R"({"status":"closed"})", {"todo", "list", "--status", "closed"}, ""},
      {"todo_update",
       R"({"id":"X","tags":["a"],"clear_tags":true})",
       {"todo", "update", "X", "--tag", "a", "--clear-tags"},
       "",
       "clear_tags and tags are mutually exclusive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolOutcome outcome = Call(c.tool, c.arguments);
    const Cli cli = Command(c.args, c.stdin_data);
    // Without this check a command that succeeded would leave an empty message, and the comparison
    // below would say little about the cause.
    ASSERT_EQ(cli.status, 1);
    EXPECT_TRUE(outcome.is_error);
    // For {"id":"NOPE"} named is empty, so the command line's message is expected. For tag with
    // untagged the expected text is the literal "tag and untagged are mutually exclusive".
    EXPECT_EQ(outcome.message, *c.named != '\0' ? c.named : cli.message);
  }
  // A conflicting retry: the command line's message comes first.
  ASSERT_FALSE(Call("add_entry", R"({"kind":"release","summary":"a","event_key":"k"})").is_error);
  EXPECT_TRUE(Call("add_entry", R"({"kind":"release","summary":"b","event_key":"k"})")
                  .message.starts_with("event_key already exists with different content ("));
  // Arguments the schema does not allow.
  EXPECT_EQ(Call("show_entry", R"({"id":"A","extra":1})").message, "unknown argument extra");
  // Numbers are not converted: the string "5" and the fraction 1.5 are refused with the same
  // message.
  EXPECT_EQ(Call("list_entries", R"({"limit":"5"})").message, "argument limit must be an integer");
  EXPECT_EQ(Call("list_entries", R"({"limit":1.5})").message, "argument limit must be an integer");
}

// A member's value in an object's text; "" when the member is absent.
std::string MemberText(const std::string& object, const std::string& name) {
  base::JsonReader reader(object);
  absl::StatusOr<JsonValue> value = reader.Next();
  // Broken JSON gives a text that matches no expected value, so the comparison fails and prints
  // the object.
  if (!value.ok()) return "not JSON: " + object;
  const JsonValue* member = value->LastMember(name);
  // The raw text keeps a string's quotes, so an empty string is two quote characters and differs
  // from "", which means that the member is absent.
  return member == nullptr ? "" : std::string(member->RawText(object));
}

// Arguments are read as the command line reads its JSON input: a repeated
// member's last value wins, and a last null makes the argument absent even
// after a value.
TEST_F(JournalToolsTest, ARepeatedArgumentsLastValueWinsNullIncluded) {
  const ToolOutcome todo = Call("todo_add", R"({"title":"Old","details":"keep"})");
  ASSERT_FALSE(todo.is_error) << todo.message;
  const std::string todo_id = todo.structured.substr(7, 26);
  const std::string id_member = "\"id\":\"" + todo_id + "\"";
  const struct {
    std::string tool;
    std::string arguments;
    std::string show_tool;  // shows the record written; "" for a read
    std::string member;
    std::string expected;  // the member's text, "" when absent
  } cases[] = {
      {"add_entry", R"({"kind":"decision","summary":"a","details":"abc","details":null})",
       "show_entry", "details", ""},
      {"add_entry", R"({"kind":"decision","summary":"b","tags":["x"],"tags":null})", "show_entry",
       "tags", "[]"},
      {"add_entry", R"({"kind":"decision","summary":"c","summary":"d"})", "show_entry", "summary",
       "\"d\""},
      {"add_entry", R"({"kind":"decision","summary":"e","project":"sub","project":null})",
       "show_entry", "project", "\"" + dir_.path() + "\""},
      {"add_entry", R"({"kind":"decision","summary":"f","no_project":true,"no_project":null})",
       "show_entry", "project", "\"" + dir_.path() + "\""},
      {"todo_add", R"({"title":"t","details":"abc","details":null})", "todo_show", "details",
       "\"\""},
      {"todo_add", R"({"title":"t","tags":["x"],"tags":null})", "todo_show", "tags", "[]"},
      {"todo_add", R"({"title":"t","project":"sub","project":null})", "todo_show", "project",
       "\"" + dir_.path() + "\""},
      {"todo_update", "{" + id_member + R"(,"title":"New","details":"abc","details":null})",
       "todo_show", "details", "\"keep\""},
      {"todo_update", "{" + id_member + R"(,"title":"Newer","title":"Newest"})", "todo_show",
       "title", "\"Newest\""},
  };
  // Made before the loop so that "sub" names a real directory in the cases that give it and then
  // null it.
  testing::MakeDirs(dir_.Join("sub"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments);
    const ToolOutcome outcome = Call(c.tool, c.arguments);
    ASSERT_FALSE(outcome.is_error) << outcome.message;
    const std::string id = outcome.structured.substr(7, 26);
    // Reads the record back, because the result of a write is checked here only for its ID, not
    // for the stored members.
    const ToolOutcome shown = Call(c.show_tool, "{\"id\":\"" + id + "\"}");
    ASSERT_FALSE(shown.is_error) << shown.message;
    EXPECT_EQ(MemberText(shown.structured, c.member), c.expected) << shown.structured;
  }
  // The command line stores the same from the same object.
  const Cli cli =
      Command({"add"}, R"({"kind":"decision","summary":"g","details":"abc","details":null})");
  ASSERT_EQ(cli.status, 0) << cli.message;
  EXPECT_EQ(MemberText(Command({"show", cli.out.substr(7, 26)}).out, "details"), "");

  // Reads: a filter or page size given and then nulled is the default.
  const std::string all = Call("list_entries", "{}").structured;
  // Each filter would change the list if its first value survived: no entry contains "zzz", none
  // is a blocker, and a limit of 1 would cut the five entries the loop added down to one.
  for (const std::string arguments :
       {R"({"search":"zzz","search":null})", R"({"limit":1,"limit":null})",
        R"({"kind":"blocker","kind":null})"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(Call("list_entries", arguments).structured, all);
  }
  EXPECT_EQ(Call("todo_list", R"({"status":"done","status":null})").structured,
            Call("todo_list", "{}").structured);
  // Every value is still checked, as the command line checks each member.
  EXPECT_EQ(Call("todo_add", R"({"title":5,"title":"t"})").message,
            "argument title must be a string");
}

// The arguments object takes the command line's 1 MiB input limit, counted
// in the bytes that arrived, with the command line's message.
TEST_F(JournalToolsTest, ArgumentsTakeTheInputLimit) {
  const ToolOutcome todo = Call("todo_add", R"({"title":"To change"})");
  ASSERT_FALSE(todo.is_error) << todo.message;
  const std::string todo_id = todo.structured.substr(7, 26);
  // Each object: the text before and after the padding of details (or of
  // the search text).
  const struct {
    // A read is among the cases as well, so the limit is shown to hold for each kind of call and
    // not for writes alone.
    std::string tool;
    std::string before, after;
  } cases[] = {
      {"add_entry", R"({"kind":"decision","summary":"big","details":")", "\"}"},
      {"todo_add", R"({"title":"big","details":")", "\"}"},
      {"todo_update", "{\"id\":\"" + todo_id + R"(","details":")", "\"}"},
      {"list_entries", R"({"search":")", "\"}"},
  };
  // One blank over the limit. Blanks alone are not a JSON object, so getting the size message
  // shows that the length is judged ahead of the syntax.
  const Cli over_cli = Command({"add"}, std::string(commands::kMaxJsonInput + 1, ' '));
  ASSERT_EQ(over_cli.status, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // The padding fills what the frame leaves. For list_entries the frame is 11 + 2 = 13 bytes, so
    // 1,048,563 letters bring the object to exactly 1,048,576 bytes.
    const size_t frame = c.before.size() + c.after.size();
    const std::string at_limit =
        c.before + std::string(commands::kMaxJsonInput - frame, 'x') + c.after;
    ASSERT_EQ(at_limit.size(), commands::kMaxJsonInput);
    const ToolOutcome accepted = Call(c.tool, at_limit);
    EXPECT_FALSE(accepted.is_error) << accepted.message;
    // The same object with one more letter, so the two calls lie on either side of the limit.
    const ToolOutcome refused =
        Call(c.tool, c.before + std::string(commands::kMaxJsonInput - frame + 1, 'x') + c.after);
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.message, over_cli.message);
  }
  EXPECT_EQ(over_cli.message, "JSON input exceeds 1 MiB");
  // White space counts, as on standard input.
  const std::string spaced = R"({"title":"t")" + std::string(commands::kMaxJsonInput, ' ') + "}";
  EXPECT_EQ(Call("todo_add", spaced).message, "JSON input exceeds 1 MiB");
}

}  // namespace
}  // namespace jot::mcp
