// The cores for a caller on another machine (CoreContext::projects_as_names):
// every project value they meet is stored project text, and nothing is
// inferred from a directory.
#include "commands/project_values.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/large_buffer.h"
#include "base/status.h"
#include "base/stream.h"
#include "commands/commands.h"
#include "journal/entry_query.h"
#include "journal/project_naming.h"
#include "journal/todo.h"
#include "journal/todo_query.h"
#include "support/test_support.h"

namespace jot::commands {
namespace {

// Runs cores against one real journal in a temporary directory. The members are destroyed in
// reverse order, so the store goes before the directory that holds its file.
class ProjectValuesTest : public ::testing::Test {
 protected:
  // The timezone variable is set before the store is opened, so the machine's own zone plays no
  // part. The checks are EXPECT ones because fatal assertions cannot be used in a constructor.
  ProjectValuesTest() : zone_("JOTLINE_TIMEZONE", "UTC") {
    auto store = OpenStore(dir_.Join("log.db"));
    EXPECT_TRUE(store.ok()) << base::Message(store.status());
    store_ = std::move(*store);
    // A repository journal, whose places would be asked of git.
    EXPECT_TRUE(journal::WriteProjectNaming(*store_, journal::ProjectNaming::kRepository).ok());
  }

  // The core's result, run for a caller on another machine: the JSON, the
  // whole text, or the error's message.
  std::string Run(Core core, const CommandArgs& args, const std::string& in = "") {
    // Each call gets its own input and context and shares only the store, so a later call sees
    // what an earlier one wrote.
    base::StringInput input(in);
    base::StringOutput progress;
    CoreContext context{*store_, no_directory_, input, progress};
    context.projects_as_names = true;
    absl::StatusOr<CommandResult> result = core(context, args);
    // An error comes back as plain text, so a search for "created" in it fails the test and shows
    // up as a missing match.
    if (!result.ok()) return std::string(base::Message(result.status()));
    // ExportCore answers in the text buffer, where the listing cores asked for JSON fill the json
    // member.
    if (result->text != nullptr) return std::string(result->text->view());
    return result->json;
  }

  static CommandArgs Named(const std::string& project) {
    CommandArgs args;
    args.journal.project = project;
    args.todo.project = project;
    args.todo.title = "todo";
    args.todo.status = "all";
    args.journal.format = "json";
    // Setting the value alone does not mark a flag as given; cores can ask for that separately.
    args.given.insert("project");
    return args;
  }

  testing::TempDir dir_;
  testing::ScopedEnv zone_;
  const std::string no_directory_;
  std::unique_ptr<journal::Store> store_;
};

TEST_F(ProjectValuesTest, EveryCoreTakesProjectsAsNames) {
  // Read as places, each would be resolved, cleaned or refused.
  const std::vector<std::string> values = {"../x", "relative/dir", dir_.path() + "/.",
                                           dir_.path() + "/", "github.com/acme/webapp"};
  // The values share one journal, so the counts below hold only if each text stays distinct. As
  // paths, the ones ending in "/." and "/" mean the same directory; as names they are two
  // projects.
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    EXPECT_NE(
        Run(AddCore, Named(value), R"({"kind":"decision","summary":"by flag"})").find("created"),
        std::string::npos);
    // Here the project comes from the JSON member and no flag is set. The value is pasted in
    // unescaped, so the list above may hold only text that needs no JSON escaping.
    EXPECT_NE(Run(AddCore, CommandArgs{},
                  R"({"kind":"decision","summary":"by member","project":")" + value + "\"}")
                  .find("created"),
              std::string::npos);
    EXPECT_NE(Run(TodoAddCore, Named(value)).find("created"), std::string::npos);

    journal::EntryFilter filter;
    filter.project = value;
    // Asks the journal directly, past the commands' own project handling, so a match proves what
    // text was stored.
    absl::StatusOr<std::vector<journal::Entry>> stored = journal::List(*store_, filter);
    ASSERT_TRUE(stored.ok());
    // One entry added by flag and one by member.
    EXPECT_EQ(stored->size(), 2u);
    journal::TodoFilter todo_filter;
    todo_filter.project = value;
    todo_filter.status = "all";
    absl::StatusOr<std::vector<journal::Todo>> todos = journal::ListTodos(*store_, todo_filter);
    ASSERT_TRUE(todos.ok());
    ASSERT_EQ(todos->size(), 1u);

    // The filters find them by the same text.
    for (const Core read : {ListCore, ExportCore}) {
      const std::string listed = Run(read, Named(value));
      EXPECT_NE(listed.find("by flag"), std::string::npos) << listed;
      EXPECT_NE(listed.find("by member"), std::string::npos) << listed;
    }
    EXPECT_NE(Run(TodoListCore, Named(value)).find((*todos)[0].id), std::string::npos);

    // An update moves a todo to a name as given too.
    CommandArgs moved = Named(value + "/moved");
    moved.positional = {(*todos)[0].id};
    moved.given.erase("title");
    EXPECT_NE(Run(TodoUpdateCore, moved).find("updated"), std::string::npos);
    // Read back from the store, since the "updated" answer does not show which project was
    // written.
    absl::StatusOr<journal::Todo> todo = journal::GetTodo(*store_, (*todos)[0].id);
    ASSERT_TRUE(todo.ok());
    EXPECT_EQ(todo->project, value + "/moved");
  }
  // Without a project nothing is inferred: the records have none.
  EXPECT_NE(
      Run(AddCore, CommandArgs{}, R"({"kind":"decision","summary":"unnamed"})").find("created"),
      std::string::npos);
  CommandArgs todo;
  todo.todo.title = "unnamed todo";
  EXPECT_NE(Run(TodoAddCore, todo).find("created"), std::string::npos);
  journal::EntryFilter none;
  none.no_project = true;
  absl::StatusOr<std::vector<journal::Entry>> unnamed = journal::List(*store_, none);
  ASSERT_TRUE(unnamed.ok());
  // The entries added in the loop all have a project, so only this one is left.
  ASSERT_EQ(unnamed->size(), 1u);
  EXPECT_EQ((*unnamed)[0].summary, "unnamed");
  journal::TodoFilter no_todo_project;
  no_todo_project.no_project = true;
  absl::StatusOr<std::vector<journal::Todo>> unnamed_todos =
      journal::ListTodos(*store_, no_todo_project);
  ASSERT_TRUE(unnamed_todos.ok());
  ASSERT_EQ(unnamed_todos->size(), 1u);
}

TEST_F(ProjectValuesTest, DotIsRefusedByEveryCore) {
  const std::string refused =
      "project . names a working directory's project, and this caller has none: give the "
      "project's name";
  // Only an add needs the JSON input; it is passed to all six cores so that one call fits them.
  for (const Core core : {AddCore, TodoAddCore, ListCore, ExportCore, TodoListCore, InfoCore}) {
    // Run returns the error's message, so equality checks both that the core failed and why.
    EXPECT_EQ(Run(core, Named("."), R"({"kind":"decision","summary":"dot"})"), refused);
  }
  // The same refusal when the dot comes from the JSON member instead of the flag.
  EXPECT_EQ(Run(AddCore, CommandArgs{}, R"({"kind":"decision","summary":"dot","project":"."})"),
            refused);
  journal::EntryFilter all;
  absl::StatusOr<std::vector<journal::Entry>> stored = journal::List(*store_, all);
  ASSERT_TRUE(stored.ok());
  // The refused adds must not have left an entry behind.
  EXPECT_TRUE(stored->empty());
}

TEST_F(ProjectValuesTest, InfoNamesTheCallsProjectAndNoDirectory) {
  const std::string named = Run(InfoCore, Named("github.com/acme/webapp"));
  // The repository naming comes from the fixture's constructor; the project is the call's own
  // text.
  EXPECT_NE(named.find("\"project\":\"github.com/acme/webapp\",\"projects\":\"repository\""),
            std::string::npos)
      << named;
  EXPECT_EQ(named.find("warning"), std::string::npos) << named;
  const std::string unnamed = Run(InfoCore, CommandArgs{});
  // The closing quote in the search matters: without it the "projects" member, which names the
  // journal's naming, would match too.
  EXPECT_EQ(unnamed.find("\"project\""), std::string::npos) << unnamed;
  EXPECT_EQ(unnamed.find("warning"), std::string::npos) << unnamed;
}

}  // namespace
}  // namespace jot::commands
