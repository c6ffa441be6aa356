// A --db or JOTLINE_DB value that was meant for a server but is no
// postgresql:// URI: every command refuses it with one message that shows
// nothing of the value, and nothing is made where a file journal would go.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace jot::testing {
namespace {

constexpr char kLookAlike[] =
    "open journal: --db or JOTLINE_DB looks like a server connection string but is not a "
    "postgresql:// URI: write postgresql://... or a file path";
constexpr char kSpaceAround[] =
    "open journal: --db or JOTLINE_DB starts or ends with white space: write the path or URI "
    "without it";

std::vector<std::string> Contents(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(std::filesystem::relative(entry.path(), dir).string());
  }
  return names;
}

using DbLocationTest = JotlineTest;

TEST_F(DbLocationTest, LookAlikesAreRefusedByEveryCommandThroughFlagAndVariable) {
  const struct {
    std::string value;
    const char* message;
  } values[] = {
      {"POSTGRESQL://u:Secret-91@h/db", kLookAlike},
      {"pgsql://u:Secret-91@h/db", kLookAlike},
      {"postgresql+psycopg://u:Secret-91@h/db", kLookAlike},
      {"host=h dbname=team password=Secret-91", kLookAlike},
      // Handed to the server program first, which refuses it the same way.
      {"postgresql://u:Secret-91@h/db ", kSpaceAround},
      {" postgresql://u:Secret-91@h/db", kSpaceAround},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"add", "--no-project"}, {"todo", "list"}, {"todo", "add", "--no-project", "t"}};
  const std::string entry = R"({"kind":"decision","summary":"s"})";
  const std::vector<std::string> before = Contents(tmp());
  for (const auto& v : values) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE("[" + v.value + "] " + command[0] + " " + command.back());
      std::vector<std::string> args = command;
      args.insert(args.begin() + (command[0] == "todo" ? 2 : 1), {"--db", v.value});
      const CommandResult by_flag = Jot(args, entry);
      ExpectFailure(by_flag, v.message);
      const CommandResult by_variable = Jot(
          command, RunOptions{.stdin_data = entry, .cwd = "", .env = {{"JOTLINE_DB", v.value}}});
      ExpectFailure(by_variable, v.message);
      EXPECT_EQ(by_flag.err.find("Secret-91"), std::string::npos);
    }
  }
  EXPECT_EQ(Contents(tmp()), before);
}

}  // namespace
}  // namespace jot::testing
