#include "journal/todo_query.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "journal/sqlite/filter_statements.h"
#include "journal/sqlite/store.h"
#include "journal/store.h"
#include "journal/tags.h"
#include "journal/todo.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

// The SQL is compared as exact text, spaces included, so a change in clause order or wording shows
// up here. Starting from 1=1 lets each condition be added with a leading AND, even the first.
// Filter texts appear only as ? and are listed in the order of their placeholders: the last case
// gives "/p", "x" and then "s" twice, while its limit and offset leave no trace in the clause.
TEST(TodoWhereTest, FilterBecomesWhereTextAndArguments) {
  const struct {
    const char* name;
    TodoFilter filter;
    std::string where;
    std::vector<std::string> args;
  } cases[] = {
      {"default is open", {}, "1=1 AND completed_at IS NULL", {}},
      {"open", {.status = "open"}, "1=1 AND completed_at IS NULL", {}},
      {"done", {.status = "done"}, "1=1 AND completed_at IS NOT NULL", {}},
      {"all", {.status = "all"}, "1=1", {}},
      {"project", {.project = "/p", .status = "all"}, "1=1 AND project=?", {"/p"}},
      {"no project wins over project",
       {.project = "/p", .status = "all", .no_project = true},
       "1=1 AND project='' ",
       {}},
      {"untagged", {.status = "all", .untagged = true}, "1=1 AND json_array_length(tags)=0", {}},
      {"tag is trimmed and lower-cased",
       {.tag = " ÄRGER\t", .status = "all"},
       "1=1 AND EXISTS (SELECT 1 FROM json_each(todos.tags) WHERE value=?)",
       {"ärger"}},
      {"tag of spaces keeps the clause",
       {.tag = "  ", .status = "all"},
       "1=1 AND EXISTS (SELECT 1 FROM json_each(todos.tags) WHERE value=?)",
       {""}},
      {"search is bound twice, untrimmed",
       {.search = " Log ", .status = "all"},
       "1=1 AND (instr(lower(title),lower(?))>0 OR instr(lower(details),lower(?))>0)",
       {" Log ", " Log "}},
      {"every clause in order",
       {.project = "/p",
        .tag = "x",
        .search = "s",
        .status = "done",
        .limit = 5,
        .offset = 2,
        .untagged = true},
       "1=1 AND completed_at IS NOT NULL AND project=? AND json_array_length(tags)=0 AND EXISTS "
       "(SELECT 1 FROM json_each(todos.tags) WHERE value=?) AND (instr(lower(title),lower(?))>0 "
       "OR instr(lower(details),lower(?))>0)",
       {"/p", "x", "s", "s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto where = TodoWhere(c.filter);
    ASSERT_TRUE(where.ok()) << base::Message(where.status());
    EXPECT_EQ(where->where, c.where);
    EXPECT_EQ(where->args, c.args);
  }
}

// Status is compared without trimming or case folding, so "OPEN" and " open" are refused just as
// "closed" is.
TEST(TodoWhereTest, UnknownStatusFails) {
  for (const std::string status : {"OPEN", "closed", " open", "Done"}) {
    auto where = TodoWhere(TodoFilter{.status = status});
    ASSERT_FALSE(where.ok()) << status;
    EXPECT_EQ(base::Message(where.status()), "status must be open, done, or all") << status;
  }
}

class ListTodosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = SqliteStore::Open(tmp_.Join("log.db"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // null store_.
    ASSERT_TRUE(store.ok()) << base::Message(store.status());
    store_ = std::move(*store);
  }

  // Inserts a row as the store would have written it, with a chosen time.
  void Insert(const std::string& id, const std::string& title, const std::string& details,
              const std::string& project, const std::string& tags, const std::string& created_at,
              bool done = false) {
    // Nothing is validated on this path, unlike in AddTodo, which is how a test can store tags
    // such as "not json".
    auto insert = store_->db().Prepare(
        "INSERT INTO todos (id,title,details,project,tags,created_at,completed_at) "
        "VALUES (?,?,?,?,?,?,?)");
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(
        insert
            ->BindAll({id, title, details, project, tags, created_at,
                       done ? Param(std::string_view("2026-01-01T00:00:00Z")) : Param(nullptr)})
            .ok());
    absl::Status ran = insert->Run();
    ASSERT_TRUE(ran.ok()) << base::Message(ran);
  }

  // A failed listing marks the test as failed and gives an empty list. Tests that expect an error
  // call ListTodos themselves.
  std::vector<std::string> Ids(const TodoFilter& filter) {
    auto todos = ListTodos(*store_, filter);
    EXPECT_TRUE(todos.ok()) << base::Message(todos.status());
    std::vector<std::string> ids;
    if (todos.ok()) {
      for (const Todo& t : *todos) ids.push_back(t.id);
    }
    return ids;
  }

  // Members are destroyed in reverse order, so the store goes away before the directory that holds
  // its file.
  jot::testing::TempDir tmp_;
  std::unique_ptr<SqliteStore> store_;
};

TEST_F(ListTodosTest, EmptyStoreGivesEmptyList) {
  auto todos = ListTodos(*store_, TodoFilter{});
  ASSERT_TRUE(todos.ok());
  EXPECT_TRUE(todos->empty());
}

// The rows are near misses of each other: C's project lies below "/p", E's differs from it only in
// case, and D alone is done. Times rise from A to E, so newest first reads from E to A.
TEST_F(ListTodosTest, FiltersMatchAsTheDatabaseEvaluatesThem) {
  Insert("A", "Fix login page", "", "/p", "[\"ux\"]", "2026-01-01T00:00:01Z");
  Insert("B", "Write docs", "has a space", "", "[]", "2026-01-01T00:00:02Z");
  Insert("C", "ärger", "Nothing", "/p/sub", "[\"follow-up\",\"ux\"]", "2026-01-01T00:00:03Z");
  Insert("D", "Shipped", "", "/p", "[]", "2026-01-01T00:00:04Z", /*done=*/true);
  Insert("E", "Nospace", "", "/P", "[\"ä\"]", "2026-01-01T00:00:05Z");

  const struct {
    const char* name;
    TodoFilter filter;
    std::vector<std::string> ids;
  } cases[] = {
      {"open by default, newest first", {}, {"E", "C", "B", "A"}},
      {"done only", {.status = "done"}, {"D"}},
      {"all", {.status = "all"}, {"E", "D", "C", "B", "A"}},
      {"project is exact", {.project = "/p", .status = "all"}, {"D", "A"}},
      {"no project wins", {.project = "/p", .no_project = true}, {"B"}},
      {"untagged", {.status = "all", .untagged = true}, {"D", "B"}},
      {"untagged and tag match nothing", {.tag = "ux", .untagged = true}, {}},
      {"tag normalised", {.tag = " UX "}, {"C", "A"}},
      {"non-ASCII tag lower-cased", {.tag = "Ä"}, {"E"}},
      {"tag of spaces matches nothing", {.tag = "  "}, {}},
      {"search ASCII case-insensitive", {.search = "LOGIN"}, {"A"}},
      {"search in details", {.search = "nothing"}, {"C"}},
      {"search non-ASCII is exact", {.search = "ÄRGER"}, {}},
      {"search space", {.search = " "}, {"B", "A"}},
      {"search has no wildcards", {.search = "%"}, {}},
      {"limit and offset", {.status = "all", .limit = 2, .offset = 2}, {"C", "B"}},
      {"offset past the end", {.offset = 10}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ids(c.filter), c.ids);
  }
}

// One row more than the default page of 100 is stored, so a cut page can be told from a full one.
// The limit of 1000 shows that the default is not a cap.
TEST_F(ListTodosTest, LimitOfZeroOrLessMeansHundred) {
  for (int i = 0; i < 101; ++i) {
    Insert("ID" + std::to_string(1000 + i), "t", "", "", "[]", "2026-01-01T00:00:00Z");
  }
  for (int64_t limit : {0, -5, 100}) {
    EXPECT_EQ(Ids(TodoFilter{.limit = limit}).size(), 100u) << limit;
  }
  EXPECT_EQ(Ids(TodoFilter{.limit = 1000}).size(), 101u);
}

TEST_F(ListTodosTest, OrderIsByCreatedTextThenId) {
  // The trimmed fraction makes text order differ from time order within a
  // second: no fraction sorts first, and a prefix above its extension.
  Insert("A", "t", "", "", "[]", "2026-01-01T00:00:01.5Z");
  Insert("B", "t", "", "", "[]", "2026-01-01T00:00:01Z");
  Insert("C", "t", "", "", "[]", "2026-01-01T00:00:01.12Z");
  Insert("D", "t", "", "", "[]", "2026-01-01T00:00:01.123Z");
  Insert("E", "t", "", "", "[]", "2026-01-01T00:00:01.5Z");
  // After the shared "00:00:01" the next character decides. B has 'Z', which sorts above '.', and
  // so comes first although it is the oldest. ".5Z" follows, where A and E tie and the higher ID
  // wins. Then ".12Z" precedes ".123Z" because 'Z' is above '3'.
  EXPECT_EQ(Ids(TodoFilter{}), (std::vector<std::string>{"B", "E", "A", "C", "D"}));
}

// One unreadable row fails the whole page instead of being left out. The first two cases fail
// while the plan is made, before BAD could be read. The third takes its expected text from
// ParseTagListText, so it checks that the error passes through unchanged, not how it is worded.
TEST_F(ListTodosTest, FailuresReturnNoList) {
  Insert("A", "t", "", "", "[]", "2026-01-01T00:00:01Z");
  Insert("BAD", "t", "", "", "not json", "2026-01-01T00:00:02Z");
  const struct {
    const char* name;
    TodoFilter filter;
    std::string message;
  } cases[] = {
      {"status before offset",
       {.status = "closed", .offset = -1},
       "status must be open, done, or all"},
      {"negative offset", {.offset = -1}, "offset must be nonnegative"},
      {"unreadable tags", {}, std::string(base::Message(ParseTagListText("not json").status()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto todos = ListTodos(*store_, c.filter);
    ASSERT_FALSE(todos.ok());
    EXPECT_EQ(base::Message(todos.status()), c.message);
  }
  // The failed read let its statement go: the connection is free again.
  ASSERT_TRUE(store_->db().Exec("DELETE FROM todos WHERE id='BAD'").ok());
  EXPECT_EQ(Ids(TodoFilter{}), std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace jot::journal
