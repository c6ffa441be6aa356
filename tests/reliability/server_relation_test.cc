// A server journal whose table has been replaced, under the same name, by
// a relation that is not a table: a view, a materialized view or a foreign
// table. Reads would return whatever it computes, so every command refuses
// the journal as it refuses tables of another shape, and creates nothing.
// A partitioned table is a table, and is used like one.
#include <string>
#include <vector>

#include "base/status.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

constexpr char kEntry[] = R"({"kind":"decision","summary":"kept","event_key":"k"})";

class ServerRelationTest : public ServerJournalTest {
 protected:
  void Sql(const std::string& sql) {
    const absl::Status status = cluster().Execute("SET search_path = \"" + schema() + "\"; " + sql);
    ASSERT_TRUE(status.ok()) << base::Message(status) << "\n" << sql;
  }
};

TEST_F(ServerRelationTest, TablesReplacedByOtherRelationsAreRefused) {
  ExpectOk(Jot({"add", "--no-project"}, kEntry));
  const std::vector<std::string> complete = ServerRelations(cluster(), schema());
  // A foreign table needs a foreign server; one that reaches nothing will do.
  const std::string wrapper = UniquePgName("fdw");
  const std::string server = UniquePgName("nowhere");
  absl::Status status =
      cluster().Execute("CREATE FOREIGN DATA WRAPPER " + wrapper + "; CREATE SERVER " + server +
                        " FOREIGN DATA WRAPPER " + wrapper);
  ASSERT_TRUE(status.ok()) << base::Message(status);

  const struct {
    std::string kind;  // as DROP names it
    std::string create;
  } kinds[] = {
      {"VIEW", "CREATE VIEW %s AS SELECT * FROM %s_real"},
      {"MATERIALIZED VIEW", "CREATE MATERIALIZED VIEW %s AS SELECT * FROM %s_real"},
      {"FOREIGN TABLE", "CREATE FOREIGN TABLE %s (id text) SERVER " + server},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"add", "--no-project"}, {"todo", "list"}, {"index"}, {"export"}};
  for (const std::string table : {"entries", "todos", "recaps"}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(table + " replaced by a " + kind.kind);
      std::string create = kind.create;
      for (size_t at; (at = create.find("%s")) != std::string::npos;) create.replace(at, 2, table);
      Sql("ALTER TABLE " + table + " RENAME TO " + table + "_real; " + create);
      const std::vector<std::string> replaced = ServerRelations(cluster(), schema());
      for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        ExpectFailure(Jot(args, kEntry),
                      "open " + cluster().Uri() + ": \"" + table + "\" exists and is not a table");
        EXPECT_EQ(ServerRelations(cluster(), schema()), replaced);
      }
      Sql("DROP " + kind.kind + " " + table + "; ALTER TABLE " + table + "_real RENAME TO " +
          table);
      ASSERT_EQ(ServerRelations(cluster(), schema()), complete);
      ExpectOk(Jot({"list"}));
    }
  }
  EXPECT_EQ(ServerEntries().size(), 1u);
  status = cluster().Execute("DROP SERVER " + server + "; DROP FOREIGN DATA WRAPPER " + wrapper);
  EXPECT_TRUE(status.ok()) << base::Message(status);
}

TEST_F(ServerRelationTest, PartitionedTablesAreTables) {
  ExpectOk(Jot({"list"}));
  Sql("ALTER TABLE entries RENAME TO entries_real; "
      "CREATE TABLE entries (LIKE entries_real INCLUDING DEFAULTS, PRIMARY KEY (id)) "
      "PARTITION BY RANGE (id); "
      "CREATE TABLE entries_rest PARTITION OF entries DEFAULT");
  const std::string id = MustCreate({"add", "--no-project"}, kEntry);
  const CommandResult listed = Jot({"list"});
  ExpectOk(listed);
  EXPECT_NE(listed.out.find(id), std::string::npos) << listed;
  EXPECT_EQ(ServerEntries().size(), 1u);
}

}  // namespace
}  // namespace jot::testing
