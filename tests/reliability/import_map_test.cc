// `import --map-project` between local journal files: rows renamed by
// their stored project alone, exactly and once, a row without a project
// named by the empty OLD, a project taken away by the empty NEW, and
// malformed mappings refused before any journal is opened; a journal
// imported into itself is left as it was.
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

class ImportMapTest : public ReliabilityTest {};

TEST_F(ImportMapTest, RowsAreRenamedByTheirStoredProjectOnly) {
  const std::string source = tmp() + "/source.db";
  ExpectOk(Jot({"add", "--no-project", "--db", source}, R"({"kind":"decision","summary":"x"})"));
  ExecuteSql(source,
             "DELETE FROM entries;"
             "INSERT INTO entries (id, occurred_at, timezone, project, tags, kind, summary, "
             "event_key) VALUES "
             "('A1', '2026-01-02T03:04:05.000000000Z', 'UTC', '/p/a', '[]', 'decision', 'same', "
             "'k'),"
             "('A2', '2026-01-02T03:04:05.000000000Z', 'UTC', '/p/a/sub', '[]', 'decision', 'x', "
             "NULL),"
             "('B1', '2026-01-02T03:04:05.000000000Z', 'UTC', '/p/b', '[]', 'decision', 'same', "
             "'k'),"
             "('B2', '2026-01-02T03:04:05.000000000Z', 'UTC', '/p/b', '[]', 'decision', 'other', "
             "'k2'),"
             "('C1', '2026-01-02T03:04:05.000000000Z', 'UTC', '/p/c', '[]', 'decision', 'c', 'k2'),"
             "('N1', '2026-01-02T03:04:05.000000000Z', 'UTC', '', '[]', 'decision', 'none', NULL),"
             "('D1', '2026-01-02T03:04:05.000000000Z', 'UTC', '/p/d', '[]', 'decision', 'd', NULL);"
             "INSERT INTO todos (id, title, project, created_at) VALUES "
             "('TA', 'todo a', '/p/a', '2026-01-02T03:04:05Z'),"
             "('TC', 'todo c', '/p/c', '2026-01-02T03:04:05Z');");
  const std::string target = tmp() + "/target.db";
  // /p/a and /p/b meet under one name; /p/c would be renamed to /p/a, but
  // each row is renamed once. /p/a/sub is another project.
  const CommandResult r = Jot({"import", "--db", target, "--from", source, "--map-project",
                               "/p/a=repo", "--map-project", "/p/b=repo", "--map-project",
                               "/p/c=/p/a", "--map-project", "=misc", "--map-project", "/p/d="});
  ExpectOk(r);
  EXPECT_EQ(r.out, R"({"entries":{"copied":6,"mapped":6,"present":1,"refused":0},"refused":[],)"
                   R"("status":"imported","todos":{"copied":2,"mapped":2,"present":0}})"
                   "\n");
  const std::map<std::string, std::string> want = {{"A1", "repo"}, {"A2", "/p/a/sub"},
                                                   {"B2", "repo"}, {"C1", "/p/a"},
                                                   {"N1", "misc"}, {"D1", ""}};
  std::map<std::string, std::string> got;
  for (const auto& [id, row] : ReadEntries(target)) got[id] = row.project;
  EXPECT_EQ(got, want);
  const CommandResult todo = Jot({"todo", "show", "--db", target, "TC"});
  ExpectOk(todo);
  EXPECT_NE(todo.out.find(R"("project":"/p/a")"), std::string::npos) << todo;

  // Renaming a journal into itself finds every row by its ID and changes
  // nothing: stored rows are never renamed in place.
  const TableRows before = ReadTable(source, "entries");
  const CommandResult itself =
      Jot({"import", "--db", source, "--from", source, "--map-project", "/p/a=repo"});
  ExpectOk(itself);
  EXPECT_EQ(itself.out,
            R"({"entries":{"copied":0,"mapped":1,"present":7,"refused":0},"refused":[],)"
            R"("status":"imported","todos":{"copied":0,"mapped":1,"present":2}})"
            "\n");
  EXPECT_TRUE(ReadTable(source, "entries") == before);
}

TEST_F(ImportMapTest, MalformedMappingsAreRefusedBeforeAnyJournalIsOpened) {
  const std::string target = tmp() + "/target.db";
  const std::string source = tmp() + "/missing.db";
  const struct {
    std::vector<std::string> maps;
    std::string message;
  } cases[] = {
      {{"/p/a"}, "--map-project must be OLD=NEW"},
      {{"/p/a=repo", ""}, "--map-project must be OLD=NEW"},
      {{"/p/a=repo", "/p/a=other"}, "--map-project renames OLD twice: /p/a"},
      {{"=repo", "=repo"}, "--map-project renames OLD twice: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"import", "--db", target, "--from", source};
    for (const std::string& map : c.maps) args.insert(args.end(), {"--map-project", map});
    EXPECT_EQ(CleanFailureMessage(Jot(args)), c.message) << c.maps.front();
    struct stat st;
    EXPECT_NE(::stat(target.c_str(), &st), 0) << c.maps.front();
  }
}

}  // namespace
}  // namespace jot::testing
