// The server backend's select lists and row scanners agree: a row whose
// every column holds its own name reads back, through every statement that
// reads rows and through a backup, with each field holding the name of the
// column it belongs to.
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "journal/pg/store.h"
#include "journal/sqlite/store.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

using journal::Entry;
using journal::Todo;

// Compares every field with the name of its own column, so two text columns swapped in a select
// list or scanner show up as a wrong name. The checks are EXPECTs, so one run reports every
// misplaced field, not only the first.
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
  // The row stores the JSON array ["tags"], which must come back parsed as a vector of one
  // element.
  EXPECT_EQ(entry.tags, std::vector<std::string>{"tags"});
}

void ExpectNamedTodo(const Todo& todo) {
  EXPECT_EQ(todo.id, "id");
  EXPECT_EQ(todo.title, "title");
  EXPECT_EQ(todo.details, "details");
  EXPECT_EQ(todo.project, "project");
  EXPECT_EQ(todo.tags, std::vector<std::string>{"tags"});
  EXPECT_EQ(todo.created_at, "created_at");
  EXPECT_EQ(todo.completed_at, "completed_at");
}

using ServerColumnsTest = ServerJournalTest;

TEST_F(ServerColumnsTest, EveryReadPutsEachColumnInItsField) {
  // Opening comes before the raw insert because it makes the journal's tables. Plain SQL then
  // fills them, so a mix-up shared by the store's own writer and reader cannot cancel out.
  absl::StatusOr<std::unique_ptr<journal::PgStore>> store = journal::PgStore::Open(uri());
  ASSERT_TRUE(store.ok()) << base::Message(store.status());
  // Named columns, so that the row does not depend on the table's order.
  const absl::Status inserted = cluster().Execute(
      "SET search_path = \"" + schema() +
      "\"; "
      "INSERT INTO entries (tags, source_ref, event_key, details, summary, kind, project, "
      "timezone, occurred_at, id) VALUES ('[\"tags\"]', 'source_ref', 'event_key', 'details', "
      "'summary', 'kind', 'project', 'timezone', 'occurred_at', 'id'); "
      "INSERT INTO todos (completed_at, created_at, tags, project, details, title, id) VALUES "
      "('completed_at', 'created_at', '[\"tags\"]', 'project', 'details', 'title', 'id'); "
      "INSERT INTO recaps (updated_at, created_at, sources, markdown, model, language, timezone, "
      "date, id) VALUES ('updated_at', 'created_at', 'sources', 'markdown', 'model', 'language', "
      "'timezone', 'date', 'id')");
  ASSERT_TRUE(inserted.ok()) << base::Message(inserted);

  Entry entry;
  // value_or(false) turns both an error and a row not found into a failure.
  ASSERT_TRUE((*store)->FindEntry("id", &entry).value_or(false));
  ExpectNamedEntry(entry);
  // Cleared before each reuse, or a column the next scanner skips would pass on the value left by
  // the previous read.
  entry = Entry();
  ASSERT_TRUE((*store)->FindEntryByEventKey("project", "event_key", &entry).value_or(false));
  ExpectNamedEntry(entry);
  std::vector<Entry> page;
  ASSERT_TRUE((*store)->ReadEntries(journal::EntryQueryPlan{}, &page).ok());
  // Fatal, because page[0] below is undefined on an empty page.
  ASSERT_EQ(page.size(), 1u);
  ExpectNamedEntry(page[0]);

  Todo todo;
  ASSERT_TRUE((*store)->FindTodo("id", &todo).value_or(false));
  ExpectNamedTodo(todo);
  std::vector<Todo> todos;
  journal::TodoQueryPlan all;
  all.status = journal::TodoStatus::kAll;
  ASSERT_TRUE((*store)->ReadTodos(all, &todos).ok());
  ASSERT_EQ(todos.size(), 1u);
  ExpectNamedTodo(todos[0]);

  // The backup reads every table a page at a time and writes the rows into
  // a local file, column for column.
  const std::string backup = tmp() + "/backup.db";
  const absl::Status backed_up = (*store)->Backup(backup);
  ASSERT_TRUE(backed_up.ok()) << base::Message(backed_up);
  absl::StatusOr<std::unique_ptr<journal::SqliteStore>> local =
      journal::SqliteStore::OpenReadOnly(backup);
  ASSERT_TRUE(local.ok()) << base::Message(local.status());
  entry = Entry();
  ASSERT_TRUE((*local)->FindEntry("id", &entry).value_or(false));
  ExpectNamedEntry(entry);
  todo = Todo();
  ASSERT_TRUE((*local)->FindTodo("id", &todo).value_or(false));
  ExpectNamedTodo(todo);
  // Recaps are read with plain SQL, naming the columns so that the result does not depend on the
  // order in the backup's table.
  absl::StatusOr<journal::Statement> recap = (*local)->db().Prepare(
      "SELECT id, date, timezone, language, model, markdown, sources, created_at, updated_at "
      "FROM recaps");
  // The ok() test comes first: && stops before recap is dereferenced when preparing failed.
  ASSERT_TRUE(recap.ok() && recap->StepOne().ok());
  // Must keep the order of the select list above, since the loop pairs them by position: column 5
  // is markdown and must hold "markdown".
  const std::vector<std::string> names = {"id",       "date",    "timezone",   "language",  "model",
                                          "markdown", "sources", "created_at", "updated_at"};
  for (int column = 0; column < static_cast<int>(names.size()); ++column) {
    EXPECT_EQ(recap->ColumnText(column), names[column]);
  }
}

}  // namespace
}  // namespace jot::testing
