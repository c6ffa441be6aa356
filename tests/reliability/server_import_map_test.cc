// Moving a path-named journal onto a team's server journal under
// repository names with `import --map-project`, and copying a server
// journal out again (into a file or another server journal) with a server
// URI as --from: IDs kept, entries under two old paths meeting under one
// new name deduplicated by their key, a second run changing nothing, and a
// source that cannot be read named without its password.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/status.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

constexpr char kRepository[] = "github.com/acme/webapp";

class ServerImportMapTest : public ServerJournalTest {
 protected:
  // The status line of an import; `mapped` < 0 leaves the mapped counts out.
  static std::string Counts(int copied, int present, const std::vector<std::string>& refused,
                            int todos_copied, int todos_present, int mapped = -1,
                            int todos_mapped = -1) {
    std::string list;
    for (const std::string& id : refused) list += (list.empty() ? "\"" : ",\"") + id + "\"";
    const auto m = [](int n) {
      return n < 0 ? std::string() : absl::StrFormat(",\"mapped\":%d", n);
    };
    return absl::StrFormat(R"({"entries":{"copied":%d%s,"present":%d,"refused":%d},"refused":[%s],)"
                           R"("status":"imported","todos":{"copied":%d%s,"present":%d}})"
                           "\n",
                           copied, m(mapped), present, refused.size(), list, todos_copied,
                           m(todos_mapped), todos_present);
  }

  std::string Add(const std::string& db, const std::string& project, const std::string& json) {
    const CommandResult r = Jot({"add", "--db", db, "--project", project}, json);
    ExpectOk(r);
    return r.StatusId("created");
  }

  std::string AddTodo(const std::string& db, const std::string& project, const std::string& title) {
    const CommandResult r = Jot({"todo", "add", title, "--db", db, "--project", project});
    ExpectOk(r);
    return r.StatusId("created");
  }

  // Every todo of the journal `db`, open and done, as the program lists them.
  std::string Todos(const std::string& db) {
    const CommandResult r = Jot({"todo", "list", "--status", "all", "--db", db});
    ExpectOk(r);
    return r.out;
  }

  // A file journal with entries under two paths of one repository and one
  // other path; returns the path of the file. The IDs go to `ids` by name.
  std::string PathNamedJournal(std::map<std::string, std::string>& ids) {
    std::string local = tmp() + "/paths.db";
    alice_ = tmp() + "/home/alice/webapp";
    bob_ = tmp() + "/home/bob/src/webapp";
    other_ = tmp() + "/home/alice/notes";
    for (const std::string& dir : {alice_, bob_, other_}) MakeDirs(dir);
    const std::string deploy = R"({"kind":"deployment","summary":"Deployed 4.2",)"
                               R"("event_key":"deploy-4.2","timezone":"UTC",)"
                               R"("occurred_at":"2026-11-02T10:00:00Z"})";
    // Alice's come first, so hers are met first.
    ids["alice deploy"] = Add(local, alice_, deploy);
    ids["alice standup"] = Add(local, alice_,
                               R"({"kind":"decision","summary":"Alice's standup",)"
                               R"("event_key":"standup-11-02"})");
    ids["alice keyless"] = Add(local, alice_, R"({"kind":"milestone","summary":"login works"})");
    // The same deployment recorded from Bob's clone: the same entry.
    ids["bob deploy"] = Add(local, bob_, deploy);
    // The same key with other content: the second one cannot join.
    ids["bob standup"] = Add(local, bob_,
                             R"({"kind":"decision","summary":"Bob's standup",)"
                             R"("event_key":"standup-11-02"})");
    ids["bob keyless"] = Add(local, bob_, R"({"kind":"milestone","summary":"signup works"})");
    // Another project keeps its path, key and all.
    ids["notes deploy"] = Add(local, other_, deploy);
    const CommandResult bare = Jot({"add", "--db", local, "--no-project"},
                                   R"({"kind":"decision","summary":"no project"})");
    ExpectOk(bare);
    ids["bare"] = bare.StatusId("created");
    ids["alice todo"] = AddTodo(local, alice_, "Check the login flow");
    ids["bob todo"] = AddTodo(local, bob_, "Check the signup flow");
    ids["notes todo"] = AddTodo(local, other_, "Tidy the notes");
    ExpectOk(Jot({"todo", "done", ids["bob todo"], "--db", local}));
    return local;
  }

  std::string alice_, bob_, other_;
};

TEST_F(ServerImportMapTest, PathNamedFileJournalMovesOntoRepositoryNames) {
  std::map<std::string, std::string> ids;
  const std::string local = PathNamedJournal(ids);
  const std::map<std::string, Row> source = ReadEntries(local);
  const std::vector<std::string> import = {"import",
                                           "--from",
                                           local,
                                           "--map-project",
                                           alice_ + "=" + kRepository,
                                           "--map-project",
                                           bob_ + "=" + kRepository};

  const CommandResult first = Jot(import);
  ExpectOk(first);
  EXPECT_EQ(first.out, Counts(6, 1, {ids["bob standup"]}, 3, 0, 6, 2));

  // Each row under its own ID; the renamed ones differ from the source in
  // their project alone, the rest not at all.
  const std::map<std::string, Row> stored = ServerEntries();
  std::map<std::string, Row> want;
  for (const char* name : {"alice deploy", "alice standup", "alice keyless", "bob keyless"}) {
    Row row = source.at(ids[name]);
    row.project = kRepository;
    want[ids[name]] = row;
  }
  for (const char* name : {"notes deploy", "bare"}) want[ids[name]] = source.at(ids[name]);
  EXPECT_TRUE(stored == want);
  EXPECT_EQ(stored.count(ids["bob deploy"]), 0u);
  EXPECT_EQ(stored.count(ids["bob standup"]), 0u);
  for (const auto& [name, project] : std::map<std::string, std::string>{
           {"alice todo", kRepository}, {"bob todo", kRepository}, {"notes todo", other_}}) {
    const CommandResult shown = Jot({"todo", "show", ids[name]});
    ExpectOk(shown);
    EXPECT_NE(shown.out.find("\"project\":\"" + project + "\""), std::string::npos) << name << "\n"
                                                                                    << shown;
  }
  const std::string todos = Todos(uri());

  // Again: everything is found, the clash refused again, nothing changes.
  const CommandResult second = Jot(import);
  ExpectOk(second);
  EXPECT_EQ(second.out, Counts(0, 7, {ids["bob standup"]}, 0, 3, 6, 2));
  EXPECT_TRUE(ServerEntries() == stored);
  EXPECT_EQ(Todos(uri()), todos);

  // A journal imported into itself finds every row of its own.
  const CommandResult itself = Jot({"import", "--from", uri()});
  ExpectOk(itself);
  EXPECT_EQ(itself.out, Counts(0, 6, {}, 0, 3));
  EXPECT_TRUE(ServerEntries() == stored);
}

TEST_F(ServerImportMapTest, ServerJournalCopiesIntoAFileAndAnotherServerJournal) {
  std::map<std::string, std::string> ids;
  const std::string local = PathNamedJournal(ids);
  ExpectOk(Jot({"import", "--from", local}));
  const std::map<std::string, Row> stored = ServerEntries();
  ASSERT_EQ(stored.size(), 8u);
  const std::string todos = Todos(uri());

  // Read by a role that must give its password, which shows nowhere.
  const std::string role = UniquePgName("reader");
  const std::string password = "Reader-Pass-7c1d";
  ASSERT_TRUE(cluster().CreatePasswordRole(role, password).ok());
  ASSERT_TRUE(cluster()
                  .Execute(absl::StrFormat("GRANT USAGE ON SCHEMA %s TO %s; "
                                           "GRANT SELECT ON ALL TABLES IN SCHEMA %s TO %s",
                                           schema(), role, schema(), role))
                  .ok());
  PgUriOptions options;
  options.user = role;
  options.password = password;
  options.search_path = schema();
  const std::string source = cluster().Uri(options);
  const ScopedPgSchema& copy = NewSchema();

  const struct {
    std::string name;
    std::string db;
    std::function<std::map<std::string, Row>()> entries;
  } targets[] = {
      {"a file", tmp() + "/copy.db", [&] { return ReadEntries(tmp() + "/copy.db"); }},
      {"a server journal", copy.Uri(), [&] { return ReadServerEntries(cluster(), copy.name()); }},
  };
  for (const auto& target : targets) {
    const CommandResult r = Jot({"import", "--db", target.db, "--from", source});
    ExpectOk(r);
    EXPECT_EQ(r.out, Counts(8, 0, {}, 3, 0)) << target.name;
    EXPECT_TRUE(target.entries() == stored) << target.name;
    EXPECT_EQ(Todos(target.db), todos) << target.name;
    const CommandResult again = Jot({"import", "--db", target.db, "--from", source});
    ExpectOk(again);
    EXPECT_EQ(again.out, Counts(0, 8, {}, 0, 3)) << target.name;
    for (const CommandResult* run : {&r, &again}) {
      EXPECT_EQ(run->out.find(password), std::string::npos) << target.name;
      EXPECT_EQ(run->err.find(password), std::string::npos) << target.name;
    }
  }
}

TEST_F(ServerImportMapTest, AServerSourceIsReadInBoundedPages) {
  // Written straight into the server: more rows than several pages, a run
  // of large ones that cut pages by their size, one value the file source
  // would read and one it would never build, and a row no add could make.
  ExpectOk(Jot({"add", "--no-project"}, R"({"kind":"decision","summary":"first"})"));
  constexpr int kBulk = 1300;
  const std::string rows = absl::StrFormat(
      "INSERT INTO %s.entries (id, occurred_at, timezone, project, tags, kind, summary, details) "
      "SELECT 'BULK' || lpad(i::text, 22, '0'), '2026-03-01T10:00:00.000000000Z', 'UTC', "
      "'/srv/team', '[\"bulk\"]', 'decision', 'bulk ' || i, "
      "CASE WHEN i BETWEEN 100 AND 106 THEN repeat('d', 3 << 20) ELSE 'd' END "
      "FROM generate_series(0, %d) AS i; "
      "UPDATE %s.entries SET details = repeat('x', 5 << 20) WHERE id = 'BULK' || lpad('700', 22, "
      "'0'); "
      "UPDATE %s.entries SET details = repeat('y', 9 << 20) WHERE id = 'BULK' || lpad('701', 22, "
      "'0'); "
      "UPDATE %s.entries SET kind = 'nonsense' WHERE id = 'BULK' || lpad('702', 22, '0')",
      schema(), kBulk - 1, schema(), schema(), schema());
  ASSERT_TRUE(cluster().Execute(rows).ok());
  const std::string file = tmp() + "/copy.db";
  const CommandResult r = Jot({"import", "--db", file, "--from", uri()});
  ExpectOk(r);
  const std::string id = "BULK00000000000000000007";
  EXPECT_EQ(r.out,
            absl::StrFormat(
                R"({"entries":{"copied":%d,"invalid":3,"present":0,"refused":0},"invalid":[)"
                R"({"id":"%s00","reason":"details exceeds 4194304 bytes","record":"entry"},)"
                R"({"id":"%s01","reason":"details exceeds 4194304 bytes","record":"entry"},)"
                R"({"id":"%s02","reason":"kind must be one of milestone, release, deployment, )"
                R"(migration, decision, blocker","record":"entry"}],"refused":[],)"
                R"("status":"imported","todos":{"copied":0,"present":0}})"
                "\n",
                kBulk + 1 - 3, id, id, id));
  std::map<std::string, Row> want = ServerEntries();
  for (const char* last : {"00", "01", "02"}) want.erase(id + last);
  EXPECT_TRUE(ReadEntries(file) == want);
}

TEST_F(ServerImportMapTest, ASourceThatCannotBeReadIsNamedWithoutItsPassword) {
  const std::string role = UniquePgName("reader");
  const std::string password = "Reader-Pass-9e2a";
  ASSERT_TRUE(cluster().CreatePasswordRole(role, password).ok());
  const std::string host = "?host=" + cluster().directory();
  const std::string empty_schema = NewSchema().name();
  PgUriOptions empty;
  empty.search_path = empty_schema;
  const struct {
    std::string name;
    std::string from;
    std::string starts;    // the message starts so
    std::string contains;  // and holds this
  } cases[] = {
      {"no server there",
       "postgresql://" + role + ":" + password + "@/postgres?host=" + tmp() + "/no-server",
       "connect postgresql://" + role + "@/postgres?host=" + tmp() + "/no-server: ",
       "No such file or directory"},
      {"a wrong password", "postgresql://" + role + ":Not-" + password + "@/postgres" + host,
       "connect postgresql://" + role + "@/postgres" + host + ": ",
       "password authentication failed"},
      {"a schema without a journal", cluster().Uri(empty), "postgresql://postgres@/postgres" + host,
       ": not a jotline journal"},
  };
  for (const auto& c : cases) {
    const std::string target = tmp() + "/target.db";
    const CommandResult r = Jot({"import", "--db", target, "--from", c.from});
    const std::string message = CleanFailureMessage(r);
    EXPECT_TRUE(message.starts_with(c.starts)) << c.name << "\n" << message;
    EXPECT_NE(message.find(c.contains), std::string::npos) << c.name << "\n" << message;
    EXPECT_EQ(r.err.find(password), std::string::npos) << c.name << "\n" << r;
  }
  // Reading created nothing in the schema it looked at.
  EXPECT_TRUE(ServerRelations(cluster(), empty_schema).empty());
}

}  // namespace
}  // namespace jot::testing
