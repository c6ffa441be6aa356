/*
 * Checks the layout of four usage texts as plain strings, without running a command. Order is
 * tested by searching for each heading or flag from where the previous one was found; columns and
 * fixed lines are tested on the text cut up by Lines(). Positions count from 0, so a line added to
 * a text shifts the ones after it, and the numbers in the tests must move along.
 */
#include "cli/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace jot::cli {
namespace {

// Drops the newlines, so "\nA\n" gives "" and "A", with no empty line after the last one. The text
// must end with a newline: without one, nl is npos, nl + 1 wraps to 0 and the scan starts over.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

TEST(UsageTest, MainUsageHasItsSectionsInOrder) {
  const std::string text(kMainUsage);
  ASSERT_TRUE(text.ends_with("\n"));
  size_t last = 0;
  for (const char* heading :
       {"Usage: jotline <command> [options]\n\nCommands:\n  todo    ",
        "\n\nCommon flags: ", "\n\nStorage and time:\n", "\n\nSearch and output:\n",
        "\n\nAdd JSON reference:\n", "\n\nOther examples:\n"}) {
    const size_t at = text.find(heading, last);
    EXPECT_NE(at, std::string::npos) << heading;
    // A missing heading leaves last at npos, so the later ones are reported too; the first failure
    // is the one to read.
    last = at;
  }
  EXPECT_NE(text.find(std::string(kAddReference)), std::string::npos);
  const std::vector<std::string> lines = Lines(text);
  EXPECT_EQ(lines.back(), "  jotline backup --output /absolute/path/journal-backup.db");
}

TEST(UsageTest, AddReferenceListsEveryFieldPaddedToThirteenColumns) {
  const std::vector<std::string> lines = Lines(kAddReference);
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Add JSON reference:");
  const char* fields[] = {"kind",      "summary",  "tags",    "details",    "source_ref",
                          "event_key", "timezone", "project", "occurred_at"};
  size_t i = 3;
  for (const char* field : fields) {
    // kind and summary stand at 3 and 4; 5 is skipped, so tags is expected at 6.
    if (i == 5) ++i;  // "  Optional:"
    std::string want = std::string("    ") + field;
    // Four spaces of indent plus 13 columns: "kind" is followed by 9 spaces, "occurred_at" by 2.
    want.resize(17, ' ');
    EXPECT_EQ(lines[i].substr(0, 17), want) << lines[i];
    ++i;
  }
  EXPECT_TRUE(std::string(kAddReference)
                  .ends_with("Success examples:\n  {\"id\":\"...\",\"status\":\"created\"}\n"
                             "  {\"id\":\"...\",\"status\":\"existing\"}\n"));
}

TEST(UsageTest, TodoUsageLayout) {
  const std::vector<std::string> lines = Lines(kTodoUsage);
  // Any other length stops the test here, because the checks below read fixed positions up to 26.
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[0], "Usage: jotline todo <command> [options]");
  // Descriptions start at the 32nd character.
  for (int i : {3, 8, 9}) {
    ASSERT_GT(lines[i].size(), 31u) << lines[i];
    EXPECT_EQ(lines[i][30], ' ') << lines[i];
    EXPECT_NE(lines[i][31], ' ') << lines[i];
  }
  EXPECT_EQ(lines[7].substr(0, 13), std::string(12, ' ') + "[");
  EXPECT_EQ(lines[10], "");
  // An empty line passes too: index 0 of an empty std::string reads as the null character.
  for (int i = 11; i < 18; ++i) EXPECT_NE(lines[i][0], ' ') << lines[i];
  EXPECT_EQ(lines[19], "JSON add example:");
  EXPECT_EQ(lines[22], "JSON");
  EXPECT_EQ(lines[26],
            "Successful add/update/done/reopen returns "
            "{\"id\":\"...\",\"status\":\"created|updated|done|open\"}.");
}

TEST(UsageTest, ServeAndTokenStandInTheCommandsBlockAlignedWithMcp) {
  const std::vector<std::string> lines = Lines(kMainUsage);
  // The return type is spelled out because the two returns would deduce different types. No match
  // gives "", in which no description is found.
  const auto line_of = [&](std::string_view start) -> std::string {
    for (const std::string& line : lines) {
      if (line.starts_with(start)) return line;
    }
    return "";
  };
  const std::string mcp = line_of("  mcp     ");
  // Taken from the mcp row rather than fixed, so the three rows may move together.
  const size_t column = mcp.find("Serve the commands");
  ASSERT_NE(column, std::string::npos);
  for (const auto& [start, description] :
       {std::pair{"  serve   [--listen addr:port] [--tls-cert f]",
                  "Serve the journal over HTTP(S): MCP and the page"},
        std::pair{"  token   add|list|revoke",
                  "Manage the access tokens of serve (token --help)"}}) {
    const std::string line = line_of(start);
    EXPECT_EQ(line.find(description), column) << line;
    EXPECT_TRUE(line.ends_with(description)) << line;
  }
}

TEST(UsageTest, ServeUsageListsEveryServeFlagInListingForm) {
  const std::string text(kServeUsage);
  EXPECT_TRUE(text.starts_with("Usage: jotline serve [options]\n\n"));
  size_t last = 0;
  // In the listing's order, by name, each followed by its description line.
  for (const char* flag :
       {"  -allowed-host value\n    \t", "  -allowed-origin value\n    \t",
        "  -backup-dir string\n    \t", "  -db string\n    \t", "  -listen string\n    \t",
        "  -max-connections int\n    \t", "  -max-result-bytes int\n    \t", "  -no-auth\n    \t",
        "  -quiet\n    \t", "  -tls-cert string\n    \t", "  -tls-key string\n    \t",
        "  -workers int\n    \t"}) {
    // A flag that stands above its predecessor in the text is not found from last, so -no-auth
    // moved above -db would fail.
    const size_t at = text.find(flag, last);
    EXPECT_NE(at, std::string::npos) << flag;
    last = at;
  }
  EXPECT_NE(text.find("(default \"127.0.0.1:8787\")"), std::string::npos);
}

}  // namespace
}  // namespace jot::cli
