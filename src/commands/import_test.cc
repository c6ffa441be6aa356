#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/flags.h"
#include "base/status.h"
#include "base/stream.h"
#include "commands/commands.h"

namespace jot::commands {
namespace {

// The --map-project words of an import command line, through the import's
// own flags, to the project map or its error.
TEST(ImportProjectMapTest, ReadsEachOldNewPairAsGiven) {
  const struct {
    std::vector<std::string> args;
    journal::ProjectMap want;
    std::string error;  // empty: parsed
  } cases[] = {
      {{}, {}, ""},
      {{"--map-project", "/home/alice/webapp=github.com/acme/webapp", "--map-project",
        "/home/bob/src/webapp=github.com/acme/webapp"},
       {{"/home/alice/webapp", "github.com/acme/webapp"},
        {"/home/bob/src/webapp", "github.com/acme/webapp"}},
       ""},
      // The first "=" splits; the rest belongs to the new project.
      {{"--map-project=/srv/a=b=c"}, {{"/srv/a", "b=c"}}, ""},
      // No project before the "=": the rows without one. None after it:
      // the project is taken away.
      {{"--map-project", "=github.com/acme/misc"}, {{"", "github.com/acme/misc"}}, ""},
      {{"--map-project", "/tmp/scratch="}, {{"/tmp/scratch", ""}}, ""},
      // Kept byte for byte: white space is part of a project.
      {{"--map-project", " /srv/a = b "}, {{" /srv/a ", " b "}}, ""},
      {{"--map-project", "/srv/a"}, {}, "--map-project must be OLD=NEW"},
      {{"--map-project", ""}, {}, "--map-project must be OLD=NEW"},
      {{"--map-project", "/srv/a=b", "--map-project", "/srv/a=b"},
       {},
       "--map-project renames OLD twice: /srv/a"},
      {{"--map-project", "=b", "--map-project", "=c"}, {}, "--map-project renames OLD twice: "},
  };
  for (const auto& c : cases) {
    const std::string shown = absl::StrJoin(c.args, " ");
    base::StringOutput err;
    base::FlagSet set("import", &err);
    JournalFlags flags;
    DefineJournalFlags(JournalCommand::kImport, set, flags);
    ASSERT_EQ(set.Parse(c.args), base::ParseOutcome::kParsed) << shown << ": " << err.str();
    const absl::StatusOr<journal::ProjectMap> projects = ParseProjectMap(flags.map_project);
    if (c.error.empty()) {
      ASSERT_TRUE(projects.ok()) << shown << ": " << projects.status();
      EXPECT_EQ(*projects, c.want) << shown;
    } else {
      ASSERT_FALSE(projects.ok()) << shown;
      EXPECT_EQ(base::Message(projects.status()), c.error) << shown;
    }
  }
}

}  // namespace
}  // namespace jot::commands
