// A server journal named by repository, as a team's machines share it:
// three machines, each with a home of its own and a clone of one repository
// (a plain clone, a linked worktree, a clone behind a symbolic link), and a
// fourth with no clone, all handed the same server URI. One of them sets
// the naming once; every machine then reaches the one project, and what the
// server holds, read directly, is that name and never a remote's
// credentials.
#include <map>
#include <string>
#include <vector>

#include "base/status.h"
#include "e2e/harness.h"
#include "e2e/team_clones.h"
#include "reliability/reliability.h"
#include "support/pg_cluster.h"

namespace jot::testing {
namespace {

constexpr char kRelease[] =
    R"({"kind":"release","summary":"Released 1.4.0","event_key":"release-1.4.0"})";

class ServerTeamProjectsTest : public ServerJournalTest {
 protected:
  void SetUp() override {
    ServerJournalTest::SetUp();
    if (HasFatalFailure()) return;
    team_ = MakeTeamClones(tmp() + "/team", [this](const std::vector<std::string>& args,
                                                   const std::string& dir) { Git(args, dir); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(team_.clones.size(), 3u);
    for (const TeamClones::Machine& m : team_.clones) machines_.push_back({m.label, m.dir});
    machines_.push_back({"machine-d", team_.elsewhere});
    for (const Machine& m : machines_) MakeDirs(Home(m));
  }

  struct Machine {
    std::string label;
    std::string dir;
  };

  std::string Home(const Machine& m) const { return tmp() + "/homes/" + m.label; }

  // A run on machine `m`: its home, its directory, the server's URI.
  CommandResult On(const Machine& m, const std::vector<std::string>& args,
                   const std::string& stdin_data = "") {
    RunOptions options;
    options.cwd = m.dir;
    options.stdin_data = stdin_data;
    options.env["HOME"] = Home(m);
    return Jot(args, options);
  }

  // Every row of every table of the journal's schema, each as one text.
  std::vector<std::string> EveryRow() {
    std::vector<std::string> rows;
    const absl::StatusOr<PgRows> tables = cluster().Query(
        "SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = '" + schema() + "'");
    EXPECT_TRUE(tables.ok()) << base::Message(tables.status());
    if (!tables.ok()) return rows;
    EXPECT_FALSE(tables->empty());
    for (const PgRow& table : *tables) {
      const std::string name = table[0].value_or("");
      const absl::StatusOr<PgRows> found =
          cluster().Query("SELECT t::text FROM \"" + schema() + "\".\"" + name + "\" t");
      EXPECT_TRUE(found.ok()) << name << ": " << base::Message(found.status());
      if (!found.ok()) continue;
      for (const PgRow& row : *found) rows.push_back(name + ": " + row[0].value_or(""));
    }
    return rows;
  }

  TeamClones team_;
  std::vector<Machine> machines_;  // a, b, c with clones; d without
};

TEST_F(ServerTeamProjectsTest, MachinesShareOneProjectOnTheServer) {
  const Machine& a = machines_[0];
  const Machine& d = machines_[3];
  const CommandResult set = On(a, {"projects", "--by", "repository"});
  ASSERT_EQ(set.status, 0) << set;
  EXPECT_EQ(set.out, "{\"projects\":\"repository\"}\n");
  for (const Machine& m : machines_) {
    EXPECT_EQ(On(m, {"projects"}).out, "{\"projects\":\"repository\"}\n") << m.label;
  }

  // The keyed release from each clone: one entry.
  std::string id;
  for (size_t i = 0; i < 3; ++i) {
    const CommandResult r = On(machines_[i], {"add"}, kRelease);
    ExpectOk(r);
    if (i == 0) {
      id = r.StatusId("created");
      ASSERT_FALSE(id.empty()) << r;
    } else {
      EXPECT_EQ(r.StatusId("existing"), id) << machines_[i].label << "\n" << r;
    }
    ExpectOk(On(machines_[i], {"todo", "add", "Follow up on " + machines_[i].label}));
  }
  // The machine without a clone retries by name and adds by JSON name.
  const CommandResult retry = On(d, {"add", "--project", kTeamProject}, kRelease);
  EXPECT_EQ(retry.StatusId("existing"), id) << retry;
  const CommandResult planned =
      On(d, {"add"},
         R"({"kind":"decision","summary":"Planned 1.5","project":"github.com/acme/webapp"})");
  const std::string planned_id = planned.StatusId("created");
  EXPECT_FALSE(planned_id.empty()) << planned;

  const CommandResult list = On(a, {"list", "--project", "."});
  ExpectOk(list);
  EXPECT_NE(list.out.find(id), std::string::npos) << list;
  EXPECT_NE(list.out.find(planned_id), std::string::npos) << list;
  const CommandResult todos = On(a, {"todo", "list", "--project", "."});
  ExpectOk(todos);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(On(machines_[i], {"list", "--project", "."}).out, list.out) << machines_[i].label;
    EXPECT_EQ(On(machines_[i], {"todo", "list", "--project", "."}).out, todos.out)
        << machines_[i].label;
  }
  EXPECT_EQ(On(d, {"list", "--project", kTeamProject}).out, list.out);
  EXPECT_EQ(On(d, {"todo", "list", "--project", kTeamProject}).out, todos.out);

  // What the server holds: two entries and three todos, all of the name.
  const std::map<std::string, Row> entries = ServerEntries();
  EXPECT_EQ(entries.size(), 2u);
  for (const auto& [entry_id, row] : entries) EXPECT_EQ(row.project, kTeamProject) << entry_id;
  const absl::StatusOr<PgRows> projects =
      cluster().Query("SELECT project, count(*) FROM \"" + schema() + "\".todos GROUP BY project");
  ASSERT_TRUE(projects.ok()) << base::Message(projects.status());
  EXPECT_EQ(*projects, (PgRows{{std::string(kTeamProject), std::string("3")}}));

  // Nothing stored carries the user or token of machine-b's origin.
  for (const std::string& row : EveryRow()) {
    EXPECT_EQ(row.find(kRemoteToken), std::string::npos) << row;
    EXPECT_EQ(row.find(std::string(kRemoteUser) + ":"), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace jot::testing
