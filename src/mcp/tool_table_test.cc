// The tool table against the command table and against tools/list: every
// argument lands on something the command has, and what a client is shown
// is what the rows derive.
#include "mcp/tool_table.h"

#include <gtest/gtest.h>

#include <string>

#include "base/flags.h"
#include "base/json_reader.h"
#include "base/stream.h"
#include "cli/run.h"
#include "journal/entry.h"
#include "mcp/journal_tools.h"
#include "mcp/session.h"
#include "mcp/tool_schema.h"
#include "support/test_support.h"

namespace jot::mcp {
namespace {

using base::JsonValue;

// Lets each row's command register its flags and then checks every argument against them by
// target. A flag renamed or given another type on one side only fails here, before a call of the
// tool would meet it.
TEST(ToolTableTest, EveryArgumentLandsOnWhatTheCommandRegisters) {
  for (const ToolRow& tool : ToolRows()) {
    SCOPED_TRACE(tool.name);
    const commands::CommandRow* command = commands::FindCommand(tool.family, tool.command);
    ASSERT_NE(command, nullptr);
    // Compares addresses, not names. Since the search returns the first match, a second row of the
    // same name would get the first one's address and fail.
    EXPECT_EQ(FindToolRow(tool.name), &tool);
    // The set is new for each tool, so one command's flags cannot stand in for another's.
    base::StringOutput ignored;
    base::FlagSet set(std::string(command->name), &ignored);
    commands::CommandArgs args;
    // The flags are known to the set only from here on, so the checks below must follow this call.
    command->define_flags(*command, set, args);
    for (const ToolArg& arg : tool.args) {
      SCOPED_TRACE(arg.name);
      switch (arg.target) {
        case ArgTarget::kFlag:
        case ArgTarget::kRepeatedFlag: {
          ASSERT_TRUE(set.Defines(arg.flag)) << arg.flag;
          // Holds in both directions: a boolean flag with a string argument fails just as a string
          // flag with a boolean one does.
          EXPECT_EQ(set.IsBool(arg.flag), arg.kind == JsonKind::kBool);
          // The flag takes a value of the row's kind (and only that kind).
          absl::Status taken;
          switch (arg.kind) {
            case JsonKind::kString:
              taken = set.SetString(arg.flag, "x");
              break;
            case JsonKind::kBool:
              taken = set.SetBool(arg.flag, true);
              break;
            case JsonKind::kInteger:
              taken = set.SetInt(arg.flag, 1);
              break;
            case JsonKind::kStringArray:
              taken = set.SetList(arg.flag, {"x"});
              break;
            case JsonKind::kAsWritten:
              // Nothing is set in this case and a default status is OK, so the failure has to be
              // reported explicitly.
              ADD_FAILURE() << "a flag's value is checked";
              break;
          }
          EXPECT_TRUE(taken.ok()) << taken.message();
          // Again both ways: an array needs a repeated flag, and a repeated flag needs an array.
          EXPECT_EQ(arg.kind == JsonKind::kStringArray, arg.target == ArgTarget::kRepeatedFlag);
          break;
        }
        case ArgTarget::kPositional:
          EXPECT_EQ(arg.kind, JsonKind::kString);
          EXPECT_TRUE(arg.flag.empty());
          break;
        case ArgTarget::kPage:
          // Without a page core nothing would act on the argument.
          EXPECT_NE(tool.page, nullptr);
          EXPECT_TRUE(arg.flag.empty());
          // Looked up by the argument's own name, as it has no flag name to look up.
          EXPECT_FALSE(set.Defines(arg.name));
          break;
        case ArgTarget::kAddInput:
          // Only the commands that decode a JSON input object themselves.
          EXPECT_TRUE((tool.family == commands::Family::kJournal && tool.command == "add") ||
                      (tool.family == commands::Family::kRecap && tool.command == "save"));
          EXPECT_EQ(arg.kind, JsonKind::kAsWritten);
          EXPECT_TRUE(arg.flag.empty());
          break;
      }
      // One row per argument name.
      int named = 0;
      // Each comparison adds 0 or 1. The argument also meets itself, so a count of 1 means that
      // its name is unique in the row.
      for (const ToolArg& other : tool.args) named += other.name == arg.name;
      EXPECT_EQ(named, 1);
    }
  }
}

// Asks a real session for tools/list, over a journal in a temporary directory, and compares the
// answer with what the rows derive when asked directly.
TEST(ToolTableTest, ToolsListShowsTheDerivedSchemasAndHints) {
  testing::TempDir dir;
  auto tools = JournalTools::Create(dir.Join("log.db"), dir.path());
  ASSERT_TRUE(tools.ok()) << tools.status().message();
  McpSession session(**tools, "0");
  const std::string answer =
      session.Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})");
  base::JsonReader reader(answer);
  absl::StatusOr<JsonValue> value = reader.Next();
  ASSERT_TRUE(value.ok()) << answer;
  const JsonValue* listed = value->LastMember("result")->LastMember("tools");
  ASSERT_NE(listed, nullptr) << answer;
  // Must hold before the loop, which pairs the two lists by index and thereby checks their order
  // as well.
  ASSERT_EQ(listed->items.size(), ToolRows().size());
  for (size_t i = 0; i < ToolRows().size(); ++i) {
    const ToolRow& row = ToolRows()[i];
    const JsonValue& tool = listed->items[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tool.LastMember("name")->text, row.name);
    EXPECT_EQ(tool.LastMember("title")->text, row.title);
    EXPECT_EQ(tool.LastMember("description")->text, row.description);
    absl::StatusOr<std::string> input = InputSchema(row);
    absl::StatusOr<std::string> output = OutputSchema(row);
    ASSERT_TRUE(input.ok() && output.ok());
    // Compares the raw text cut out of the answer, not parsed values, so member order and spacing
    // count too.
    EXPECT_EQ(tool.LastMember("inputSchema")->RawText(answer), *input);
    // export_entries takes this path: without an output schema the member must be missing
    // altogether, not present and empty.
    if (output->empty()) {
      EXPECT_EQ(tool.LastMember("outputSchema"), nullptr);
    } else {
      ASSERT_NE(tool.LastMember("outputSchema"), nullptr);
      EXPECT_EQ(tool.LastMember("outputSchema")->RawText(answer), *output);
    }
    const JsonValue* hints = tool.LastMember("annotations");
    ASSERT_NE(hints, nullptr);
    EXPECT_EQ(hints->LastMember("readOnlyHint")->boolean, row.hints.read_only);
    EXPECT_EQ(hints->LastMember("idempotentHint")->boolean, row.hints.idempotent);
    EXPECT_EQ(hints->LastMember("destructiveHint")->boolean, row.hints.destructive);
    // Every argument is in the schema, the required ones listed.
    base::JsonReader schema_reader(*input);
    absl::StatusOr<JsonValue> schema = schema_reader.Next();
    ASSERT_TRUE(schema.ok());
    const JsonValue* properties = schema->LastMember("properties");
    // Equal counts, with every name found below, mean that the schema has no property beyond the
    // row's arguments.
    ASSERT_EQ(properties->members.size(), row.args.size());
    for (const ToolArg& arg : row.args) {
      EXPECT_NE(properties->LastMember(arg.name), nullptr) << arg.name;
    }
  }
}

// The entry kinds in an argument's schema are the journal's one list.
TEST(ToolTableTest, KindFiltersOfferTheJournalsKinds) {
  const ToolRow* list = FindToolRow("list_entries");
  ASSERT_NE(list, nullptr);
  absl::StatusOr<std::string> input = InputSchema(*list);
  ASSERT_TRUE(input.ok());
  std::string kinds;
  for (std::string_view kind : journal::kKinds) {
    kinds += (kinds.empty() ? "" : ",") + ("\"" + std::string(kind) + "\"");
  }
  // The closing bracket and brace belong to the text searched for, so a kind added after the last
  // one would fail, as would another order.
  EXPECT_NE(input->find("\"kind\":{\"description\":\"Only entries of this kind.\",\"enum\":[" +
                        kinds + "]}"),
            std::string::npos)
      << *input;
}

// add_entry hands its input members to the add's own decoder, which reads
// them as it reads standard input: the same type messages, in the same
// order, the last of a repeated member deciding.
TEST(ToolTableTest, AddInputIsDecodedAsStandardInputIs) {
  testing::TempDir dir;
  // Fixes the zone, so that the outcome does not depend on the machine's environment.
  testing::ScopedEnv zone("JOTLINE_TIMEZONE", "UTC");
  const std::string db = dir.Join("log.db");
  auto tools = JournalTools::Create(db, dir.path());
  ASSERT_TRUE(tools.ok()) << tools.status().message();
  // Each input is refused, so nothing is stored between rounds. Two have a wrong details and tags,
  // or a wrong summary and kind, and show which fault is named first; another repeats kind with
  // null, where the later value counts.
  for (const std::string input : {
           R"({"kind":5,"summary":"x"})",
           R"({"kind":"release","summary":"x","tags":"a"})",
           R"({"kind":"release","summary":"x","tags":[1]})",
           R"({"kind":"release","summary":"x","details":true,"tags":{}})",
           R"({"kind":"release","summary":["x"],"kind":7})",
           R"({"kind":"release","kind":null,"summary":"x"})",
           R"({"kind":"release","summary":"x","occurred_at":"yesterday"})",
           R"({"kind":"release","summary":"x","timezone":"Nowhere/Else"})",
       }) {
    SCOPED_TRACE(input);
    base::JsonReader reader(input);
    absl::StatusOr<JsonValue> arguments = reader.Next();
    ASSERT_TRUE(arguments.ok());
    const ToolOutcome outcome = (*tools)->Call("add_entry", *arguments, input);
    base::StringInput in(input);
    base::StringOutput out, err;
    // Gives the command the same text as standard input on the same journal; exit code 1 is the
    // expected refusal.
    ASSERT_EQ(::jot::cli::Run({"add", "--db", db}, in, out, err), 1) << out.str();
    base::JsonReader err_reader(err.str());
    absl::StatusOr<JsonValue> line = err_reader.Next();
    ASSERT_TRUE(line.ok() && line->LastMember("error") != nullptr) << err.str();
    EXPECT_TRUE(outcome.is_error);
    // The tool's message must equal the error the command prints, word for word.
    EXPECT_EQ(outcome.message, line->LastMember("error")->text);
  }
}

}  // namespace
}  // namespace jot::mcp
