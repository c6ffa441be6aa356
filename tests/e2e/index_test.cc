// The index command end to end: its status objects, a damaged index that
// searches do not trust and that --rebuild mends, and --rebuild of a sound
// index, on a file and on a server journal.
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

class IndexTest : public JotlineTest {
 protected:
  void AddEntries(const std::vector<std::string>& summaries) {
    for (const std::string& summary : summaries) {
      MustCreate({"add", "--no-project"},
                 "{\"kind\":\"decision\",\"summary\":\"" + summary + "\"}");
    }
  }

  // Runs SQL on the journal file, as another writer of it would.
  void ExecOnFile(const std::string& sql) {
    std::optional<SqliteFile> file = SqliteFile::OpenOrFail(db());
    ASSERT_TRUE(file.has_value());
    const absl::Status done = file->Execute(sql);
    ASSERT_TRUE(done.ok()) << done;
  }

  // The list a search prints, which must be the scan's.
  std::string Search(const std::string& text) {
    const std::vector<std::string> args = {"list", "--search", text};
    const CommandResult indexed = Jot(args);
    ExpectOk(indexed);
    RunOptions scan;
    scan.env["JOTLINE_SEARCH_INDEX"] = "off";
    EXPECT_EQ(indexed.out, Jot(args, scan).out) << text;
    return indexed.out;
  }

  static size_t Count(const std::string& list) {
    size_t n = 0;
    for (size_t at = list.find("\"id\":"); at != std::string::npos;
         at = list.find("\"id\":", at + 1))
      ++n;
    return n;
  }
};

// An insert trigger dropped by another writer: the entries added since are
// found all the same, `index` says so and leaves it, --rebuild mends it.
TEST_F(IndexTest, DamagedIndexIsReportedAndRebuilt) {
  if (OnServer()) GTEST_SKIP() << "the triggers belong to file journals";
  AddEntries({"café opened", "cache warmed"});
  ExecOnFile("DROP TRIGGER entries_search_insert");
  AddEntries({"café closed"});
  EXPECT_EQ(Count(Search("café")), 2u);
  const CommandResult damaged = Jot({"index"});
  ExpectOk(damaged);
  EXPECT_EQ(damaged.out, "{\"entries\":3,\"status\":\"damaged\"}\n");
  const CommandResult rebuilt = Jot({"index", "--rebuild"});
  ExpectOk(rebuilt);
  EXPECT_EQ(rebuilt.out, "{\"entries\":3,\"status\":\"built\"}\n");
  EXPECT_EQ(Jot({"index"}).out, "{\"entries\":3,\"status\":\"present\"}\n");
  AddEntries({"café again"});
  EXPECT_EQ(Count(Search("café")), 3u);
}

// A sound index rebuilt is the same index: the same answers, still present.
TEST_F(IndexTest, RebuildOfASoundIndex) {
  AddEntries({"Deploy the API", "rollback done", "数据库迁移完成"});
  const std::string before = Search("deploy");
  EXPECT_EQ(Count(before), 1u);
  const CommandResult rebuilt = Jot({"index", "--rebuild"});
  ExpectOk(rebuilt);
  EXPECT_EQ(rebuilt.out, "{\"entries\":3,\"status\":\"built\"}\n");
  EXPECT_EQ(Search("deploy"), before);
  EXPECT_EQ(Count(Search("数据库")), 1u);
  EXPECT_EQ(Jot({"index"}).out, "{\"entries\":3,\"status\":\"present\"}\n");
  ExpectFailure(Jot({"index", "--rebuild=maybe"}),
                "invalid boolean value \"maybe\" for -rebuild: parse error");
}

}  // namespace
}  // namespace jot::testing
