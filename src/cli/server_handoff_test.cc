/*
 * Checks the decisions that choose whether a run stays in jotline or moves to another program:
 * which arguments name a server journal, which runs belong to jotline-serve, which of those only
 * ask for help, and where the other programs are looked for. The functions under test work on
 * their arguments alone, so the tests replace no process and read no environment. The two table
 * tests put the command line into each failure message, since a row has no name of its own.
 */
#include "cli/server_handoff.h"

#include <gtest/gtest.h>

namespace jot::cli {
namespace {

TEST(ServerHandoffTest, RunsThatMayNameAServer) {
  const struct {
    std::vector<std::string_view> args;
    const char* jotline_db;
    bool want;
  } cases[] = {
      {{"list"}, nullptr, false},
      {{"list", "--db", "/tmp/log.db"}, nullptr, false},
      {{"list", "--db", "/tmp/log.db"}, "", false},
      {{"list"}, "postgresql://host/db", true},
      {{"list"}, "postgres://host/db", true},
      {{"list"}, "/srv/postgresql://x", false},
      {{"list", "--db", "postgresql:///j?host=/tmp/s"}, nullptr, true},
      {{"list", "-db", "postgres://h/d"}, nullptr, true},
      {{"list", "--db=postgresql://h/d"}, nullptr, true},
      {{"list", "-db=postgres://h/d"}, nullptr, true},
      // An import from a server journal into a file runs in jotline-pg too.
      {{"import", "--db", "/tmp/new.db", "--from", "postgresql://h/d"}, nullptr, true},
      {{"import", "--from=postgres:///d?host=/tmp/s", "--db", "/tmp/new.db"}, nullptr, true},
      {{"import", "--from", "/tmp/old.db"}, "postgresql://h/d", true},
      {{"import", "--db", "/tmp/new.db", "--from", "/tmp/old.db"}, nullptr, false},
      // Needless hand-overs are harmless, missed ones are not: any argument
      // that looks like a URI counts.
      {{"list", "--search", "postgres://x"}, nullptr, true},
      {{"list", "--search=x=postgres://"}, nullptr, false},
      {{"list", "--db", "POSTGRESQL://h/d"}, nullptr, false},
      {{"list", "--db", "postgresql:/h/d"}, nullptr, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (std::string_view a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(MayNameServer(c.args, c.jotline_db), c.want)
        << shown << "JOTLINE_DB=" << (c.jotline_db ? c.jotline_db : "(unset)");
  }
}

// The order matters, because ExecFirst runs the first candidate that can be executed. The ".."
// stays in the expected path, as Candidates joins text and leaves resolving to the system.
TEST(ServerHandoffTest, ServerProgramBesideOrInLibexec) {
  EXPECT_EQ(
      ServerProgramCandidates("/usr/bin/jotline"),
      (std::vector<std::string>{"/usr/bin/jotline-pg", "/usr/bin/../libexec/jotline/jotline-pg"}));
  // Without a slash there is no directory to look in, so the list is empty and nothing is executed
  // from the working directory.
  EXPECT_TRUE(ServerProgramCandidates("jotline").empty());
}

TEST(ServerHandoffTest, ServeAndTokenRunsAndTheirHelp) {
  const struct {
    std::vector<std::string> args;
    bool serve_run;
    bool help;
  } cases[] = {
      {{"serve"}, true, false},
      {{"serve", "--listen", "127.0.0.1:0"}, true, false},
      {{"serve", "--help"}, true, true},
      {{"serve", "--listen", "127.0.0.1:0", "-h"}, true, true},
      {{"serve", "help"}, true, true},
      {{"token"}, true, true},
      {{"token", "help"}, true, true},
      {{"token", "--help"}, true, true},
      {{"token", "add", "ci", "--scope", "read"}, true, false},
      {{"token", "add", "--help"}, true, true},
      {{"token", "list", "-help"}, true, true},
      {{"token", "revoke", "ci", "--db", "postgresql://h/d"}, true, false},
      // A name is not a help request, even one that reads as a word.
      {{"token", "revoke", "help"}, true, false},
      {{"list"}, false, false},
      {{"mcp"}, false, false},
      {{"todo", "add", "serve"}, false, false},
      {{"tokens"}, false, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(IsServeRun(c.args), c.serve_run) << shown;
    // The help column counts for serve and token runs alone; in the other rows it is a filler.
    if (c.serve_run) {
      EXPECT_EQ(AsksForHelp(c.args), c.help) << shown;
    }
  }
}

TEST(ServerHandoffTest, ServeProgramBesideOrInLibexec) {
  EXPECT_EQ(ServeProgramCandidates("/usr/bin/jotline"),
            (std::vector<std::string>{"/usr/bin/jotline-serve",
                                      "/usr/bin/../libexec/jotline/jotline-serve"}));
  EXPECT_TRUE(ServeProgramCandidates("jotline").empty());
}

}  // namespace
}  // namespace jot::cli
