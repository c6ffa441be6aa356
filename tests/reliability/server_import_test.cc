// A local journal moved onto the server with `import` and taken back with
// `backup`: the snapshot must hold the same rows, every column alike. A
// second import finds everything present, and an entry whose key belongs to
// other content on the server is refused and named, never merged.
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

// Many more rows than one page of the import or the snapshot, written
// straight into the file. Their times repeat, so the pages are cut inside
// runs of equal times; half the entries have keys, in two projects.
constexpr int kBulkEntries = 1200;
constexpr int kBulkTodos = 1100;

// An ID made of `prefix` and `number` in the ID alphabet, as SQL.
std::string IdSql(const std::string& prefix, const std::string& number) {
  std::string digits = "printf('%0" + std::to_string(26 - prefix.size()) + "d', " + number + ")";
  for (char d = '0'; d <= '9'; ++d) {
    digits = "replace(" + digits + ", '" + d + "', '" + static_cast<char>('A' + (d - '0')) + "')";
  }
  return "'" + prefix + "' || " + digits;
}

class ServerImportTest : public ServerJournalTest {
 protected:
  std::string Import(const std::string& from) {
    const CommandResult r = Jot({"import", "--from", from});
    ExpectOk(r);
    return r.out;
  }

  static std::string Counts(int entries_copied, int entries_present,
                            const std::vector<std::string>& refused, int todos_copied,
                            int todos_present) {
    std::string list;
    for (const std::string& id : refused) list += (list.empty() ? "\"" : ",\"") + id + "\"";
    return absl::StrFormat(R"({"entries":{"copied":%d,"present":%d,"refused":%d},"refused":[%s],)"
                           R"("status":"imported","todos":{"copied":%d,"present":%d}})"
                           "\n",
                           entries_copied, entries_present, refused.size(), list, todos_copied,
                           todos_present);
  }
};

TEST_F(ServerImportTest, LocalJournalRoundTripsThroughTheServer) {
  const std::string local = tmp() + "/local.db";
  const std::string project = tmp() + "/project";
  MakeDirs(project);
  const auto add = [&](const std::string& db, const std::vector<std::string>& scope,
                       const std::string& json) {
    std::vector<std::string> args = {"add", "--db", db};
    args.insert(args.end(), scope.begin(), scope.end());
    const CommandResult r = Jot(args, json);
    ExpectOk(r);
    return r.StatusId("created");
  };
  const std::vector<std::string> in_project = {"--project", project};
  const std::vector<std::string> no_project = {"--no-project"};

  // Entries of every sort through the program itself.
  const std::string every_field = R"({"kind":"release","summary":"Shipped v1.2",)"
                                  R"("details":"## Notes\n- \"quoted\" \\ back\tslash\n",)"
                                  R"("tags":["Release","ops"],"source_ref":"commit:abc123",)"
                                  R"("event_key":"ship-1.2","timezone":"Asia/Bangkok",)"
                                  R"("occurred_at":"2026-10-18T09:30:00+07:00"})";
  const std::string chinese = R"({"kind":"milestone","summary":"完成登入流程",)"
                              R"("details":"## 結果\n使用者現在可以用電子郵件登入。",)"
                              R"("tags":["登入"],"event_key":"login-flow-v1","timezone":"+08:00",)"
                              R"("occurred_at":"2026-10-17T08:00:00+08:00"})";
  const std::string shipped = add(local, in_project, every_field);
  add(local, no_project, chinese);
  add(local, no_project,
      R"({"kind":"decision","summary":"Café déjà vu — naïve façade","details":"Ça marche",)"
      R"("tags":["Équipe"],"event_key":"accent"})");
  add(local, in_project,
      R"({"kind":"deployment","summary":"🚀 deployed 🎉","details":"👩‍💻 and 👨‍👩‍👧",)"
      R"("tags":["🚀"],"event_key":"emoji"})");
  // The same key in another scope is another entry.
  add(local, no_project,
      R"({"kind":"release","summary":"Shipped elsewhere","event_key":"ship-1.2"})");
  add(local, no_project, R"({"kind":"migration","summary":"minimal","event_key":"min"})");
  add(local, no_project, R"({"kind":"blocker","summary":"keyless"})");
  add(local, no_project, R"({"kind":"blocker","summary":"keyless"})");
  constexpr int kAdded = 8;

  const auto todo = [&](const std::string& db, std::vector<std::string> args) {
    args.insert(args.begin(), {"todo", "add", "--db", db});
    const CommandResult r = Jot(args);
    ExpectOk(r);
    return r.StatusId("created");
  };
  const std::string open_todo = todo(local, {"Check the login flow", "--details", "詳細 ✅", "--tag",
                                             "UX", "--tag", "follow-up", "--project", project});
  const std::string done_todo = todo(local, {"檢查登入流程 🚀", "--no-project"});
  todo(local, {"plain", "--no-project"});
  constexpr int kTodos = 3;
  ExpectOk(Jot({"todo", "done", done_todo, "--db", local}));

  ExecuteSql(local,
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(kBulkEntries - 1) +
                 ") INSERT INTO entries (id, occurred_at, timezone, project, tags, kind, "
                 "summary, details, source_ref, event_key) SELECT " +
                 IdSql("BULKE", "i") +
                 ", '2026-03-0' || (i % 3 + 1) || 'T10:00:00.000000000Z', 'Europe/Paris', "
                 "CASE WHEN i % 4 < 2 THEN '' ELSE '/srv/team' END, "
                 "CASE WHEN i % 5 = 0 THEN '[]' ELSE '[\"bulk\",\"t' || (i % 7) || '\"]' END, "
                 "'decision', 'bulk entry ' || i || ' — 日志 🚀', 'details ' || i, '', "
                 "CASE WHEN i % 2 = 0 THEN 'bulk-' || i END FROM n");
  ExecuteSql(local,
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(kBulkTodos - 1) +
                 ") INSERT INTO todos (id, title, details, project, tags, created_at, "
                 "completed_at) SELECT " +
                 IdSql("BULKT", "i") +
                 ", 'bulk todo ' || i, '', '', '[\"bulk\"]', '2026-03-01T10:00:00.000000000Z', "
                 "CASE WHEN i % 3 = 0 THEN '2026-03-02T10:00:00.000000000Z' END FROM n");
  const int entries = kAdded + kBulkEntries;
  const int todos = kTodos + kBulkTodos;
  const TableRows local_entries = ReadTable(local, "entries");
  const TableRows local_todos = ReadTable(local, "todos");
  ASSERT_EQ(local_entries.rows.size(), size_t{entries});
  ASSERT_EQ(local_todos.rows.size(), size_t{todos});

  EXPECT_EQ(Import(local), Counts(entries, 0, {}, todos, 0));
  const std::string snapshot = tmp() + "/snapshot.db";
  ExpectOk(Jot({"backup", "--output", snapshot}));
  ExpectOk(Jot({"list", "--db", snapshot}));
  EXPECT_TRUE(ReadTable(snapshot, "entries") == local_entries);
  EXPECT_TRUE(ReadTable(snapshot, "todos") == local_todos);
  // The program reads back what it stored: one entry and one todo, whole.
  const CommandResult shown = Jot({"show", shipped});
  ExpectOk(shown);
  EXPECT_EQ(shown.out, Jot({"show", "--db", local, shipped}).out);
  const CommandResult shown_todo = Jot({"todo", "show", open_todo});
  ExpectOk(shown_todo);
  EXPECT_EQ(shown_todo.out, Jot({"todo", "show", "--db", local, open_todo}).out);

  // A todo changed on the server keeps the server's version when the same
  // journal is imported again; every row is found present.
  ExpectOk(Jot({"todo", "update", open_todo, "--title", "changed on the server"}));
  EXPECT_EQ(Import(local), Counts(0, entries, {}, 0, todos));
  const CommandResult kept = Jot({"todo", "show", open_todo});
  ExpectOk(kept);
  EXPECT_NE(kept.out.find("\"title\":\"changed on the server\""), std::string::npos) << kept;

  // Another local journal: a key that belongs to other content on the
  // server (refused), the very same entry under another ID (present), and
  // one new entry and todo (copied).
  const std::string other = tmp() + "/other.db";
  const std::string clash =
      add(other, in_project,
          R"({"kind":"release","summary":"Shipped something else","event_key":"ship-1.2"})");
  add(other, no_project, chinese);
  const std::string fresh = add(other, no_project, R"({"kind":"decision","summary":"new here"})");
  todo(other, {"new todo", "--no-project"});
  EXPECT_EQ(Import(other), Counts(1, 1, {clash}, 1, 0));

  // The refused entry did not reach the server; the stored one is unchanged.
  const auto rows = ServerEntries();
  EXPECT_EQ(rows.size(), size_t{entries + 1});
  EXPECT_EQ(rows.count(clash), 0u);
  EXPECT_EQ(rows.count(fresh), 1u);
  ASSERT_EQ(rows.count(shipped), 1u);
  EXPECT_EQ(rows.at(shipped).summary, "Shipped v1.2");
  ExpectFailure(Jot({"show", clash}), "entry not found: " + clash);
}

TEST_F(ServerImportTest, RowsAServerCannotHoldAreNamedAndTheRestCopied) {
  // Text a local journal keeps but a server cannot: bytes that are not
  // UTF-8 and U+0000, in the middle of more rows than one page.
  const std::string local = tmp() + "/local.db";
  ExpectOk(Jot({"add", "--no-project", "--db", local}, R"({"kind":"decision","summary":"one"})"));
  ExecuteSql(local,
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 699)"
             " INSERT INTO entries (id, occurred_at, timezone, tags, kind, summary) SELECT " +
                 IdSql("BULKE", "i") +
                 ", '2026-03-01T10:00:00.000000000Z', 'UTC', '[]', 'decision', 'bulk ' || i"
                 " FROM n;"
                 "UPDATE entries SET project = CAST(X'2F70FF' AS TEXT) WHERE id = " +
                 IdSql("BULKE", "600") +
                 ";"
                 "UPDATE entries SET details = CAST(X'610062' AS TEXT) WHERE id = " +
                 IdSql("BULKE", "601") +
                 ";"
                 "INSERT INTO todos (id, title, created_at) VALUES"
                 " ('BADTITLE', CAST(X'74FF' AS TEXT), '2026-03-01T10:00:00Z'),"
                 " ('GOODTODO', 'fine', '2026-03-01T10:00:00Z');");
  const CommandResult r = Jot({"import", "--from", local});
  ExpectOk(r);
  EXPECT_EQ(r.out,
            "{\"entries\":{\"copied\":699,\"invalid\":2,\"present\":0,\"refused\":0},"
            "\"invalid\":[{\"id\":\"BULKEAAAAAAAAAAAAAAAAAAGAA\",\"reason\":\"project is not "
            "UTF-8\",\"record\":\"entry\"},{\"id\":\"BULKEAAAAAAAAAAAAAAAAAAGAB\",\"reason\":"
            "\"details holds U+0000 (a NUL character), which a server cannot store\",\"record\":"
            "\"entry\"},{\"id\":\"BADTITLE\",\"reason\":\"title is not UTF-8\",\"record\":"
            "\"todo\"}],\"refused\":[],\"status\":\"imported\",\"todos\":{\"copied\":1,"
            "\"invalid\":1,\"present\":0}}\n");
  EXPECT_EQ(ServerEntries().size(), size_t{699});
  // A second run finds everything sound present and names the same rows.
  const CommandResult again = Jot({"import", "--from", local});
  ExpectOk(again);
  EXPECT_NE(again.out.find(R"("entries":{"copied":0,"invalid":2,"present":699,"refused":0})"),
            std::string::npos)
      << again.out;
}

}  // namespace
}  // namespace jot::testing
