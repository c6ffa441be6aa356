// The tool set for callers on other machines: what each kind of token
// reaches, projects as names, the backup directory, and that no call looks
// at the server's directories or runs git.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "base/status.h"
#include "commands/held_store.h"
#include "journal/project_naming.h"
#include "mcp/journal_tools.h"
#include "support/test_support.h"

namespace jot::mcp {
namespace {

// A git that only notes that it ran: a remote call never needs one.
constexpr char kRecordingGit[] = "#!/bin/sh\necho ran >>\"$FAKE_GIT_LOG\"\nexit 1\n";

// F_OK asks only whether the path can be found, not whether it can be read or written, so one
// check serves files and directories alike.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The callers the table runs as.
enum class As { kWriter, kWriterAtA, kReader, kBoundToA };

// The first value grants writing, the second holds the token to one project, and the third is the
// project used when a call names none. A bound caller carries "A" in both places, while an unbound
// one with a default can still name "B".
RemoteCaller CallerOf(As as) {
  switch (as) {
    case As::kWriter:
      return {true, "", ""};
    case As::kWriterAtA:
      return {true, "", "A"};
    case As::kReader:
      return {false, "", ""};
    case As::kBoundToA:
      return {true, "A", "A"};
  }
  // Reached only for a value outside the enumerators. The switch has no default label, so a
  // compiler that warns about unhandled enumerators can point out a new caller kind that has no
  // row here.
  return {};
}

const char* NameOf(As as) {
  switch (as) {
    case As::kWriter:
      return "unbound writer";
    case As::kWriterAtA:
      return "unbound writer, default A";
    case As::kReader:
      return "unbound reader";
    case As::kBoundToA:
      return "bound to A";
  }
  return "";
}

// Each test gets its own temporary directory holding the journal, the backup directory and a fake
// git. Tests act through CallAs, which picks the caller and then runs the tool. The destructor
// adds one check to every test: the fake git's log must not exist.
class JournalToolsRemoteTest : public ::testing::Test {
 protected:
  // The initializers depend on member order: dir_ must exist before the paths made from it, and
  // FakeGitBin writes its script into dir_ while PATH is being set. PATH becomes that one
  // directory, so a search for git finds only the fake. The script still runs there because it
  // names /bin/sh in full and echo is built into the shell.
  JournalToolsRemoteTest()
      : zone_("JOTLINE_TIMEZONE", "UTC"),
        git_log_(dir_.Join("git.log")),
        log_env_("FAKE_GIT_LOG", git_log_.c_str()),
        path_env_("PATH", FakeGitBin().c_str()),
        store_(dir_.Join("log.db")) {
    backup_dir_ = dir_.Join("backups");
    testing::MakeDirs(backup_dir_);
    tools_ = Make(backup_dir_);
  }

  // The body runs before any member is destroyed, so the temporary directory and its log can still
  // be read. EXPECT is used because gtest's fatal assertions cannot be used in a destructor.
  ~JournalToolsRemoteTest() override {
    // Whatever a test did, no call of a remote set asked git anything.
    EXPECT_FALSE(Exists(git_log_)) << testing::ReadFile(git_log_);
  }

  std::string FakeGitBin() {
    std::string bin = dir_.Join("bin");
    testing::MakeDirs(bin);
    testing::WriteFile(bin + "/git", kRecordingGit);
    // A PATH search passes over files without the execute bit, so without this a git call would
    // leave no log and go unnoticed. The function returns a value, which rules out ASSERT here.
    EXPECT_EQ(::chmod((bin + "/git").c_str(), 0755), 0);
    return bin;
  }

  std::unique_ptr<JournalTools> Make(const std::string& backup_dir) {
    auto made = JournalTools::CreateRemote(store_, backup_dir);
    EXPECT_TRUE(made.ok()) << base::Message(made.status());
    // A failed creation is reported by the EXPECT above and yields null, since a function that
    // returns a value cannot use ASSERT.
    return made.ok() ? std::move(*made) : nullptr;
  }

  // Runs as whichever caller was set last. The tool receives the arguments twice, as the parsed
  // value and as the raw text it came from.
  ToolOutcome Call(const std::string& tool, const std::string& arguments) {
    base::JsonReader reader(arguments);
    auto value = reader.Next();
    EXPECT_TRUE(value.ok()) << arguments;
    return tools_->Call(tool, *value, arguments);
  }

  ToolOutcome CallAs(As as, const std::string& tool, const std::string& arguments) {
    // The caller stays set after this call, so a later plain Call still runs as it. Tests that
    // switch between callers should come through here.
    tools_->SetCaller(CallerOf(as));
    return Call(tool, arguments);
  }

  // The ID of a status result ({"id":"...",...}), added as a writer.
  std::string Added(const std::string& tool, const std::string& arguments) {
    const ToolOutcome added = CallAs(As::kWriter, tool, arguments);
    EXPECT_FALSE(added.is_error) << tool << " " << arguments << ": " << added.message;
    // The prefix {"id":" is 7 characters long, so the ID starts at offset 7, and 26 is its length.
    // A result that put another field first would break this slice.
    return added.structured.substr(7, 26);
  }

  // Everything the journal holds, as an unbound writer reads it.
  std::string Everything() {
    // This changes the current caller and leaves the unbound writer in place, so a test must
    // choose its own caller again afterwards. That writer has no default project, so its reads are
    // not narrowed to one.
    tools_->SetCaller(CallerOf(As::kWriter));
    return Call("export_entries", R"({"format":"json"})").structured +
           Call("todo_list", R"({"status":"all","limit":100})").structured +
           Call("list_recaps", "{}").structured;
  }

  // Declared first, so it is built before the members that take paths from it and destroyed after
  // all of them.
  testing::TempDir dir_;
  testing::ScopedEnv zone_;
  std::string git_log_;
  testing::ScopedEnv log_env_;
  testing::ScopedEnv path_env_;
  commands::HeldStore store_;
  std::string backup_dir_;
  // Declared after store_, so the tool set is gone before the store it was created over.
  std::unique_ptr<JournalTools> tools_;
};

TEST_F(JournalToolsRemoteTest, ToolsAreTheStdioOnesWithBackupOnlyBesideABackupDirectory) {
  // The local set works on a database of its own, so it shares nothing with the fixture's store_.
  auto stdio = JournalTools::Create(dir_.Join("other.db"), dir_.path());
  ASSERT_TRUE(stdio.ok());
  // An empty backup directory is how a set is made without the backup tool.
  const std::unique_ptr<JournalTools> without = Make("");
  std::vector<std::string> stdio_names;
  for (const ToolSpec& tool : (*stdio)->Tools()) {
    // Leaving out backup keeps the rest in order, so the vector comparison below checks the order
    // of the tools as well as their names.
    if (tool.name != "backup") stdio_names.push_back(tool.name);
  }
  std::vector<std::string> remote_names;
  for (const ToolSpec& tool : without->Tools()) remote_names.push_back(tool.name);
  EXPECT_EQ(remote_names, stdio_names);
  EXPECT_FALSE(without->Has("backup"));

  ASSERT_TRUE(tools_->Has("backup"));
  // Equal sizes are required before the loop, which uses one index for both lists.
  ASSERT_EQ(tools_->Tools().size(), (*stdio)->Tools().size());
  for (size_t i = 0; i < tools_->Tools().size(); ++i) {
    const ToolSpec& remote = tools_->Tools()[i];
    const ToolSpec& local = (*stdio)->Tools()[i];
    SCOPED_TRACE(remote.name);
    EXPECT_EQ(remote.name, local.name);
    // Backup is the one tool whose wording may differ: the remote one takes a plain name inside a
    // directory the server chose. Its result keeps the same shape, so the output schemas must
    // match.
    if (remote.name == "backup") {
      EXPECT_NE(remote.description.find("backup directory"), std::string::npos);
      EXPECT_NE(remote.input_schema.find("plain name"), std::string::npos) << remote.input_schema;
      EXPECT_EQ(remote.output_schema, local.output_schema);
    } else {
      EXPECT_EQ(remote.description, local.description);
      EXPECT_EQ(remote.input_schema, local.input_schema);
    }
  }
}

TEST_F(JournalToolsRemoteTest, EachCallerReachesWhatItsTokenAllows) {
  const std::string a_entry = Added("add_entry", R"({"kind":"decision","summary":"alpha",)"
                                                 R"("project":"A"})");
  const std::string b_entry = Added("add_entry", R"({"kind":"decision","summary":"beta",)"
                                                 R"("project":"B"})");
  Added("add_entry", R"({"kind":"decision","summary":"nowhere"})");
  const std::string a_todo = Added("todo_add", R"({"title":"todo alpha","project":"A"})");
  const std::string b_todo = Added("todo_add", R"({"title":"todo beta","project":"B"})");
  // Shared tail of the refusals for a bound caller. The messages are compared whole, so a change
  // of wording in the tools has to be made here too.
  const std::string held = R"(this token is held to project "A")";
  const std::string read_only = "insufficient_scope: this token may only read";

  // The two lists have default initializers, so a row for a refusal can stop after its error text.
  struct Case {
    As as;
    std::string tool;
    std::string arguments;
    std::string error;               // empty: the call succeeds
    std::vector<std::string> has{};  // pieces of the result
    std::vector<std::string> lacks{};
  };
  const std::vector<Case> cases = {
      // Without a default project, reads span every project.
      {As::kWriter, "list_entries", "{}", "", {"alpha", "beta", "nowhere"}},
      {As::kWriter, "todo_list", "{}", "", {"todo alpha", "todo beta"}},
      {As::kWriter,
       "journal_info",
       "{}",
       "",
       {"\"projects\":\"path\""},
       {"\"project\":", "warning"}},
      // A default project scopes what names none.
      {As::kWriterAtA, "list_entries", "{}", "", {"alpha"}, {"beta", "nowhere"}},
      {As::kWriterAtA, "list_entries", R"({"project":"B"})", "", {"beta"}, {"alpha"}},
      {As::kWriterAtA, "list_entries", R"({"all_projects":true})", "", {"alpha", "beta"}},
      {As::kWriterAtA, "list_entries", R"({"no_project":true})", "", {"nowhere"}, {"alpha"}},
      {As::kWriterAtA, "export_entries", R"({"format":"json"})", "", {"alpha"}, {"beta"}},
      {As::kWriterAtA, "todo_list", "{}", "", {"todo alpha"}, {"todo beta"}},
      {As::kWriterAtA, "journal_info", "{}", "", {"\"project\":\"A\""}, {"warning"}},
      // A reader reads, and every write is refused.
      {As::kReader, "list_entries", "{}", "", {"alpha", "beta"}},
      {As::kReader, "show_entry", "{\"id\":\"" + b_entry + "\"}", "", {"beta"}},
      {As::kReader, "add_entry", R"({"kind":"decision","summary":"x"})", read_only},
      {As::kReader, "todo_add", R"({"title":"x"})", read_only},
      {As::kReader, "todo_done", "{\"id\":\"" + a_todo + "\"}", read_only},
      {As::kReader, "todo_update", "{\"id\":\"" + a_todo + "\",\"title\":\"x\"}", read_only},
      {As::kReader, "backup", R"({"output":"snap.db"})", read_only},
      {As::kReader, "save_recap",
       R"({"date":"2027-01-01","language":"en","model":"m","markdown":"x","sources":[]})",
       read_only},
      // A bound caller sees its project alone, and the rest does not exist.
      {As::kBoundToA, "list_entries", "{}", "", {"alpha"}, {"beta", "nowhere"}},
      {As::kBoundToA, "list_entries", R"({"project":"A"})", "", {"alpha"}, {"beta"}},
      {As::kBoundToA, "list_entries", R"({"project":"B"})",
       "argument project must be \"A\": " + held},
      {As::kBoundToA, "list_entries", R"({"all_projects":true})",
       "argument all_projects is refused: " + held},
      {As::kBoundToA, "list_entries", R"({"no_project":true})",
       "argument no_project is refused: " + held},
      {As::kBoundToA, "export_entries", R"({"format":"json"})", "", {"alpha"}, {"beta"}},
      {As::kBoundToA, "todo_list", R"({"status":"all"})", "", {"todo alpha"}, {"todo beta"}},
      {As::kBoundToA, "show_entry", "{\"id\":\"" + a_entry + "\"}", "", {"alpha"}},
      {As::kBoundToA, "show_entry", "{\"id\":\"" + b_entry + "\"}", "entry not found: " + b_entry},
      {As::kBoundToA, "todo_show", "{\"id\":\"" + b_todo + "\"}", "todo not found: " + b_todo},
      {As::kBoundToA, "todo_done", "{\"id\":\"" + b_todo + "\"}", "todo not found: " + b_todo},
      {As::kBoundToA, "todo_reopen", "{\"id\":\"" + b_todo + "\"}", "todo not found: " + b_todo},
      {As::kBoundToA, "todo_update", "{\"id\":\"" + b_todo + "\",\"title\":\"x\"}",
       "todo not found: " + b_todo},
      // Not even into the caller's own project.
      {As::kBoundToA, "todo_update", "{\"id\":\"" + b_todo + "\",\"project\":\"A\"}",
       "todo not found: " + b_todo},
      // An unknown ID's own checks come first, so a hidden one answers alike.
      {As::kBoundToA, "todo_update", "{\"id\":\"" + b_todo + "\",\"title\":\" \"}",
       "title is required"},
      {As::kBoundToA, "todo_update", R"({"id":"unknown","title":" "})", "title is required"},
      {As::kBoundToA, "todo_update", "{\"id\":\"" + a_todo + "\",\"project\":\"B\"}",
       "argument project must be \"A\": " + held},
      {As::kBoundToA, "todo_update", "{\"id\":\"" + a_todo + "\",\"no_project\":true}",
       "argument no_project is refused: " + held},
      {As::kBoundToA, "add_entry", R"({"kind":"decision","summary":"x","project":"B"})",
       "argument project must be \"A\": " + held},
      {As::kBoundToA, "todo_add", R"({"title":"x","project":""})",
       "argument project must be \"A\": " + held},
      {As::kBoundToA, "list_recaps", "{}",
       "list_recaps is refused: recaps cover every project, "
       "and " +
           held},
      {As::kBoundToA, "show_recap", R"({"date":"2027-01-01"})",
       "show_recap is refused: recaps cover every project, and " + held},
      {As::kBoundToA, "backup", R"({"output":"snap.db"})",
       "backup is refused: a snapshot covers every project, and " + held},
      {As::kBoundToA, "journal_info", "{}", "", {"\"project\":\"A\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.as)) + ": " + c.tool + " " + c.arguments);
    // Taken before CallAs, since Everything switches the caller to the unbound writer and CallAs
    // then sets the row's own.
    const std::string before = Everything();
    const ToolOutcome outcome = CallAs(c.as, c.tool, c.arguments);
    if (!c.error.empty()) {
      EXPECT_TRUE(outcome.is_error);
      EXPECT_EQ(outcome.message, c.error);
      // A refusal must also leave no trace. The snapshot is read as the unbound writer, so a
      // change made in a project hidden from the row's caller would show up too.
      EXPECT_EQ(Everything(), before);
      continue;
    }
    ASSERT_FALSE(outcome.is_error) << outcome.message;
    for (const std::string& piece : c.has) {
      EXPECT_NE(outcome.structured.find(piece), std::string::npos)
          << piece << " in " << outcome.structured;
    }
    for (const std::string& piece : c.lacks) {
      EXPECT_EQ(outcome.structured.find(piece), std::string::npos)
          << piece << " in " << outcome.structured;
    }
  }
}

TEST_F(JournalToolsRemoteTest, AddsGoToTheCallersDefaultProject) {
  struct Case {
    As as;
    std::string tool;
    std::string arguments;
    std::string project;  // where the record is stored
  };
  const std::vector<Case> cases = {
      {As::kWriter, "add_entry", R"({"kind":"milestone","summary":"s"})", ""},
      {As::kWriterAtA, "add_entry", R"({"kind":"milestone","summary":"s"})", "A"},
      {As::kWriterAtA, "add_entry", R"({"kind":"milestone","summary":"s","project":"B"})", "B"},
      {As::kWriterAtA, "add_entry", R"({"kind":"milestone","summary":"s","no_project":true})", ""},
      {As::kBoundToA, "add_entry", R"({"kind":"milestone","summary":"s"})", "A"},
      // A directory of this machine is a name like any other: not resolved.
      {As::kWriter, "add_entry",
       R"({"kind":"milestone","summary":"s","project":")" + dir_.path() + "/.\"}",
       dir_.path() + "/."},
      {As::kWriter, "todo_add", R"({"title":"t","project":"../x"})", "../x"},
      {As::kWriter, "todo_add", R"({"title":"t"})", ""},
      {As::kWriterAtA, "todo_add", R"({"title":"t"})", "A"},
      {As::kWriterAtA, "todo_add", R"({"title":"t","project":""})", ""},
      {As::kBoundToA, "todo_add", R"({"title":"t","project":"A"})", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.as)) + ": " + c.tool + " " + c.arguments);
    const ToolOutcome added = CallAs(c.as, c.tool, c.arguments);
    ASSERT_FALSE(added.is_error) << added.message;
    const std::string id = added.structured.substr(7, 26);
    const ToolOutcome shown = CallAs(
        As::kWriter, c.tool == "add_entry" ? "show_entry" : "todo_show", "{\"id\":\"" + id + "\"}");
    // The closing quote makes the match exact: "A" cannot match a longer name, and a record
    // without a project must show "project":"".
    EXPECT_NE(shown.structured.find("\"project\":\"" + c.project + "\""), std::string::npos)
        << shown.structured;
  }
}

// The same prompt and date are asked for twice, so only the caller differs. Being bound to a
// project is what refuses it; a token that may only read still gets the prompt.
TEST_F(JournalToolsRemoteTest, ABoundCallerGetsNoRecapPrompt) {
  tools_->SetCaller(CallerOf(As::kBoundToA));
  const PromptOutcome refused = tools_->GetPrompt("daily_recap", {{"date", "2027-01-01"}});
  EXPECT_EQ(refused.fault, PromptOutcome::Fault::kInvalidParams);
  EXPECT_EQ(refused.message,
            "daily_recap is refused: recaps cover every project, and this token is held to "
            "project \"A\"");
  tools_->SetCaller(CallerOf(As::kReader));
  const PromptOutcome given = tools_->GetPrompt("daily_recap", {{"date", "2027-01-01"}});
  EXPECT_EQ(given.fault, PromptOutcome::Fault::kNone) << given.message;
}

TEST_F(JournalToolsRemoteTest, BackupsArePlainNamesInsideTheBackupDirectory) {
  Added("add_entry", R"({"kind":"milestone","summary":"kept"})");
  // The content is a marker, not a database, so the check after the loop can tell whether a
  // refused backup touched the file.
  testing::WriteFile(backup_dir_ + "/taken.db", "x");
  const std::string plain =
      "argument output must be a plain file name (no \"/\", not \".\" or \"..\", no control "
      "characters)";
  const struct {
    std::string name;  // as a JSON string
    std::string error;
  } cases[] = {
      {"snap.db", ""},
      {"..", plain},
      {".", plain},
      {"", plain},
      {"../outside.db", plain},
      {"a/b", plain},
      {"/tmp/abs.db", plain},
      {"line\\nbreak", plain},
      {"nul\\u0000.db", plain},
      {"taken.db", "backup destination must not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolOutcome outcome = CallAs(As::kWriter, "backup", "{\"output\":\"" + c.name + "\"}");
    EXPECT_EQ(outcome.is_error, !c.error.empty()) << outcome.message;
    // For the row that succeeds this also requires an empty message, since its expected error is
    // empty.
    EXPECT_EQ(outcome.message, c.error);
  }
  EXPECT_TRUE(Exists(backup_dir_ + "/snap.db"));
  EXPECT_EQ(testing::ReadFile(backup_dir_ + "/taken.db"), "x");
  // From the backup directory, "../outside.db" would land here, directly in the temporary
  // directory. The next check does the same for "a/b", which would have needed a directory "a".
  EXPECT_FALSE(Exists(dir_.Join("outside.db")));
  EXPECT_FALSE(Exists(backup_dir_ + "/a"));

  // Without a backup directory the tool is not there at all.
  tools_ = Make("");
  // The name is a valid plain one and the caller may write, so neither of those checks can be the
  // cause of the error: the tool itself is unknown.
  const ToolOutcome missing = CallAs(As::kWriter, "backup", R"({"output":"other.db"})");
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.message, "unknown tool backup");
}

}  // namespace
}  // namespace jot::mcp
