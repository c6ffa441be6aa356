// The select lists and the row scanners agree: a row whose every column
// holds its own name reads back with each field holding the name of the
// column it belongs to, through every statement that reads rows.
#include "journal/sqlite/statements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "journal/records.h"
#include "journal/sqlite/store.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::base::Message;

// Each stored value is its column's own name, so a swap shows itself: were summary scanned into
// details, the details check would report "summary". EXPECT lets one run list every misplaced
// field instead of stopping at the first.
void ExpectNamedEntry(const Entry& entry) {
  EXPECT_EQ(entry.id, "id");
  EXPECT_EQ(entry.occurred_at, "occurred_at");
  EXPECT_EQ(entry.timezone, "timezone");
  EXPECT_EQ(entry.project, "project");
  EXPECT_EQ(entry.kind, "kind");
  EXPECT_EQ(entry.summary, "summary");
  EXPECT_EQ(entry.details, "details");
  EXPECT_EQ(entry.source_ref, "source_ref");
  EXPECT_EQ(entry.event_key, "event_key");
  EXPECT_EQ(entry.tags, std::vector<std::string>{"tags"});
}

// completed_at is optional, and an empty optional never equals a string, so a completion time lost
// in the scan fails here too.
void ExpectNamedTodo(const Todo& todo) {
  EXPECT_EQ(todo.id, "id");
  EXPECT_EQ(todo.title, "title");
  EXPECT_EQ(todo.details, "details");
  EXPECT_EQ(todo.project, "project");
  EXPECT_EQ(todo.tags, std::vector<std::string>{"tags"});
  EXPECT_EQ(todo.created_at, "created_at");
  EXPECT_EQ(todo.completed_at, "completed_at");
}

TEST(SqliteRowColumnsTest, EveryReadPutsEachColumnInItsField) {
  testing::TempDir dir;
  // Opening runs the schema script, so both tables exist before the raw INSERTs. The directory is
  // declared first and therefore outlives the store that keeps its file there.
  absl::StatusOr<std::unique_ptr<SqliteStore>> store = SqliteStore::Open(dir.Join("j.db"));
  ASSERT_TRUE(store.ok()) << Message(store.status());
  // Named columns, so that the row does not depend on the table's order.
  ASSERT_TRUE((*store)
                  ->db()
                  .Exec("INSERT INTO entries (tags, source_ref, event_key, details, summary, kind, "
                        "project, timezone, occurred_at, id) VALUES ('[\"tags\"]', 'source_ref', "
                        "'event_key', 'details', 'summary', 'kind', 'project', 'timezone', "
                        "'occurred_at', 'id');"
                        "INSERT INTO todos (completed_at, created_at, tags, project, details, "
                        "title, id) VALUES ('completed_at', 'created_at', '[\"tags\"]', "
                        "'project', 'details', 'title', 'id')")
                  .ok());

  Entry entry;
  // value_or(false) folds an error status into "not found", so either one stops the test before
  // the fields are compared.
  ASSERT_TRUE((*store)->FindEntry("id", &entry).value_or(false));
  ExpectNamedEntry(entry);
  // The scan writes into the entry it is given; without a fresh one, a field the second read
  // skipped would still hold the first read's value and pass.
  entry = Entry();
  ASSERT_TRUE((*store)->FindEntryByEventKey("project", "event_key", &entry).value_or(false));
  ExpectNamedEntry(entry);
  std::vector<Entry> page;
  ASSERT_TRUE((*store)->ReadEntries(EntryQueryPlan{}, &page).ok());
  ASSERT_EQ(page.size(), 1u);
  ExpectNamedEntry(page[0]);

  Todo todo;
  ASSERT_TRUE((*store)->FindTodo("id", &todo).value_or(false));
  ExpectNamedTodo(todo);
  std::vector<Todo> todos;
  TodoQueryPlan all;
  all.status = TodoStatus::kAll;
  ASSERT_TRUE((*store)->ReadTodos(all, &todos).ok());
  ASSERT_EQ(todos.size(), 1u);
  ExpectNamedTodo(todos[0]);
}

}  // namespace
}  // namespace jot::journal
