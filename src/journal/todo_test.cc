#include "journal/todo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "journal/project_naming.h"
#include "journal/sqlite/connection.h"
#include "journal/sqlite/statements.h"
#include "journal/sqlite/store.h"
#include "journal/store.h"
#include "support/test_support.h"

namespace jot::journal {
namespace {

using ::jot::testing::TempDir;

// Runs the test from `dir`, since relative projects are read from the
// current directory.
class ScopedChdir {
 public:
  // Remembers the old directory before leaving it, with "/" as the fallback when it cannot be
  // read. EXPECT is used because GoogleTest's ASSERT macros return from the function and so do not
  // compile in a constructor.
  explicit ScopedChdir(const std::string& dir) {
    char buffer[4096];
    old_ = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  // Also runs when an ASSERT leaves the test early, so the next test does not start in this one's
  // directory. As a local of the test body the object ends before the fixture's tmp_ does. The
  // working directory belongs to the whole process, not to one thread.
  ~ScopedChdir() { (void)::chdir(old_.c_str()); }

 private:
  std::string old_;
};

class TodoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = SqliteStore::Open(tmp_.Join("db/log.db"));
    ASSERT_TRUE(store.ok()) << base::Message(store.status());
    store_ = std::move(*store);
    // This has to exist on disk, because a project given as a path is refused unless it is a
    // directory.
    project_ = tmp_.Join("project");
    jot::testing::MakeDirs(project_);
  }

  Todo MustAdd(const std::string& title, const std::string& project = "",
               const std::vector<std::string>& tags = {}) {
    auto todo = AddTodo(*store_, title, "", project, tags);
    EXPECT_TRUE(todo.ok()) << base::Message(todo.status());
    return todo.ok() ? *todo : Todo{};
  }

  Todo MustGet(const std::string& id) {
    auto todo = GetTodo(*store_, id);
    EXPECT_TRUE(todo.ok()) << base::Message(todo.status());
    return todo.ok() ? *todo : Todo{};
  }

  // One column of a stored row, as the database holds it; "NULL" for NULL.
  std::string Column(const std::string& id, const std::string& column) {
    // The column name is joined into the text because an SQL placeholder can stand only for a
    // value. The ID is a value and is bound.
    auto query = store_->db().Prepare("SELECT " + column + " FROM todos WHERE id=?");
    EXPECT_TRUE(query.ok());
    EXPECT_TRUE(query->BindAll({id}).ok());
    EXPECT_TRUE(query->StepOne().ok()) << id;
    return query->ColumnIsNull(0) ? "NULL" : query->ColumnText(0);
  }

  int64_t Count() {
    auto query = store_->db().Prepare("SELECT count(*) FROM todos");
    // The && keeps StepOne from being called on a statement that failed to prepare.
    EXPECT_TRUE(query.ok() && query->StepOne().ok());
    return query->ColumnInt64(0);
  }

  void Exec(const std::string& sql) {
    absl::Status s = store_->db().Exec(sql);
    ASSERT_TRUE(s.ok()) << base::Message(s);
  }

  TempDir tmp_;
  std::unique_ptr<SqliteStore> store_;
  std::string project_;
};

// The title is trimmed but the details keep their blanks and line breaks. "UX " and "ux" fall
// together into one tag, and the list comes out sorted, so three given tags are stored as later
// and ux.
TEST_F(TodoTest, AddStoresAnOpenTodo) {
  auto added = AddTodo(*store_, "  Buy milk \n", "\n  two lines  \n", "", {"UX ", "ux", "Later"});
  ASSERT_TRUE(added.ok()) << base::Message(added.status());
  EXPECT_EQ(added->id.size(), 26u);
  EXPECT_EQ(added->title, "Buy milk");
  EXPECT_EQ(added->details, "\n  two lines  \n");
  EXPECT_EQ(added->project, "");
  EXPECT_EQ(added->tags, (std::vector<std::string>{"later", "ux"}));
  EXPECT_TRUE(added->created_at.ends_with("Z")) << added->created_at;
  EXPECT_FALSE(added->completed_at.has_value());

  const Todo read = MustGet(added->id);
  EXPECT_EQ(read.title, added->title);
  EXPECT_EQ(read.details, added->details);
  EXPECT_EQ(read.tags, added->tags);
  EXPECT_EQ(read.created_at, added->created_at);
  EXPECT_FALSE(read.completed_at.has_value());
  EXPECT_EQ(Column(added->id, "tags"), "[\"later\",\"ux\"]");
  EXPECT_EQ(Column(added->id, "completed_at"), "NULL");
}

// No tags means an empty JSON array in the column, not NULL or empty text. The untagged filter
// depends on this, since it compares json_array_length(tags) with 0.
TEST_F(TodoTest, AddWithoutTagsStoresEmptyArray) {
  const Todo todo = MustAdd("t");
  EXPECT_TRUE(todo.tags.empty());
  EXPECT_EQ(Column(todo.id, "tags"), "[]");
  EXPECT_TRUE(MustGet(todo.id).tags.empty());
}

// The second title ends in U+3000, the ideographic space, so trimming has to cover more than ASCII
// blanks.
TEST_F(TodoTest, AddRejectsBadInputAndStoresNothing) {
  const struct {
    std::string title;
    std::vector<std::string> tags;
    std::string project;
    std::string message;
  } cases[] = {
      {"", {}, "", "title is required"},
      {" \t\n\u3000", {}, "", "title is required"},
      // The title is checked first, then the tags, then the project.
      {" ", {"a,b"}, "/nonexistent", "title is required"},
      {"t", {"a,b"}, "/nonexistent", "tags cannot contain commas or newlines"},
      {"t", {"a\nb"}, "", "tags cannot contain commas or newlines"},
      {"t", {}, "f.txt", "project must be a directory"},
  };
  // The file is named in the table as plain "f.txt", which is found only because the next line
  // makes the temporary directory current.
  jot::testing::WriteFile(tmp_.Join("f.txt"), "x");
  ScopedChdir chdir(tmp_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + " / " + c.project);
    auto todo = AddTodo(*store_, c.title, "", c.project, c.tags);
    ASSERT_FALSE(todo.ok());
    EXPECT_EQ(base::Message(todo.status()), c.message);
  }
  // Counted once after the loop: a row left behind by any of the cases would show up here.
  EXPECT_EQ(Count(), 0);
}

// One directory is reached by a relative name, with a trailing slash, through "..", and through a
// symlink. All must be stored as the same text, because listing by project compares the text
// exactly. The empty project stays empty and does not turn into the current directory.
TEST_F(TodoTest, AddResolvesExplicitProjects) {
  ASSERT_EQ(::symlink(project_.c_str(), tmp_.Join("link").c_str()), 0);
  ScopedChdir chdir(tmp_.path());
  const struct {
    std::string given, stored;
  } cases[] = {
      {"", ""},  // no project, and nothing resolved
      {"project", project_},
      {"./project/", project_},
      {project_ + "/../project", project_},
      {"link", project_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const Todo todo = MustAdd("t", c.given);
    EXPECT_EQ(todo.project, c.stored);
    EXPECT_EQ(Column(todo.id, "project"), c.stored);
  }
}

TEST_F(TodoTest, GetIsExactAndCaseSensitive) {
  const Todo todo = MustAdd("t");
  std::string lower = todo.id;
  // The cast is needed because std::tolower is undefined for a negative char value.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Each variant is off by case or by one space, or is empty. The error repeats the ID as it was
  // given, spaces included.
  for (const std::string& id : {lower, " " + todo.id, todo.id + " ", std::string("")}) {
    auto got = GetTodo(*store_, id);
    ASSERT_FALSE(got.ok()) << id;
    EXPECT_EQ(base::Message(got.status()), "todo not found: " + id);
  }
}

TEST_F(TodoTest, UpdateChangesOnlyPresentFields) {
  const Todo original = MustAdd("Title", project_, {"a", "b"});
  // MustAdd stores empty details, so they are set here; otherwise the first case could not show
  // that a change of title keeps them.
  ASSERT_TRUE(UpdateTodo(*store_, original.id, TodoPatch{.details = "d"}).ok());
  const struct {
    const char* name;
    TodoPatch patch;
    std::string title, details, project;
    std::vector<std::string> tags;
  } cases[] = {
      {"title trimmed", {.title = "  New  "}, "New", "d", project_, {"a", "b"}},
      {"details kept as given", {.details = " x \n"}, "New", " x \n", project_, {"a", "b"}},
      {"details cleared", {.details = ""}, "New", "", project_, {"a", "b"}},
      {"tags replaced and normalised",
       {.tags = std::vector<std::string>{"Z", " y "}},
       "New",
       "",
       project_,
       {"y", "z"}},
      {"tags cleared", {.tags = std::vector<std::string>{}}, "New", "", project_, {}},
      {"project cleared", {.project = ""}, "New", "", "", {}},
      {"project set", {.project = project_ + "/."}, "New", "", project_, {}},
      {"same values again", {.title = "New", .project = project_}, "New", "", project_, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updated = UpdateTodo(*store_, original.id, c.patch);
    ASSERT_TRUE(updated.ok()) << base::Message(updated.status());
    EXPECT_EQ(updated->id, original.id);
    EXPECT_EQ(updated->title, c.title);
    EXPECT_EQ(updated->details, c.details);
    EXPECT_EQ(updated->project, c.project);
    EXPECT_EQ(updated->tags, c.tags);
    EXPECT_EQ(updated->created_at, original.created_at);
    EXPECT_FALSE(updated->completed_at.has_value());
  }
  // Clearing the tags by an update leaves the same "[]" that an add without tags stores.
  EXPECT_EQ(Column(original.id, "tags"), "[]");
}

TEST_F(TodoTest, UpdateWithOnlyTagsLeavesTheProjectAlone) {
  // A project directory that no longer exists must not block a tag change:
  // only a project in the patch is resolved.
  const std::string gone = tmp_.Join("gone");
  jot::testing::MakeDirs(gone);
  const Todo todo = MustAdd("t", gone, {"old"});
  // ASSERT, because with the directory still there the tag change below would prove nothing.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  auto updated = UpdateTodo(*store_, todo.id, TodoPatch{.tags = std::vector<std::string>{"new"}});
  ASSERT_TRUE(updated.ok()) << base::Message(updated.status());
  EXPECT_EQ(updated->project, gone);
  EXPECT_EQ(updated->tags, std::vector<std::string>{"new"});

  auto moved = UpdateTodo(*store_, todo.id, TodoPatch{.project = project_});
  ASSERT_TRUE(moved.ok()) << base::Message(moved.status());
  EXPECT_EQ(moved->project, project_);
  EXPECT_EQ(moved->tags, std::vector<std::string>{"new"});
}

TEST_F(TodoTest, UpdateValidatesEverythingBeforeWriting) {
  const Todo todo = MustAdd("Keep", project_, {"keep"});
  const struct {
    const char* name;
    std::string id;
    TodoPatch patch;
    std::string message;
  } cases[] = {
      {"nothing present", todo.id, {}, "no todo fields supplied"},
      {"empty title", todo.id, {.title = "  ", .details = "x"}, "title is required"},
      {"bad tag with good title",
       todo.id,
       {.title = "New", .tags = std::vector<std::string>{"a,b"}},
       "tags cannot contain commas or newlines"},
      {"tags checked before project",
       todo.id,
       {.project = "/nonexistent", .tags = std::vector<std::string>{"a,b"}},
       "tags cannot contain commas or newlines"},
      {"file as project",
       todo.id,
       {.title = "New", .project = tmp_.Join("f.txt")},
       "project must be a directory"},
      {"unknown id", "NOPE", {.title = "x"}, "todo not found: NOPE"},
      {"unknown id, empty title", "NOPE", {.title = ""}, "title is required"},
      {"unknown id, no fields", "NOPE", {}, "no todo fields supplied"},
  };
  // The case that uses this file names it by its full path, so no change of directory is needed
  // here.
  jot::testing::WriteFile(tmp_.Join("f.txt"), "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updated = UpdateTodo(*store_, c.id, c.patch);
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(base::Message(updated.status()), c.message);
  }
  const Todo after = MustGet(todo.id);
  EXPECT_EQ(after.title, "Keep");
  EXPECT_EQ(after.details, "");
  EXPECT_EQ(after.project, project_);
  EXPECT_EQ(after.tags, std::vector<std::string>{"keep"});
}

TEST_F(TodoTest, CompleteAndReopen) {
  const Todo todo = MustAdd("t");
  auto reopened_open = CompleteTodo(*store_, todo.id, TodoState::kOpen);
  ASSERT_TRUE(reopened_open.ok());
  EXPECT_FALSE(reopened_open->completed_at.has_value());

  auto done = CompleteTodo(*store_, todo.id, TodoState::kDone);
  ASSERT_TRUE(done.ok()) << base::Message(done.status());
  ASSERT_TRUE(done->completed_at.has_value());
  EXPECT_TRUE(done->completed_at->ends_with("Z"));

  // Make sure a second completion would have a different time.
  Exec("UPDATE todos SET completed_at='2020-01-01T00:00:00Z'");
  // The row now holds a time in 2020. Had this call stored the current time, the old one would be
  // gone.
  auto again = CompleteTodo(*store_, todo.id, TodoState::kDone);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->completed_at, "2020-01-01T00:00:00Z");

  // A change of title must leave the completion time alone, as it is not part of a patch.
  auto updated = UpdateTodo(*store_, todo.id, TodoPatch{.title = "renamed"});
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(updated->completed_at, "2020-01-01T00:00:00Z");

  auto reopened = CompleteTodo(*store_, todo.id, TodoState::kOpen);
  ASSERT_TRUE(reopened.ok());
  EXPECT_FALSE(reopened->completed_at.has_value());
  EXPECT_EQ(Column(todo.id, "completed_at"), "NULL");
  EXPECT_EQ(reopened->created_at, todo.created_at);

  // Both directions have to report an unknown ID, including the reopening, which writes no time.
  for (TodoState state : {TodoState::kDone, TodoState::kOpen}) {
    auto missing = CompleteTodo(*store_, "NOPE", state);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(base::Message(missing.status()), "todo not found: NOPE");
  }
}

TEST_F(TodoTest, UnreadableRowsFailTheRead) {
  // The two rows hold valid JSON of the wrong shape: an object instead of an array, and an array
  // whose element is a number. Direct SQL is needed because AddTodo builds the column from a list
  // of strings.
  Exec("INSERT INTO todos (id,title,created_at,tags) VALUES ('BADTAGS','t','x','{\"a\":1}')");
  Exec("INSERT INTO todos (id,title,created_at,tags) VALUES ('NOTLIST','t','x','[1]')");
  // The schema forbids NULL titles; a table made without it shows the read check.
  Exec("CREATE TABLE loose AS SELECT * FROM todos WHERE 0");
  Exec(
      "INSERT INTO loose (id,title,details,project,tags,created_at) "
      "VALUES ('NULLTITLE',NULL,'','','[]','x')");
  auto bad_tags = GetTodo(*store_, "BADTAGS");
  ASSERT_FALSE(bad_tags.ok());
  EXPECT_EQ(base::Message(bad_tags.status()), "json: cannot decode object into array of strings");
  auto not_list = GetTodo(*store_, "NOTLIST");
  ASSERT_FALSE(not_list.ok());
  EXPECT_EQ(base::Message(not_list.status()),
            "json: cannot decode number into array element of type string");

  // GetTodo reads the store's own table, so the row in `loose` is selected by hand with the
  // store's column list and handed straight to ScanTodo.
  auto query = store_->db().Prepare(std::string("SELECT ") + SqliteTodoColumns() + " FROM loose");
  ASSERT_TRUE(query.ok());
  ASSERT_TRUE(query->StepOne().ok());
  auto null_title = ScanTodo(*query);
  ASSERT_FALSE(null_title.ok());
  EXPECT_EQ(base::Message(null_title.status()), "cannot read todo: column title is null");
}

TEST_F(TodoTest, TheProjectIsNamedAsTheJournalSaysAndOnlyThenRead) {
  // Written as raw text, because WriteProjectNaming takes an enum value and could not store an
  // unknown word. The setting is looked at only when there is a project to resolve, so the add and
  // the rename below succeed in spite of it.
  ASSERT_TRUE(store_->WriteSetting(kProjectNamingSetting, "later").ok());
  const Todo plain = MustAdd("no project");
  EXPECT_TRUE(UpdateTodo(*store_, plain.id, TodoPatch{.title = "renamed"}).ok());
  const std::string unknown =
      "journal setting projects holds \"later\", which this jotline does not know (it knows path "
      "and repository)";
  // Once a project is given, the add and the update both stop at the unknown setting with the same
  // message.
  EXPECT_EQ(base::Message(AddTodo(*store_, "named", "", "x.example/a/b", {}).status()), unknown);
  EXPECT_EQ(
      base::Message(UpdateTodo(*store_, plain.id, TodoPatch{.project = "x.example/a/b"}).status()),
      unknown);

  // From here on projects are named by repository: "X.example/a/b.git" is stored with a small x
  // and without its ending. The last line shows that a directory given by its path can still be
  // stored as that path.
  ASSERT_TRUE(WriteProjectNaming(*store_, ProjectNaming::kRepository).ok());
  EXPECT_EQ(MustAdd("named", "X.example/a/b.git").project, "x.example/a/b");
  absl::StatusOr<Todo> moved = UpdateTodo(*store_, plain.id, TodoPatch{.project = "x.example/c/d"});
  ASSERT_TRUE(moved.ok()) << base::Message(moved.status());
  EXPECT_EQ(moved->project, "x.example/c/d");
  EXPECT_EQ(MustAdd("by path", project_).project, project_);
}

}  // namespace
}  // namespace jot::journal
