// Recaps on a server journal under writers of one recap at once: the
// recaps table has no unique key on its date, zone and language, so only
// the save's transaction (serializable, run again when the server aborts
// it for a concurrent one) keeps them to one row. A backup carries the row,
// and so does an import from the server journal.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

using ServerRecapTest = ServerJournalTest;

TEST_F(ServerRecapTest, WritersOfOneRecapAtOnceLeaveOneRow) {
  SetEnv("JOTLINE_TIMEZONE", "UTC");
  const std::string entry =
      MustCreate({"add", "--no-project"},
                 R"({"kind":"release","summary":"Shipped","occurred_at":"2026-10-25T12:00:00Z"})");
  constexpr int kWriters = 8;
  constexpr int kSavesEach = 5;
  std::mutex mu;
  std::vector<StatusReply> replies;
  const auto save = [&](int w, int i) {
    // Two texts per writer: some saves replace, some find their own text.
    const std::string input =
        R"({"date":"2026-10-25","language":"en","model":"m","markdown":)" +
        JsonText("writer " + std::to_string(w) + " text " + std::to_string(i % 2)) +
        R"(,"sources":[")" + entry + R"("]})";
    const CommandResult r = Jot({"recap", "save", "--json", "-"}, input);
    ExpectOk(r);
    std::lock_guard<std::mutex> lock(mu);
    replies.push_back(ParseStatus(r.out));
  };
  RunWriters(kWriters, kSavesEach, save, {});

  ASSERT_EQ(replies.size(), size_t{kWriters * kSavesEach});
  std::set<std::string> ids;
  int created = 0;
  for (const StatusReply& reply : replies) {
    ids.insert(reply.id);
    created += reply.status == "created";
    EXPECT_TRUE(reply.status == "created" || reply.status == "updated" ||
                reply.status == "existing")
        << reply.status;
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(created, 1);

  const std::string backup = tmp() + "/recaps.db";
  ExpectOk(Jot({"backup", "--output", backup}));
  const TableRows rows = ReadTable(backup, "recaps");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.columns,
            (std::vector<std::string>{"id", "date", "timezone", "language", "model", "markdown",
                                      "sources", "created_at", "updated_at"}));
  // The backup is a journal of its own that shows the same recap.
  const CommandResult here = Jot({"recap", "show", "--date", "2026-10-25"});
  ExpectOk(here);
  EXPECT_EQ(Jot({"recap", "show", "--date", "2026-10-25", "--db", backup}).out, here.out);

  // An import from the server journal reads its recaps too.
  const std::string copy = tmp() + "/copy.db";
  const CommandResult imported = Jot({"import", "--from", uri(), "--db", copy});
  ExpectOk(imported);
  EXPECT_NE(imported.out.find(R"("recaps":{"copied":1,"present":0,"refused":0})"),
            std::string::npos)
      << imported;
  EXPECT_EQ(Jot({"recap", "show", "--date", "2026-10-25", "--db", copy}).out, here.out);
}

}  // namespace
}  // namespace jot::testing
