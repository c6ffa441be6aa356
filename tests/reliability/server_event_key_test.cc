// Lookups by event key on a server journal, at the store: the entries of
// one key in every project or in one, nothing for a key no entry has, and
// within a project a probe of the key index rather than a walk of the
// listing order.
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/status.h"
#include "journal/pg/statements.h"
#include "journal/pg/store.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

using journal::Entry;
using journal::EntryQueryPlan;
using journal::PgStore;

using ServerEventKeyTest = ServerJournalTest;

Entry Keyed(int n, std::string project, std::string event_key) {
  Entry e;
  e.id = absl::StrFormat("KEYED%021d", n);
  e.occurred_at = absl::StrFormat("2026-03-%02dT10:00:00.000000000Z", 1 + n);
  e.timezone = "+00:00";
  e.project = std::move(project);
  e.kind = "release";
  e.summary = "s";
  e.event_key = std::move(event_key);
  return e;
}

std::vector<std::string> ReadIds(PgStore& store, const EntryQueryPlan& plan) {
  std::vector<Entry> page;
  const absl::Status read = store.ReadEntries(plan, &page);
  EXPECT_TRUE(read.ok()) << base::Message(read);
  std::vector<std::string> ids;
  for (const Entry& entry : page) ids.push_back(entry.id);
  return ids;
}

TEST_F(ServerEventKeyTest, OneKeyInEveryProjectOrInOne) {
  absl::StatusOr<std::unique_ptr<PgStore>> store = PgStore::Open(uri());
  ASSERT_TRUE(store.ok()) << base::Message(store.status());
  const Entry entries[] = {Keyed(1, "/p/a", "release-1"), Keyed(2, "/p/b", "release-1"),
                           Keyed(3, "", "release-1"),     Keyed(4, "/p/a", "release-2"),
                           Keyed(5, "/p/a", ""),          Keyed(6, "/p/b", "Release-1")};
  for (const Entry& entry : entries) ASSERT_TRUE((*store)->InsertEntry(entry).ok());
  const struct {
    const char* key;
    const char* project;
    bool no_project;
    std::vector<std::string> want;
  } cases[] = {
      {"release-1", "", false, {entries[2].id, entries[1].id, entries[0].id}},
      {"release-1", "/p/a", false, {entries[0].id}},
      {"release-1", "", true, {entries[2].id}},
      {"release-2", "/p/b", false, {}},
      {"Release-1", "", false, {entries[5].id}},
      {"nope", "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + c.project);
    EntryQueryPlan plan;
    plan.event_key = c.key;
    plan.project = c.project;
    plan.no_project = c.no_project;
    EXPECT_EQ(ReadIds(**store, plan), c.want);
  }
}

TEST_F(ServerEventKeyTest, WithAProjectTheKeyIndexServes) {
  absl::StatusOr<std::unique_ptr<PgStore>> store = PgStore::Open(uri());
  ASSERT_TRUE(store.ok()) << base::Message(store.status());
  EntryQueryPlan plan;
  plan.project = "/p/a";
  plan.event_key = "release-1";
  const journal::PgQuery query = journal::PgEntryQuery(plan, /*search_index=*/true);
  absl::StatusOr<PgConnection> connection = cluster().Connect();
  ASSERT_TRUE(connection.ok()) << base::Message(connection.status());
  // An empty table is read whole whatever its indexes; without that way out
  // the plan shows whether the condition can use the key index at all.
  ASSERT_TRUE(
      connection->Execute("SET search_path = \"" + schema() + "\"; SET enable_seqscan = off").ok());
  absl::StatusOr<PgRows> explained = connection->Query("EXPLAIN " + query.sql, query.params);
  ASSERT_TRUE(explained.ok()) << base::Message(explained.status());
  std::string text;
  for (const PgRow& row : *explained) text += row[0].value_or("") + "\n";
  EXPECT_NE(text.find("using entries_event"), std::string::npos) << text;
}

}  // namespace
}  // namespace jot::testing
