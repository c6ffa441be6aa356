// The transaction guard: what it sends and when, over a recording
// connection, and what a real SQLite file holds after each way out.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "base/status.h"
#include "journal/sqlite/connection.h"
#include "journal/store.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::base::Message;

// A connection that records every statement and fails the one named.
struct Recorder {
  std::vector<std::string> sent;
  std::string failing;
  bool rollback_fails = false;

  TransactionGuard::Run Run() {
    return [this](std::string_view sql) -> absl::Status {
      sent.emplace_back(sql);
      if (sql == failing || (rollback_fails && sql == "ROLLBACK")) {
        return absl::InternalError(std::string(sql) + " failed");
      }
      return absl::OkStatus();
    };
  }
};

TEST(TransactionGuardTest, SendsWhatEachWayOutNeeds) {
  const struct {
    const char* name;
    std::string failing;
    bool commit;
    std::vector<std::string> sent;
    std::string error;  // of Begin or Commit; empty when both succeed
  } cases[] = {
      {"committed", "", true, {"BEGIN IMMEDIATE", "COMMIT"}, ""},
      {"left early", "", false, {"BEGIN IMMEDIATE", "ROLLBACK"}, ""},
      {"commit fails", "COMMIT", true, {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"}, "COMMIT failed"},
      {"begin fails", "BEGIN IMMEDIATE", true, {"BEGIN IMMEDIATE"}, "BEGIN IMMEDIATE failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.failing = c.failing;
    std::string error;
    {
      absl::StatusOr<TransactionGuard> guard =
          TransactionGuard::Begin(recorder.Run(), "BEGIN IMMEDIATE");
      if (!guard.ok()) {
        error = Message(guard.status());
      } else if (c.commit) {
        const absl::Status committed = guard->Commit();
        if (!committed.ok()) error = Message(committed);
      }
    }
    EXPECT_EQ(recorder.sent, c.sent);
    EXPECT_EQ(error, c.error);
  }
}

TEST(TransactionGuardTest, CommitFailureWinsOverRollbackFailureAndMovesKeepOneRollback) {
  Recorder recorder;
  recorder.failing = "COMMIT";
  recorder.rollback_fails = true;
  absl::Status committed;
  {
    absl::StatusOr<TransactionGuard> begun = TransactionGuard::Begin(recorder.Run(), "BEGIN");
    ASSERT_TRUE(begun.ok());
    TransactionGuard guard = *std::move(begun);
    committed = guard.Commit();
  }
  EXPECT_EQ(Message(committed), "COMMIT failed");
  EXPECT_EQ(recorder.sent, (std::vector<std::string>{"BEGIN", "COMMIT", "ROLLBACK"}));
}

class SqliteTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    absl::StatusOr<Database> db = Database::Open(dir_.path() + "/t.db");
    ASSERT_TRUE(db.ok()) << Message(db.status());
    db_.emplace(*std::move(db));
    // A deferred foreign key is checked at COMMIT, which then fails and
    // leaves the transaction open.
    ASSERT_TRUE(db_->Exec("PRAGMA foreign_keys=ON; "
                          "CREATE TABLE parent (id INTEGER PRIMARY KEY); "
                          "CREATE TABLE child (id INTEGER PRIMARY KEY, parent INTEGER "
                          "REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)")
                    .ok());
  }

  int64_t Rows(const char* table) {
    absl::StatusOr<Statement> count = db_->Prepare(std::string("SELECT count(*) FROM ") + table);
    EXPECT_TRUE(count.ok() && count->StepOne().ok());
    return count.ok() ? count->ColumnInt64(0) : -1;
  }

  // Inserts into `table` in a transaction, committed only with `commit`.
  absl::Status Insert(const char* sql, bool commit) {
    JOT_ASSIGN_OR_RETURN(TransactionGuard guard, BeginTransaction(*db_, "BEGIN IMMEDIATE"));
    JOT_RETURN_IF_ERROR(db_->Exec(sql));
    if (!commit) return absl::OkStatus();
    return guard.Commit();
  }

  testing::TempDir dir_;
  std::optional<Database> db_;
};

TEST_F(SqliteTransactionTest, CommitKeepsTheRowsAndAnEarlyReturnDropsThem) {
  ASSERT_TRUE(Insert("INSERT INTO parent VALUES (1)", /*commit=*/true).ok());
  ASSERT_TRUE(Insert("INSERT INTO parent VALUES (2)", /*commit=*/false).ok());
  EXPECT_EQ(Rows("parent"), 1);
}

TEST_F(SqliteTransactionTest, FailedCommitIsRolledBack) {
  const absl::Status status = Insert("INSERT INTO child VALUES (1, 99)", /*commit=*/true);
  EXPECT_EQ(Message(status), "FOREIGN KEY constraint failed");
  EXPECT_EQ(Rows("child"), 0);
  // No transaction is left open: the next one begins and commits.
  EXPECT_TRUE(Insert("INSERT INTO parent VALUES (3)", /*commit=*/true).ok());
  EXPECT_EQ(Rows("parent"), 1);
}

}  // namespace
}  // namespace jot::journal
