// The projects command end to end: reading and setting how a journal names
// its projects, its refusals, a journal that never set it staying as it
// was, and the naming carried by a backup, on a file and on a server
// journal.
#include <optional>
#include <string>

#include "e2e/harness.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

class ProjectsTest : public JotlineTest {
 protected:
  // The number of objects named "settings" in a local copy of the journal.
  std::string SettingsTables() {
    std::optional<SqliteFile> file = SqliteFile::OpenOrFail(LocalCopy());
    if (!file.has_value()) return "<no file>";
    absl::StatusOr<std::string> count =
        file->QueryValue("SELECT count(*) FROM sqlite_master WHERE name='settings'");
    return count.ok() ? *count : "<error>";
  }
};

constexpr char kPath[] = "{\"projects\":\"path\"}\n";
constexpr char kRepository[] = "{\"projects\":\"repository\"}\n";

TEST_F(ProjectsTest, ReadsAndSetsTheNaming) {
  const struct {
    std::vector<std::string> args;
    const char* want;
  } steps[] = {
      {{"projects"}, kPath},
      {{"projects", "--by", "repository"}, kRepository},
      {{"projects", "--by", "repository"}, kRepository},
      {{"projects"}, kRepository},
      {{"projects", "--by=path"}, kPath},
      {{"projects"}, kPath},
  };
  for (const auto& step : steps) {
    const CommandResult result = Jot(step.args);
    ExpectOk(result);
    EXPECT_EQ(result.out, step.want) << result;
  }
}

// Reading, and setting the naming a journal has by default, write nothing:
// the journal stays what it was before the setting existed.
TEST_F(ProjectsTest, AJournalLeftAtPathGetsNoSettings) {
  MustCreate({"add", "--no-project"}, R"({"kind":"decision","summary":"kept as it is"})");
  EXPECT_EQ(Jot({"projects"}).out, kPath);
  EXPECT_EQ(Jot({"projects", "--by", "path"}).out, kPath);
  EXPECT_EQ(SettingsTables(), "0");
  EXPECT_EQ(Jot({"projects", "--by", "repository"}).out, kRepository);
  EXPECT_EQ(SettingsTables(), "1");
}

TEST_F(ProjectsTest, RefusesOtherValuesAndArguments) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"projects", "--by", "other"}, "--by must be path or repository"},
      {{"projects", "--by", ""}, "--by must be path or repository"},
      {{"projects", "--by", "Repository"}, "--by must be path or repository"},
      {{"projects", "repository"}, "unexpected positional arguments"},
      {{"projects", "--by", "path", "extra"}, "unexpected positional arguments"},
  };
  for (const auto& c : cases) {
    ExpectFailure(Jot(c.args), c.message);
  }
  EXPECT_EQ(Jot({"projects"}).out, kPath);
  EXPECT_FALSE(JournalExists() && SettingsTables() != "0");
}

TEST_F(ProjectsTest, ABackupCarriesTheNaming) {
  ExpectOk(Jot({"projects", "--by", "repository"}));
  const std::string backup = tmp() + "/backup.db";
  ExpectOk(Jot({"backup", "--output", backup}));
  EXPECT_EQ(Jot({"projects", "--db", backup}).out, kRepository);
}

// A value only a later version knows is not guessed at; --by replaces it.
TEST_F(ProjectsTest, AnUnknownStoredNamingFailsUntilSetAgain) {
  if (OnServer()) GTEST_SKIP() << "written into the file directly";
  ExpectOk(Jot({"projects", "--by", "repository"}));
  {
    std::optional<SqliteFile> file = SqliteFile::OpenOrFail(db());
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->Execute("UPDATE settings SET value='workspace' WHERE name='projects'").ok());
  }
  const std::string message =
      "journal setting projects holds \"workspace\", which this jotline does not know (it "
      "knows path and repository)";
  ExpectFailure(Jot({"projects"}), message);
  ExpectFailure(Jot({"add"}, R"({"kind":"decision","summary":"not guessed"})"), message);
  ExpectFailure(Jot({"todo", "add", "not guessed"}), message);
  ExpectFailure(Jot({"list", "--project", "."}), message);
  EXPECT_EQ(Jot({"projects", "--by", "path"}).out, kPath);
  EXPECT_EQ(Jot({"projects"}).out, kPath);
}

// Two clones of one repository, reached by different spellings of its
// remote, store and find their entries and todos under one name; an entry
// stored by path before the switch stays reachable by its path.
TEST_F(ProjectsTest, ClonesOfOneRepositoryShareTheirProject) {
  const std::string first = MakeRepo(tmp() + "/first");
  const std::string second = MakeRepo(tmp() + "/second");
  Git({"remote", "add", "origin", "git@github.com:acme/webapp.git"}, first);
  Git({"remote", "add", "origin", "https://bot:TOKEN@GitHub.com/acme/webapp/"}, second);
  MakeDirs(second + "/src");
  MakeDirs(tmp() + "/old");
  const std::string before =
      MustCreate({"add"}, R"({"kind":"decision","summary":"by path"})", first);
  const std::string old_path = tmp() + "/old";
  const std::string old =
      MustCreate({"add", "--project", old_path}, R"({"kind":"decision","summary":"old"})");
  ExpectOk(Jot({"projects", "--by", "repository"}));

  const std::string one = MustCreate({"add"}, R"({"kind":"milestone","summary":"one"})", first);
  const std::string two =
      MustCreate({"add"}, R"({"kind":"milestone","summary":"two"})", second + "/src");
  const std::string named = MustCreate({"add", "--project", "GitHub.com/acme/webapp.git"},
                                       R"({"kind":"milestone","summary":"named"})");
  RunOptions in_second;
  in_second.cwd = second + "/src";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "--project", "."}, {"list", "--project", "github.com/acme/webapp"}}) {
    const CommandResult listed = Jot(args, in_second);
    ExpectOk(listed);
    for (const std::string& id : {one, two, named}) {
      EXPECT_NE(listed.out.find(id), std::string::npos) << id << "\n" << listed;
    }
    EXPECT_EQ(listed.out.find(before), std::string::npos) << listed;
    EXPECT_NE(listed.out.find("\"project\":\"github.com/acme/webapp\""), std::string::npos);
    EXPECT_EQ(listed.out.find("TOKEN"), std::string::npos) << listed;
  }
  // A clone's directory names its repository now; a directory without a
  // remote still names its stored path.
  const CommandResult by_clone = Jot({"list", "--project", first});
  EXPECT_NE(by_clone.out.find(one), std::string::npos) << by_clone;
  EXPECT_EQ(by_clone.out.find(before), std::string::npos) << by_clone;
  const CommandResult by_path = Jot({"list", "--project", old_path});
  EXPECT_NE(by_path.out.find(old), std::string::npos) << by_path;

  RunOptions in_first;
  in_first.cwd = first;
  ExpectOk(Jot({"todo", "add", "inferred"}, in_first));
  ExpectOk(Jot({"todo", "add", "named", "--project", "github.com/acme/webapp"}));
  const CommandResult todos = Jot({"todo", "list", "--project", "."}, in_second);
  ExpectOk(todos);
  EXPECT_NE(todos.out.find("\"title\":\"inferred\""), std::string::npos) << todos;
  EXPECT_NE(todos.out.find("\"title\":\"named\""), std::string::npos) << todos;
}

}  // namespace
}  // namespace jot::testing
