// A journal file replaced while `jotline mcp` has it open: a restore renames
// a snapshot over it, or the file is removed. The server must never write
// through its old connection: what it acknowledges afterwards is in the
// file that is there, and that file stays sound.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/mcp_child.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

class McpRestoreTest : public JotlineTest {
 protected:
  McpRestoreTest()
      : env_({"PATH=/usr/bin:/bin", "HOME=" + tmp() + "/home", "JOTLINE_DB=" + db(),
              "JOTLINE_TIMEZONE=UTC"}) {}

  // Adds an entry through the server; returns its ID, or "" (with a test
  // failure) when the answer is not "created".
  std::string ServerAdd(McpChild& server, const std::string& summary) {
    const std::string answer = server.Call(
        ToolCall(++calls_, "add_entry", R"({"kind":"decision","summary":")" + summary + "\"}"));
    const std::string marker = R"("structuredContent":{"id":")";
    const size_t at = answer.find(marker);
    if (at == std::string::npos || answer.find(R"("status":"created")") == std::string::npos) {
      ADD_FAILURE() << summary << ": " << answer;
      return "";
    }
    return answer.substr(at + marker.size(), 26);
  }

  // The summaries stored in the journal file, sorted, after checking
  // that the file is sound.
  std::vector<std::string> StoredSummaries() {
    EXPECT_EQ(IntegrityCheck(db()), "ok");
    std::vector<std::string> summaries;
    std::optional<SqliteFile> file = SqliteFile::OpenOrFail(db());
    if (!file) return summaries;
    absl::StatusOr<SqlRows> rows = file->Query("SELECT summary FROM entries ORDER BY summary");
    if (!rows.ok()) {
      ADD_FAILURE() << rows.status();
      return summaries;
    }
    for (const SqlRow& row : *rows) summaries.push_back(row[0].value_or(""));
    return summaries;
  }

  std::vector<std::string> env_;
  int calls_ = 0;
};

TEST_F(McpRestoreTest, ASnapshotRenamedOverTheJournalIsWhatTheServerWritesTo) {
  JOT_FILE_BACKEND_ONLY();
  for (const bool wal_snapshot : {false, true}) {
    SCOPED_TRACE(wal_snapshot ? "snapshot in WAL mode" : "snapshot as backup wrote it");
    ::unlink(db().c_str());
    McpChild server({"mcp"}, env_, cwd());
    ServerAdd(server, "a1 before the snapshot");
    ServerAdd(server, "a2 before the snapshot");
    const std::string snapshot = tmp() + "/snapshot.db";
    ::unlink(snapshot.c_str());
    ExpectOk(Jot({"backup", "--output", snapshot}));
    if (wal_snapshot) ExpectOk(Jot({"list", "--db", snapshot}));
    ServerAdd(server, "a3 after the snapshot, undone by the restore");

    ASSERT_EQ(std::rename(snapshot.c_str(), db().c_str()), 0);
    ServerAdd(server, "b1 after the restore");
    ServerAdd(server, "b2 after the restore");

    // While the server still runs, and once it has ended.
    const std::vector<std::string> expected = {"a1 before the snapshot", "a2 before the snapshot",
                                               "b1 after the restore", "b2 after the restore"};
    EXPECT_EQ(StoredSummaries(), expected);
    const std::string listed = server.Call(ToolCall(++calls_, "list_entries", "{}"));
    for (const std::string& summary : expected) {
      EXPECT_NE(listed.find(summary), std::string::npos) << listed;
    }
    EXPECT_EQ(listed.find("a3 after"), std::string::npos) << listed;
    EXPECT_EQ(server.Finish(), 0);
    EXPECT_EQ(StoredSummaries(), expected);
  }
}

// A removed journal is not silently begun anew under the server: calls fail
// until a journal is at the path again, which the server then uses.
TEST_F(McpRestoreTest, ARemovedJournalFailsCallsUntilOneIsBack) {
  JOT_FILE_BACKEND_ONLY();
  McpChild server({"mcp"}, env_, cwd());
  ServerAdd(server, "kept in the snapshot");
  const std::string snapshot = tmp() + "/snapshot.db";
  ExpectOk(Jot({"backup", "--output", snapshot}));
  ASSERT_EQ(::unlink(db().c_str()), 0);
  for (const std::string tool : {"add_entry", "list_entries"}) {
    const std::string answer = server.Call(ToolCall(
        ++calls_, tool, tool == "add_entry" ? R"({"kind":"decision","summary":"lost"})" : "{}"));
    EXPECT_NE(answer.find(R"("isError":true)"), std::string::npos) << answer;
    EXPECT_NE(answer.find("journal " + db() + " was removed while open"), std::string::npos)
        << answer;
  }
  EXPECT_NE(::access(db().c_str(), F_OK), 0);

  ASSERT_EQ(std::rename(snapshot.c_str(), db().c_str()), 0);
  ServerAdd(server, "written after the restore");
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_EQ(StoredSummaries(),
            (std::vector<std::string>{"kept in the snapshot", "written after the restore"}));
}

}  // namespace
}  // namespace jot::testing
