// A team journal that names projects by repository, as its machines meet
// it: three clones of one repository (a plain clone, a linked worktree, a
// clone behind a symbolic link), each origin spelled another way, and a
// machine with no clone. Whatever clone a command runs in, it must reach
// the one project, so a keyed add made anywhere is the same entry and
// every listing is the same. A journal left at path keeps one project per
// clone, as before. A remote's credentials show nowhere.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_reader.h"
#include "e2e/harness.h"
#include "e2e/mcp_child.h"
#include "e2e/team_clones.h"

namespace jot::testing {
namespace {

constexpr char kRelease[] =
    R"({"kind":"release","summary":"Released 1.4.0","event_key":"release-1.4.0"})";
constexpr char kRepositoryNaming[] = "{\"projects\":\"repository\"}\n";

// The member `name` of each object of the JSON array `json`, in order.
std::vector<std::string> Members(const std::string& json, const std::string& name) {
  std::vector<std::string> values;
  base::JsonReader reader(json);
  auto array = reader.Next();
  EXPECT_TRUE(array.ok() && array->type == base::JsonValue::Type::kArray) << json;
  if (!array.ok()) return values;
  for (const base::JsonValue& item : array->items) {
    const base::JsonValue* member = item.LastMember(name);
    values.push_back(member != nullptr ? member->text : "<missing>");
  }
  return values;
}

// The page without its line naming when it was made.
std::string Undated(const std::string& page) {
  static const std::regex stamp("<!-- generated [^>]* -->\n");
  return std::regex_replace(page, stamp, "");
}

// How often `needle` occurs in `text`.
size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

class TeamProjectsTest : public JotlineTest {
 protected:
  void SetUp() override {
    team_ = MakeTeamClones(tmp() + "/team", [this](const std::vector<std::string>& args,
                                                   const std::string& dir) { Git(args, dir); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(team_.clones.size(), 3u);
  }

  CommandResult In(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& stdin_data = "") {
    RunOptions options;
    options.cwd = dir;
    options.stdin_data = stdin_data;
    return Jot(args, options);
  }

  void NameByRepository() {
    const CommandResult set = Jot({"projects", "--by", "repository"});
    ASSERT_EQ(set.status, 0) << set;
    EXPECT_EQ(set.out, kRepositoryNaming);
    EXPECT_EQ(set.err, "");
  }

  // The stored project of entry `id`.
  std::string ProjectOf(const std::string& id) {
    const CommandResult shown = Jot({"show", id});
    ExpectOk(shown);
    return Members("[" + shown.out + "]", "project").front();
  }

  // The keyed release added from each clone in turn: the replies, in order.
  std::vector<CommandResult> ReleaseFromEachClone() {
    std::vector<CommandResult> replies;
    for (const std::string& dir : team_.Dirs()) replies.push_back(In(dir, {"add"}, kRelease));
    return replies;
  }

  TeamClones team_;
};

TEST_F(TeamProjectsTest, EveryCloneAddsToAndListsOneProject) {
  ASSERT_NO_FATAL_FAILURE(NameByRepository());
  const std::vector<CommandResult> replies = ReleaseFromEachClone();
  const std::string id = replies[0].StatusId("created");
  ASSERT_FALSE(id.empty()) << replies[0];
  for (size_t i = 1; i < replies.size(); ++i) {
    ExpectOk(replies[i]);
    EXPECT_EQ(replies[i].StatusId("existing"), id) << team_.clones[i].label << "\n" << replies[i];
  }
  EXPECT_EQ(ProjectOf(id), kTeamProject);

  // One more entry from each machine, without a key.
  std::vector<std::string> notes;
  for (const TeamClones::Machine& m : team_.clones) {
    notes.push_back("Worked on " + m.label);
    const CommandResult r =
        In(m.dir, {"add"}, R"({"kind":"decision","summary":")" + notes.back() + R"("})");
    ExpectOk(r);
    EXPECT_FALSE(r.StatusId("created").empty()) << r;
  }

  std::map<std::string, std::string> lists, exports, json_exports, pages;
  for (const TeamClones::Machine& m : team_.clones) {
    const CommandResult list = In(m.dir, {"list", "--project", "."});
    ExpectOk(list);
    lists[m.label] = list.out;
    const CommandResult exported = In(m.dir, {"export", "--project", "."});
    ExpectOk(exported);
    exports[m.label] = exported.out;
    const CommandResult as_json = In(m.dir, {"export", "--project", ".", "--format", "json"});
    ExpectOk(as_json);
    json_exports[m.label] = as_json.out;
    const CommandResult page = In(m.dir, {"report", "--project", "."});
    ExpectOk(page);
    pages[m.label] = Undated(page.out);
  }
  const std::string& list = lists["machine-a"];
  EXPECT_EQ(Members(list, "project"), std::vector<std::string>(4, kTeamProject)) << list;
  std::vector<std::string> summaries = Members(list, "summary");
  std::sort(summaries.begin(), summaries.end());
  std::vector<std::string> want = notes;
  want.push_back("Released 1.4.0");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(summaries, want);
  EXPECT_EQ(json_exports["machine-a"], list);
  EXPECT_EQ(Count(exports["machine-a"], std::string("- Project: ") + kTeamProject + "\n"), 4u)
      << exports["machine-a"];
  for (const std::string& summary : want) {
    EXPECT_NE(pages["machine-a"].find(summary), std::string::npos) << summary;
  }
  EXPECT_NE(pages["machine-a"].find(kTeamProject), std::string::npos);
  for (const char* label : {"machine-b", "machine-c"}) {
    EXPECT_EQ(lists[label], list) << label;
    EXPECT_EQ(exports[label], exports["machine-a"]) << label;
    EXPECT_EQ(json_exports[label], list) << label;
    EXPECT_EQ(pages[label], pages["machine-a"]) << label;
  }
  // No clone's path became a project.
  EXPECT_EQ(Members(Jot({"list"}).out, "project"), std::vector<std::string>(4, kTeamProject));
}

TEST_F(TeamProjectsTest, TodosAreNamedLikeEntries) {
  ASSERT_NO_FATAL_FAILURE(NameByRepository());
  std::vector<std::string> ids;
  for (const TeamClones::Machine& m : team_.clones) {
    const CommandResult r = In(m.dir, {"todo", "add", "Check the release notes on " + m.label});
    ExpectOk(r);
    ids.push_back(r.StatusId("created"));
    EXPECT_FALSE(ids.back().empty()) << r;
  }
  // A todo given its project by directory, flag and JSON, lands there too.
  const CommandResult by_flag =
      Jot({"todo", "add", "Tag the release", "--project", team_.clones[0].dir});
  ExpectOk(by_flag);
  const CommandResult by_json =
      Jot({"todo", "add", "--json", "-"},
          R"({"title":"Announce it","project":")" + team_.clones[1].dir + R"("})");
  ExpectOk(by_json);
  // One moved into the project by directory later.
  const std::string loose = Jot({"todo", "add", "Loose end", "--no-project"}).StatusId("created");
  ASSERT_FALSE(loose.empty());
  ExpectOk(Jot({"todo", "update", loose, "--project", team_.clones[2].dir}));

  std::string first;
  for (const TeamClones::Machine& m : team_.clones) {
    const CommandResult list = In(m.dir, {"todo", "list", "--project", "."});
    ExpectOk(list);
    if (first.empty()) first = list.out;
    EXPECT_EQ(list.out, first) << m.label;
  }
  EXPECT_EQ(Members(first, "project"), std::vector<std::string>(6, kTeamProject)) << first;
  for (const std::string& id : ids) EXPECT_NE(first.find(id), std::string::npos) << id;
  EXPECT_EQ(In(team_.elsewhere, {"todo", "list", "--project", kTeamProject}).out, first);
}

// A machine without a checkout names the project and reaches the same
// entries, by flag and by JSON; a clone's directory named from there is the
// repository too.
TEST_F(TeamProjectsTest, MachineWithoutCloneUsesTheName) {
  ASSERT_NO_FATAL_FAILURE(NameByRepository());
  const CommandResult first = In(team_.clones[0].dir, {"add"}, kRelease);
  const std::string id = first.StatusId("created");
  ASSERT_FALSE(id.empty()) << first;
  const std::string& away = team_.elsewhere;

  const CommandResult listed = In(away, {"list", "--project", kTeamProject});
  ExpectOk(listed);
  EXPECT_EQ(listed.out, In(team_.clones[0].dir, {"list", "--project", "."}).out);
  EXPECT_EQ(Members(listed.out, "project"), std::vector<std::string>{kTeamProject});

  // The keyed retry finds the entry, however the project is named.
  const std::string json_named =
      R"({"kind":"release","summary":"Released 1.4.0",)"
      R"("event_key":"release-1.4.0","project":"github.com/acme/webapp"})";
  const std::string json_dir = R"({"kind":"release","summary":"Released 1.4.0",)"
                               R"("event_key":"release-1.4.0","project":")" +
                               team_.clones[2].dir + R"("})";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
  } retries[] = {
      {"--project NAME", {"add", "--project", kTeamProject}, kRelease},
      {"JSON project NAME", {"add"}, json_named},
      {"--project CLONE", {"add", "--project", team_.clones[1].dir}, kRelease},
      {"JSON project CLONE", {"add"}, json_dir},
  };
  for (const auto& retry : retries) {
    const CommandResult r = In(away, retry.args, retry.input);
    ExpectOk(r);
    EXPECT_EQ(r.StatusId("existing"), id) << retry.what << "\n" << r;
  }

  // New entries written from there show in every clone.
  const CommandResult by_flag = In(away, {"add", "--project", kTeamProject},
                                   R"({"kind":"blocker","summary":"Reviewed from a phone"})");
  ExpectOk(by_flag);
  const CommandResult by_json =
      In(away, {"add"},
         R"({"kind":"decision","summary":"Planned 1.5","project":"github.com/acme/webapp"})");
  ExpectOk(by_json);
  for (const CommandResult* r : {&by_flag, &by_json}) {
    const std::string added = r->StatusId("created");
    ASSERT_FALSE(added.empty()) << *r;
    EXPECT_EQ(ProjectOf(added), kTeamProject);
    for (const std::string& dir : team_.Dirs()) {
      EXPECT_NE(In(dir, {"list", "--project", "."}).out.find(added), std::string::npos) << dir;
    }
  }
  // Where it runs is no repository: its own inferred project is its path.
  const CommandResult local = In(away, {"add"}, R"({"kind":"decision","summary":"Local note"})");
  ExpectOk(local);
  char* real = ::realpath(away.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(ProjectOf(local.StatusId("created")), real);
  std::free(real);
}

// A backup is the journal, naming included: a keyed retry from another
// clone into the snapshot still finds the entry.
TEST_F(TeamProjectsTest, BackupKeepsTheNaming) {
  ASSERT_NO_FATAL_FAILURE(NameByRepository());
  const std::string id = In(team_.clones[0].dir, {"add"}, kRelease).StatusId("created");
  ASSERT_FALSE(id.empty());
  const std::string snapshot = tmp() + "/snapshot.db";
  ExpectOk(Jot({"backup", "--output", snapshot}));
  const CommandResult retry = In(team_.clones[2].dir, {"add", "--db", snapshot}, kRelease);
  ExpectOk(retry);
  EXPECT_EQ(retry.StatusId("existing"), id) << retry;
}

// Left at path, the three clones are three projects, as they always were.
TEST_F(TeamProjectsTest, PathNamingKeepsOneProjectPerClone) {
  const std::vector<CommandResult> replies = ReleaseFromEachClone();
  std::vector<std::string> ids;
  for (size_t i = 0; i < replies.size(); ++i) {
    ids.push_back(replies[i].StatusId("created"));
    ASSERT_FALSE(ids.back().empty()) << team_.clones[i].label << "\n" << replies[i];
    EXPECT_EQ(ProjectOf(ids.back()), team_.clones[i].root);
    const std::string list = In(team_.clones[i].dir, {"list", "--project", "."}).out;
    EXPECT_EQ(Members(list, "id"), std::vector<std::string>{ids.back()}) << list;
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[2]);
}

// The same keyed add from the three clones at the same moment: one entry.
TEST_F(TeamProjectsTest, ClonesAddingAtOnceStoreOneEntry) {
  ASSERT_NO_FATAL_FAILURE(NameByRepository());
  for (int round = 0; round < 5; ++round) {
    const std::string input = R"({"kind":"deployment","summary":"Deployed build )" +
                              std::to_string(round) + R"(","event_key":"deploy-)" +
                              std::to_string(round) + R"("})";
    std::vector<CommandResult> replies(team_.clones.size());
    std::vector<std::thread> runs;
    for (size_t i = 0; i < replies.size(); ++i) {
      runs.emplace_back([&, i] { replies[i] = In(team_.clones[i].dir, {"add"}, input); });
    }
    for (std::thread& run : runs) run.join();
    std::string id;
    int created = 0;
    for (const CommandResult& r : replies) {
      ExpectOk(r);
      if (!r.StatusId("created").empty()) ++created;
      const std::string got = r.StatusId("created") + r.StatusId("existing");
      EXPECT_FALSE(got.empty()) << r;
      if (id.empty()) id = got;
      EXPECT_EQ(got, id) << "round " << round;
    }
    EXPECT_EQ(created, 1) << "round " << round;
  }
  EXPECT_EQ(Members(Jot({"list"}).out, "project"), std::vector<std::string>(5, kTeamProject));
}

// Each spelling of a remote names the same way; a repository without a
// remote is its path.
TEST_F(TeamProjectsTest, RemoteSpellingsAndRepositoriesWithoutOne) {
  ASSERT_NO_FATAL_FAILURE(NameByRepository());
  const std::string repo = MakeRepo(cwd() + "/repo");
  const struct {
    std::vector<std::pair<std::string, std::string>> remotes;  // name, URL
    std::string want;                                          // "" for the path
  } cases[] = {
      {{{"origin", "git@github.com:acme/webapp.git"}}, kTeamProject},
      {{{"origin", "ssh://git@github.com:22/acme/webapp"}}, kTeamProject},
      {{{"origin", "https://github.com/acme/webapp.git"}}, kTeamProject},
      {{{"origin", "https://alice:TOKEN@GitHub.com/acme/webapp/"}}, kTeamProject},
      {{{"origin", "/srv/git/webapp.git"}}, "/srv/git/webapp"},
      {{{"origin", "file:///srv/git/webapp.git"}}, "/srv/git/webapp"},
      {{{"upstream", "git@github.com:acme/webapp.git"}}, kTeamProject},
      {{{"fork", "git@github.com:bob/webapp.git"}, {"origin", "git@github.com:acme/webapp.git"}},
       kTeamProject},
      {{}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dir = cwd() + "/case-" + std::to_string(++n);
    Git({"clone", "-q", repo, dir}, cwd());
    Git({"remote", "remove", "origin"}, dir);
    std::string shown;
    for (const auto& [name, url] : c.remotes) {
      Git({"remote", "add", name, url}, dir);
      shown += name + "=" + url + " ";
    }
    const CommandResult r =
        In(dir, {"add"}, R"({"kind":"decision","summary":"case )" + std::to_string(n) + R"("})");
    ExpectOk(r);
    char* real = ::realpath(dir.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string want = c.want.empty() ? std::string(real) : c.want;
    std::free(real);
    EXPECT_EQ(ProjectOf(r.StatusId("created")), want) << shown;
  }
}

// A machine that sends its fetches elsewhere (a mirror, here the local
// upstream) with `url.<base>.insteadOf` still names the origin it was
// cloned from, as a machine without the rewrite does.
TEST_F(TeamProjectsTest, AnInsteadOfRewriteIsNoOtherProject) {
  ASSERT_NO_FATAL_FAILURE(NameByRepository());
  const std::string origin = "https://github.com/acme/webapp.git";
  std::vector<std::string> dirs;
  for (const char* name : {"mirrored", "direct"}) {
    dirs.push_back(tmp() + "/" + name);
    Git({"clone", "-q", team_.upstream, dirs.back()}, tmp());
    Git({"remote", "set-url", "origin", origin}, dirs.back());
  }
  Git({"config", "url." + team_.upstream + ".insteadOf", origin}, dirs[0]);
  Git({"fetch", "-q", "origin"}, dirs[0]);
  const CommandResult mirrored = In(dirs[0], {"add"}, kRelease);
  const CommandResult direct = In(dirs[1], {"add"}, kRelease);
  const std::string id = mirrored.StatusId("created");
  ASSERT_FALSE(id.empty()) << mirrored;
  EXPECT_EQ(ProjectOf(id), kTeamProject);
  EXPECT_EQ(direct.StatusId("existing"), id) << direct;
}

// The user and token of an origin appear in no output, no message, no page,
// no stored byte and no backup.
TEST_F(TeamProjectsTest, RemoteCredentialsShowNowhere) {
  ASSERT_NO_FATAL_FAILURE(NameByRepository());
  const TeamClones::Machine& b = team_.clones[1];
  ASSERT_NE(b.origin.find(kRemoteToken), std::string::npos);
  std::vector<CommandResult> runs;
  const auto run = [&](const std::vector<std::string>& args, const std::string& input = "") {
    runs.push_back(In(b.dir, args, input));
  };
  run({"add"}, kRelease);
  run({"add", "--project", "."}, R"({"kind":"decision","summary":"Keep the token out"})");
  run({"add"}, R"({"kind":"decision","summary":"By JSON","project":"."})");
  run({"todo", "add", "Rotate the token"});
  run({"list"});
  run({"list", "--project", "."});
  run({"show", runs[0].StatusId("created")});
  run({"export", "--project", "."});
  run({"export", "--format", "json"});
  run({"todo", "list", "--project", "."});
  run({"report", "--project", "."});
  run({"report", "--output", tmp() + "/page.html"});
  run({"backup", "--output", tmp() + "/snapshot.db"});
  // Failures on the way.
  const size_t failures = runs.size();
  run({"add"}, R"({"kind":"release","summary":"Released 1.4.1","event_key":"release-1.4.0"})");
  run({"add"}, R"({"kind":"nonsense","summary":"x"})");
  run({"list", "--project", "missing"});
  run({"todo", "add", "--json", "-"}, R"({"title":""})");
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].status, i < failures ? 0 : 1) << i << ": " << runs[i];
  }
  // The name came from the origin that carries the token.
  EXPECT_EQ(ProjectOf(runs[0].StatusId("created")), kTeamProject);

  McpChild server({"mcp", "--project-root", b.dir},
                  {"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home", "JOTLINE_DB=" + db(),
                   "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null"},
                  tmp());
  std::vector<std::string> answers = {
      server.Call(ToolCall(1, "add_entry", kRelease)),
      server.Call(ToolCall(2, "list_entries", R"({"project":"."})")),
      server.Call(ToolCall(
          3, "add_entry",
          R"({"kind":"release","summary":"Other","event_key":"release-1.4.0","project":"."})")),
  };
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_NE(answers[0].find(runs[0].StatusId("created")), std::string::npos) << answers[0];

  std::vector<std::pair<std::string, std::string>> seen;  // where, bytes
  for (size_t i = 0; i < runs.size(); ++i) {
    seen.emplace_back("stdout of run " + std::to_string(i), runs[i].out);
    seen.emplace_back("stderr of run " + std::to_string(i), runs[i].err);
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    seen.emplace_back("MCP answer " + std::to_string(i), answers[i]);
  }
  seen.emplace_back("page.html", ReadFile(tmp() + "/page.html"));
  seen.emplace_back("snapshot.db", ReadFile(tmp() + "/snapshot.db"));
  // The journal's own bytes: the file with its side files, or on a server
  // a fresh snapshot of it.
  const std::string local = LocalCopy();
  const std::string dir = local.substr(0, local.rfind('/'));
  const std::string base = local.substr(local.rfind('/') + 1);
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(base, 0) == 0) seen.emplace_back(name, ReadFile(dir + "/" + name));
    }
    ::closedir(d);
  }
  for (const auto& [where, bytes] : seen) {
    EXPECT_EQ(bytes.find(kRemoteToken), std::string::npos) << where << ":\n" << bytes;
    EXPECT_EQ(bytes.find(std::string(kRemoteUser) + ":"), std::string::npos) << where;
    EXPECT_EQ(bytes.find(std::string(kRemoteUser) + "@"), std::string::npos) << where;
  }
}

// MCP servers whose project roots lie in the three clones are one project.
TEST_F(TeamProjectsTest, McpServersInEveryCloneShareTheProject) {
  ASSERT_NO_FATAL_FAILURE(NameByRepository());
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",    "HOME=" + tmp() + "/home",     "JOTLINE_DB=" + db(),
      "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
  };
  // The root by flag, by variable and by working directory.
  std::vector<std::string> env_b = env;
  env_b.push_back("JOTLINE_PROJECT_ROOT=" + team_.clones[1].dir);
  McpChild a({"mcp", "--project-root", team_.clones[0].dir}, env, tmp());
  McpChild b({"mcp"}, env_b, tmp());
  McpChild c({"mcp"}, env, team_.clones[2].dir);
  McpChild* servers[] = {&a, &b, &c};

  static const std::regex status(
      R"re("structuredContent":\{"id":"([A-Z2-7]{26})","status":"([a-z]+)"\})re");
  std::vector<std::string> statuses;
  std::string id;
  for (McpChild* server : servers) {
    const std::string answer = server->Call(ToolCall(1, "add_entry", kRelease));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(answer, m, status)) << answer;
    statuses.push_back(m[2]);
    if (id.empty()) id = m[1];
    EXPECT_EQ(m[1], id) << answer;
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"created", "existing", "existing"}));
  EXPECT_EQ(ProjectOf(id), kTeamProject);

  std::vector<std::string> lists;
  for (McpChild* server : servers) {
    lists.push_back(server->Call(ToolCall(2, "list_entries", R"({"project":"."})")));
  }
  EXPECT_NE(lists[0].find(std::string(R"("project":")") + kTeamProject + "\""), std::string::npos)
      << lists[0];
  EXPECT_EQ(lists[1], lists[0]);
  EXPECT_EQ(lists[2], lists[0]);
  for (McpChild* server : servers) EXPECT_EQ(server->Finish(), 0);
}

// An MCP server started before the journal is switched to repository
// naming names its next add by repository, without a restart.
TEST_F(TeamProjectsTest, AnMcpServerSeesTheSwitchWhileRunning) {
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",    "HOME=" + tmp() + "/home",     "JOTLINE_DB=" + db(),
      "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
  };
  McpChild server({"mcp"}, env, team_.clones[0].dir);
  static const std::regex added(R"re("structuredContent":\{"id":"([A-Z2-7]{26})")re");
  std::vector<std::string> ids;
  for (const char* summary : {"Before the switch", "After the switch"}) {
    if (ids.size() == 1) {
      ASSERT_NO_FATAL_FAILURE(NameByRepository());
      // Past the time a running store trusts its look at the journal.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    const std::string answer =
        server.Call(ToolCall(static_cast<int>(ids.size()) + 1, "add_entry",
                             std::string(R"({"kind":"decision","summary":")") + summary + "\"}"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(answer, m, added)) << answer;
    ids.push_back(m[1]);
  }
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_EQ(ProjectOf(ids[0]), team_.clones[0].root);
  EXPECT_EQ(ProjectOf(ids[1]), kTeamProject);
}

}  // namespace
}  // namespace jot::testing
