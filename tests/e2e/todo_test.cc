// The todo command family end to end: help, argument order, the checks that
// run before the database is opened, JSON input, and every sub-command.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/json_reader.h"
#include "base/process.h"
#include "base/status.h"
#include "e2e/harness.h"

namespace jot::testing {
namespace {

// lstat does not follow links, so a dangling link counts as existing. Any failure of the call, not
// just a missing path, gives false.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Show(const std::vector<std::string>& args) {
  return "[" + absl::StrJoin(args, "|") + "]";
}

base::JsonValue Parse(const std::string& text) {
  base::JsonReader reader(text);
  auto value = reader.Next();
  // AtEnd is asked only after a successful read. If text follows the value, the test fails but the
  // value is still returned, and if nothing could be parsed the caller gets a default value
  // instead of an error it would have to check.
  EXPECT_TRUE(value.ok() && reader.AtEnd()) << "not one JSON value: " << text;
  return value.ok() ? *value : base::JsonValue{};
}

// The member of an object as its JSON text, e.g. "\"x\"", "null", "[]".
std::string Member(const std::string& object_text, std::string_view name) {
  // Comparing raw text keeps null, "" and a missing member apart, and shows array order and
  // escapes as printed. RawText is given the same text that was parsed.
  const base::JsonValue value = Parse(object_text);
  const base::JsonValue* member = value.LastMember(name);
  EXPECT_NE(member, nullptr) << name << " missing in " << object_text;
  return member ? std::string(member->RawText(object_text)) : "";
}

// The helpers chain: Add gives an ID, ShowTodo turns it into the object's text, and Member picks
// one value from that. The commands share nothing but the test's database, so each step also
// checks that the one before was stored.
class TodoCommandTest : public JotlineTest {
 protected:
  // Runs an add that must succeed and returns the new ID.
  std::string Add(const std::vector<std::string>& args, const std::string& stdin_data = "",
                  const std::string& dir = "") {
    std::vector<std::string> full = {"todo", "add"};
    full.insert(full.end(), args.begin(), args.end());
    RunOptions options;
    options.stdin_data = stdin_data;
    options.cwd = dir;
    const CommandResult r = Jot(full, options);
    ExpectOk(r);
    std::string id = Parse(r.out).LastMember("id") ? Parse(r.out).LastMember("id")->text : "";
    // The whole line is compared, so an extra member or another order fails too. If the ID is
    // missing, the empty fallback makes this comparison fail instead of reading through a null
    // pointer.
    EXPECT_EQ(r.out, "{\"id\":\"" + id + "\",\"status\":\"created\"}\n") << r;
    return id;
  }

  // `todo show` of an ID that must exist: the object's text without the
  // newline.
  std::string ShowTodo(const std::string& id) {
    const CommandResult r = Jot({"todo", "show", id});
    ExpectOk(r);
    // If the output were empty, the length would wrap to the largest size_t and substr would
    // return an empty string, so this does not throw.
    return r.out.substr(0, r.out.size() - 1);
  }

  // The IDs `todo list` prints for these flags, in order.
  std::vector<std::string> ListIds(std::vector<std::string> flags, const std::string& dir = "") {
    flags.insert(flags.begin(), {"todo", "list"});
    RunOptions options;
    options.cwd = dir;
    const CommandResult r = Jot(flags, options);
    ExpectOk(r);
    std::vector<std::string> ids;
    const base::JsonValue list = Parse(r.out);
    EXPECT_EQ(list.type, base::JsonValue::Type::kArray) << r;
    for (const base::JsonValue& todo : list.items) {
      if (const base::JsonValue* id = todo.LastMember("id")) ids.push_back(id->text);
    }
    return ids;
  }
};

TEST_F(TodoCommandTest, HelpFormsPrintTheTodoUsageOnStdout) {
  std::string first;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"todo"}, {"todo", "help"}, {"todo", "--help"}, {"todo", "--help", "extra"}}) {
    const CommandResult r = Jot(args);
    ExpectOk(r);
    EXPECT_EQ(r.out.rfind("Usage: jotline todo <command> [options]\n\n  add \"Title\"", 0), 0u)
        << Show(args) << r;
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
  }
  for (const std::string word : {"-h", "ADD", "-help", ""}) {
    ExpectFailure(Jot({"todo", word}), "unknown todo command \"" + word + "\"");
  }
  EXPECT_FALSE(JournalExists());
}

TEST_F(TodoCommandTest, SubCommandHelpGoesToStderrAndOpensNothing) {
  const std::string usage = Jot({"todo"}).out;
  for (const std::string sub : {"add", "list", "show", "update", "done", "reopen"}) {
    // Help wins wherever it stands: after an ID, after a flag with its value, and without the ID
    // that some of these commands require. Six sub-commands times six tails make 36 runs.
    for (const std::vector<std::string>& tail : std::vector<std::vector<std::string>>{
             {"-h"}, {"--help"}, {"-help"}, {"--h"}, {"ID", "-h"}, {"--db", "x", "--help"}}) {
      std::vector<std::string> args = {"todo", sub};
      args.insert(args.end(), tail.begin(), tail.end());
      const CommandResult r = Jot(args);
      EXPECT_EQ(r.status, 0) << Show(args) << r;
      EXPECT_EQ(r.out, "") << Show(args) << r;
      EXPECT_EQ(r.err.rfind(usage + "  -", 0), 0u) << Show(args) << r;
      EXPECT_NE(r.err.find("\n  -db string\n    \tSQLite path\n"), std::string::npos) << r;
    }
  }
  // With the shared usage cut off, the rest is the complete flag list in alphabetical order. A
  // boolean such as -no-project shows no word for a value.
  const std::string add = Jot({"todo", "add", "-h"}).err.substr(usage.size());
  EXPECT_EQ(add,
            "  -db string\n    \tSQLite path\n"
            "  -details string\n    \tMarkdown details\n"
            "  -json string\n    \tstdin JSON (-)\n"
            "  -no-project\n    \tno project source\n"
            "  -project string\n    \tproject directory\n"
            "  -tag value\n    \ttag (repeatable)\n"
            "  -title string\n    \ttodo title\n");
  const std::string update = Jot({"todo", "update", "-h"}).err;
  EXPECT_NE(update.find("  -clear-tags\n    \tremove all tags\n  -db string\n"), std::string::npos);
  const std::string list = Jot({"todo", "list", "-h"}).err;
  // Defaults are printed where they are not empty or zero, with quotes for a string and without
  // for a number.
  EXPECT_NE(list.find("  -limit int\n    \tpage size (default 100)\n"), std::string::npos);
  EXPECT_NE(list.find("  -status string\n    \topen, done, all (default \"open\")\n"),
            std::string::npos);
  EXPECT_NE(list.find("  -tag string\n    \tfilter tag\n"), std::string::npos);
  // An exact comparison, as show has no flag but -db.
  EXPECT_EQ(Jot({"todo", "show", "-h"}).err, usage + "  -db string\n    \tSQLite path\n");
  EXPECT_FALSE(JournalExists());
}

TEST_F(TodoCommandTest, ParseErrorsPrintMessageUsageAndErrorLine) {
  const std::string usage = Jot({"todo"}).out;
  // Each sub-command has its own set of flags: --clear-tags is unknown to add, and --status to
  // show. Messages name a flag with one dash even when it was typed with two.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"todo", "show", "ID", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"todo", "add", "--clear-tags", "X"}, "flag provided but not defined: -clear-tags"},
      {{"todo", "show", "--status", "done", "ID"}, "flag provided but not defined: -status"},
      {{"todo", "list", "--limit", "abc"}, "invalid value \"abc\" for flag -limit: parse error"},
      // A value flag at the very end must not take the separator that the
      // reordering adds: it reports the missing value.
      {{"todo", "update", "ID", "--title"}, "flag needs an argument: -title"},
      {{"todo", "add", "--title"}, "flag needs an argument: -title"},
      {{"todo", "list", "--status"}, "flag needs an argument: -status"},
      {{"todo", "add", "X", "--tag"}, "flag needs an argument: -tag"},
      {{"todo", "add", "---title", "X"}, "bad flag syntax: ---title"},
      {{"todo", "list", "--untagged=maybe"},
       "invalid boolean value \"maybe\" for -untagged: parse error"},
  };
  for (const auto& c : cases) {
    const CommandResult r = Jot(c.args);
    ExpectFailure(r, c.message);
    // A parse error puts the plain message and the usage before the JSON error line, while the
    // checks in the next test print the error line alone.
    EXPECT_EQ(r.err.rfind(c.message + "\n" + usage, 0), 0u) << r;
  }
  EXPECT_FALSE(JournalExists());
}

TEST_F(TodoCommandTest, ChecksFailInOrderBeforeTheDatabaseIsOpened) {
  // Several rows hold more than one mistake, and the message expected shows which check comes
  // first. The first row breaks four rules and must report the tags; the second drops those and
  // must report the projects, although "extra" and the limit of 0 are wrong too. Giving a flag
  // counts even when its value is empty or false, as in --project "" and --no-project=false. A
  // boolean takes no separate value, so the "false" in "X --no-project false" is a second title.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"list", "--untagged", "--tag", "x", "--project", "a", "--no-project", "extra"},
       "--tag and --untagged are mutually exclusive"},
      {{"list", "--project", "a", "--no-project", "extra", "--limit", "0"},
       "--project and --no-project are mutually exclusive"},
      {{"update", "ID", "--no-project", "--project", ""},
       "--project and --no-project are mutually exclusive"},
      {{"update", "ID", "--clear-tags", "--tag", "a", "--json", "x"},
       "--clear-tags and --tag are mutually exclusive"},
      {{"update", "ID", "--clear-tags", "--tag", ""},
       "--clear-tags and --tag are mutually exclusive"},
      {{"add", "--json", "x", "X", "Y"}, "use --json -"},
      {{"add", "--json", "-", "--title", "Y"}, "--json cannot be mixed with --title"},
      {{"add", "--details", "", "--json", "-", "--title", "Y"},
       "--json cannot be mixed with --title"},
      {{"add", "--json", "-", "--details", "d"}, "--json cannot be mixed with --details"},
      {{"add", "--json", "-", "--project", ""}, "--json cannot be mixed with --project"},
      {{"add", "--json", "-", "--no-project=false"}, "--json cannot be mixed with --no-project"},
      {{"add", "--json", "-", "--tag", "a"}, "--json cannot be mixed with --tag"},
      {{"update", "ID", "--json", "-", "--clear-tags=false"},
       "--json cannot be mixed with --clear-tags"},
      {{"list", "extra"}, "unexpected arguments"},
      {{"list", "--limit", "0", "extra"}, "unexpected arguments"},
      {{"show"}, "show requires one todo ID"},
      {{"show", "a", "b"}, "show requires one todo ID"},
      {{"update"}, "update requires one todo ID"},
      {{"done", "a", "b"}, "done requires one todo ID"},
      {{"reopen"}, "reopen requires one todo ID"},
      {{"add", "Buy", "groceries"}, "add accepts one title"},
      {{"add", "X", "--no-project", "false"}, "add accepts one title"},
      {{"add", "X", "--title", "Y"}, "title supplied twice"},
      {{"add", "X", "--title", ""}, "title supplied twice"},
      {{"add", "--json", "-", "X"}, "title supplied twice"},
      {{"list", "--limit", "0"}, "invalid pagination"},
      {{"list", "--limit", "-3"}, "invalid pagination"},
      {{"list", "--offset", "-1"}, "invalid pagination"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"todo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = Jot(args);
    ExpectFailure(r, c.message);
    // Exact equality also proves that no usage text is printed for these mistakes.
    EXPECT_EQ(r.err, "{\"error\":\"" + c.message + "\"}\n") << Show(args);
  }
  EXPECT_FALSE(JournalExists());
}

TEST_F(TodoCommandTest, FailuresAfterOpeningLeaveTheDatabaseCreated) {
  // These errors are found later, and their order matters as well: "update NOPE" without fields,
  // or with an empty title, reports that and not the unknown ID. A null title counts as not given,
  // which means a missing title for add and nothing to change for update.
  const struct {
    std::vector<std::string> args;
    std::string stdin_data;
    std::string message;
  } cases[] = {
      {{"list", "--status", "closed"}, "", "status must be open, done, or all"},
      {{"list", "--status", "OPEN"}, "", "status must be open, done, or all"},
      {{"add"}, "", "title is required"},
      {{"add", "--title", "  "}, "", "title is required"},
      {{"add", "--json", "-"}, "{}", "title is required"},
      {{"add", "--json", "-"}, "{\"title\":null}", "title is required"},
      {{"add", "--json", "-"}, "{\"title\":\" \"}", "title is required"},
      {{"add", "X", "--tag", "a,b"}, "", "tags cannot contain commas or newlines"},
      {{"add", "X", "--project", "missing"},
       "",
       "resolve project: lstat " + cwd() + "/missing: no such file or directory"},
      {{"show", "NOPE"}, "", "todo not found: NOPE"},
      {{"update", "NOPE", "--title", "x"}, "", "todo not found: NOPE"},
      {{"update", "NOPE", "--title", ""}, "", "title is required"},
      {{"update", "NOPE"}, "", "no todo fields supplied"},
      {{"update", "NOPE", "--json", "-"}, "{\"title\":null}", "no todo fields supplied"},
      {{"done", "NOPE"}, "", "todo not found: NOPE"},
      {{"reopen", "NOPE"}, "", "todo not found: NOPE"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"todo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectFailure(Jot(args, c.stdin_data), c.message);
    EXPECT_TRUE(JournalExists()) << Show(args);
  }
  EXPECT_EQ(Jot({"todo", "list", "--status", "all"}).out, "[]\n");
}

TEST_F(TodoCommandTest, TitleIsRequiredOnlyAfterTheProjectIsInferred) {
  // A fake git that records each call shows whether inference ran.
  const std::string bin = tmp() + "/bin";
  MakeDirs(bin);
  // The script exits with 1, so a caller learns that git was run but gets no repository from it.
  WriteFile(bin + "/git", "#!/bin/sh\necho called >> \"" + tmp() + "/git.log\"\nexit 1\n");
  ASSERT_EQ(::chmod((bin + "/git").c_str(), 0755), 0);
  // The fake directory must come first to hide a real git. The system directories stay for the
  // tools the script's shell may need.
  SetEnv("PATH", bin + ":/usr/bin:/bin");
  // This case must run first, since the log file stays once it is written. With JSON input the
  // empty title is refused before git is called; with flags git is called first and the title is
  // checked afterwards.
  ExpectFailure(Jot({"todo", "add", "--json", "-"}, "{}"), "title is required");
  EXPECT_FALSE(Exists(tmp() + "/git.log"));
  ExpectFailure(Jot({"todo", "add"}), "title is required");
  EXPECT_TRUE(Exists(tmp() + "/git.log"));
}

TEST_F(TodoCommandTest, FlagsMayFollowTheTitleOrId) {
  // The title stands between two flags, and both are still read. The tags are given as b, a and
  // stored sorted.
  std::string id = Add({"--tag", "b", "Groceries", "--tag", "a"});
  const std::string todo = ShowTodo(id);
  EXPECT_EQ(Member(todo, "title"), "\"Groceries\"");
  EXPECT_EQ(Member(todo, "tags"), "[\"a\",\"b\"]");

  // --db after the ID names a database other than $JOTLINE_DB.
  const std::string other = tmp() + "/other.db";
  const CommandResult added = Jot({"todo", "add", "Elsewhere", "--db", other});
  ExpectOk(added);
  const std::string other_id = Parse(added.out).LastMember("id")->text;
  ExpectOk(Jot({"todo", "show", other_id, "--db", other}));
  // The ID exists in the other database alone, so not finding it here proves that --db was used
  // for the add.
  ExpectFailure(Jot({"todo", "show", other_id}), "todo not found: " + other_id);

  // After "--" everything is a plain argument, so a title may begin with dashes.
  const std::string dashed = Add({"--", "--later"});
  EXPECT_EQ(Member(ShowTodo(dashed), "title"), "\"--later\"");
  // A flag that needs a value takes the next word whatever it looks like, so --no-project becomes
  // the details here and sets no project. A lone "-" is a title, not a flag.
  const std::string value_like = Add({"--details", "--no-project", "-"});
  EXPECT_EQ(Member(ShowTodo(value_like), "title"), "\"-\"");
  EXPECT_EQ(Member(ShowTodo(value_like), "details"), "\"--no-project\"");
  // An empty --json is no --json at all.
  const std::string empty_json = Add({"--json", "", "Plain"});
  EXPECT_EQ(Member(ShowTodo(empty_json), "title"), "\"Plain\"");
}

TEST_F(TodoCommandTest, ShowPrintsTheWholeRecord) {
  const std::string project = cwd() + "/proj";
  MakeDirs(project);
  // Title and tags are trimmed and tags are put in lower case, so " UX " and "ux" become one tag.
  // The details keep their spaces and line break, and the relative project is stored as a full
  // path.
  std::string id = Add({"  Fix <login> & co ", "--details", " line\n\"two\" ", "--project", "proj",
                        "--tag", " UX ", "--tag", "ux"});
  const CommandResult r = Jot({"todo", "show", id});
  ExpectOk(r);
  const std::string created = Parse(r.out).LastMember("created_at")->text;
  EXPECT_EQ(r.out, "{\"id\":\"" + id +
                       "\",\"title\":\"Fix \\u003clogin\\u003e \\u0026 co\","
                       "\"details\":\" line\\n\\\"two\\\" \",\"project\":\"" +
                       project + "\",\"tags\":[\"ux\"],\"created_at\":\"" + created +
                       "\",\"completed_at\":null}\n");
  EXPECT_TRUE(created.ends_with("Z")) << created;
}

TEST_F(TodoCommandTest, FlagsAndJsonStoreTheSameTodo) {
  MakeDirs(cwd() + "/sub");
  // Each row pairs flags with their JSON form. An empty project means none, like --no-project, but
  // a null or absent one is inferred. Member names match in any case, as "TITLE" shows, and null
  // details equal empty ones.
  const struct {
    std::vector<std::string> flags;
    std::string json;
  } cases[] = {
      {{"T", "--details", " D ", "--tag", "X", "--tag", "y", "--project", "sub"},
       "{\"title\":\"T\",\"details\":\" D \",\"tags\":[\"X\",\"y\"],\"project\":\"sub\"}"},
      {{"--title", " T ", "--no-project"}, "{\"title\":\" T \",\"project\":\"\"}"},
      {{"T", "--project", ""}, "{\"title\":\"T\",\"project\":\"\",\"details\":null}"},
      {{"T"}, " {\"TITLE\":\"T\",\"tags\":[]}\n\n"},
      {{"T", "--details", ""}, "{\"title\":\"T\",\"details\":\"\",\"project\":null}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string by_flags = ShowTodo(Add(c.flags));
    const std::string by_json = ShowTodo(Add({"--json", "-"}, c.json));
    for (const char* member : {"title", "details", "project", "tags", "completed_at"}) {
      EXPECT_EQ(Member(by_flags, member), Member(by_json, member)) << member;
    }
  }
  // An absent project is inferred: outside a repository, the working directory.
  EXPECT_EQ(Member(ShowTodo(Add({"T"})), "project"), "\"" + cwd() + "\"");
}

TEST_F(TodoCommandTest, JsonInputMustBeOneObject) {
  // A second value, other text after the object, an array, a byte order mark or blank input all
  // give the same message. An unknown member and an object that is cut off have messages of their
  // own.
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"", "expected one JSON object"},
      {"  \n", "expected one JSON object"},
      {"[{\"title\":\"x\"}]", "expected one JSON object"},
      {"{\"title\":\"a\"}{\"title\":\"b\"}", "expected one JSON object"},
      {"{\"title\":\"a\"} x", "expected one JSON object"},
      {"\xEF\xBB\xBF{\"title\":\"a\"}", "expected one JSON object"},
      {"{\"title\":\"a\",\"id\":\"X\"}", "json: unknown field \"id\""},
      {"{\"title\":\"a\"", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    ExpectFailure(Jot({"todo", "add", "--json", "-"}, c.input), c.message);
  }
  EXPECT_EQ(Jot({"todo", "list"}).out, "[]\n");
  // White space after the object is allowed, unlike other text.
  Add({"--json", "-"}, "{\"title\":\"a\"}\n \t\r\n");
}

TEST_F(TodoCommandTest, JsonInputIsCappedAtOneMebibyte) {
  // Builds an object of exactly the given size. The head has 26 characters and the end 2, so for 1
  // << 20, which is 1048576, it adds 1048548 letters. A size under 28 would wrap around, as the
  // subtraction is unsigned.
  const auto object = [](size_t size) {
    const std::string head = "{\"title\":\"big\",\"details\":\"";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  // The limit itself is still accepted, and one byte more is refused.
  Add({"--json", "-"}, object(1 << 20));
  ExpectFailure(Jot({"todo", "add", "--json", "-"}, object((1 << 20) + 1)),
                "JSON input exceeds 1 MiB");
  // Blank input normally gives "expected one JSON object", so this message shows that the size is
  // judged before the content.
  ExpectFailure(Jot({"todo", "add", "--json", "-"}, std::string(4 << 20, ' ')),
                "JSON input exceeds 1 MiB");
}

TEST_F(TodoCommandTest, UpdateChangesOnlyWhatIsGiven) {
  const std::string project = cwd() + "/p";
  MakeDirs(project);
  std::string id = Add({"Old", "--details", "d", "--tag", "a", "--project", "p"});
  // The steps build on each other, and each row lists the whole state after it, so moving or
  // removing a row changes what later rows must expect. Tags are replaced, not added to: ["a"]
  // with B and c gives ["b","c"], and a single empty tag clears them. An empty string also clears
  // details and project.
  const struct {
    std::vector<std::string> flags;
    std::string json;  // used when flags is empty
    std::string title, details, project, tags;
  } steps[] = {
      {{"--title", " New "}, "", "\"New\"", "\"d\"", "\"" + project + "\"", "[\"a\"]"},
      {{"--tag", "B", "--tag", "c"},
       "",
       "\"New\"",
       "\"d\"",
       "\"" + project + "\"",
       "[\"b\",\"c\"]"},
      {{"--clear-tags"}, "", "\"New\"", "\"d\"", "\"" + project + "\"", "[]"},
      {{"--tag", "x"}, "", "\"New\"", "\"d\"", "\"" + project + "\"", "[\"x\"]"},
      {{"--tag", ""}, "", "\"New\"", "\"d\"", "\"" + project + "\"", "[]"},
      {{"--details", ""}, "", "\"New\"", "\"\"", "\"" + project + "\"", "[]"},
      {{"--no-project"}, "", "\"New\"", "\"\"", "\"\"", "[]"},
      {{"--project", "p"}, "", "\"New\"", "\"\"", "\"" + project + "\"", "[]"},
      {{"--project", ""}, "", "\"New\"", "\"\"", "\"\"", "[]"},
      {{},
       "{\"details\":\"j\",\"tags\":[\"q\"],\"title\":null}",
       "\"New\"",
       "\"j\"",
       "\"\"",
       "[\"q\"]"},
      {{}, "{\"tags\":[],\"project\":\"p\"}", "\"New\"", "\"j\"", "\"" + project + "\"", "[]"},
      {{"--title", "New"}, "", "\"New\"", "\"j\"", "\"" + project + "\"", "[]"},
  };
  for (const auto& s : steps) {
    std::vector<std::string> args = {"todo", "update", id};
    args.insert(args.end(), s.flags.begin(), s.flags.end());
    // A row without flags sends its JSON on stdin instead.
    if (s.flags.empty()) args.insert(args.end(), {"--json", "-"});
    SCOPED_TRACE(Show(args));
    const CommandResult r = Jot(args, s.json);
    ExpectOk(r);
    EXPECT_EQ(r.out, "{\"id\":\"" + id + "\",\"status\":\"updated\"}\n");
    const std::string todo = ShowTodo(id);
    EXPECT_EQ(Member(todo, "title"), s.title);
    EXPECT_EQ(Member(todo, "details"), s.details);
    EXPECT_EQ(Member(todo, "project"), s.project);
    EXPECT_EQ(Member(todo, "tags"), s.tags);
  }
  // The last update has a valid title and a bad tag. As the record must stay the same, an update
  // is applied as a whole or not at all.
  const std::string before = ShowTodo(id);
  ExpectFailure(Jot({"todo", "update", id}), "no todo fields supplied");
  ExpectFailure(Jot({"todo", "update", id, "--title", ""}), "title is required");
  ExpectFailure(Jot({"todo", "update", id, "--title", "Z", "--tag", "a,b"}),
                "tags cannot contain commas or newlines");
  EXPECT_EQ(ShowTodo(id), before);
}

TEST_F(TodoCommandTest, DoneKeepsTheFirstCompletionAndReopenClearsIt) {
  std::string id = Add({"Task"});
  const CommandResult first = Jot({"todo", "done", id});
  ExpectOk(first);
  EXPECT_EQ(first.out, "{\"id\":\"" + id + "\",\"status\":\"done\"}\n");
  const std::string completed = Member(ShowTodo(id), "completed_at");
  EXPECT_NE(completed, "null");

  const CommandResult second = Jot({"todo", "done", id});
  ExpectOk(second);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(Member(ShowTodo(id), "completed_at"), completed);
  EXPECT_EQ(ListIds({}), std::vector<std::string>{});
  EXPECT_EQ(ListIds({"--status", "done"}), std::vector<std::string>{id});

  for (int i = 0; i < 2; ++i) {
    const CommandResult reopened = Jot({"todo", "reopen", id});
    ExpectOk(reopened);
    EXPECT_EQ(reopened.out, "{\"id\":\"" + id + "\",\"status\":\"open\"}\n");
    EXPECT_EQ(Member(ShowTodo(id), "completed_at"), "null");
  }
  EXPECT_EQ(ListIds({}), std::vector<std::string>{id});
}

TEST_F(TodoCommandTest, ListFiltersAndPages) {
  EXPECT_EQ(Jot({"todo", "list"}).out, "[]\n");
  // Added in order, so newest first is the reverse.
  const std::string a = Add({"Fix login", "--tag", "ux", "--no-project"});
  const std::string b = Add({"Write docs", "--details", "LOGIN notes"});
  const std::string c = Add({"Ship it", "--tag", "Release"});
  const std::string d = Add({"Done already", "--no-project"});
  ExpectOk(Jot({"todo", "done", d}));
  // The search ignores case and reads the details too, so "login" finds a by its title and b by
  // "LOGIN notes". The limit accepts hexadecimal, and an offset past the end gives an empty list.
  // When --tag is repeated the last one counts, and an empty one does not conflict with
  // --untagged. The path "./x/.." works although x does not exist.
  const struct {
    std::vector<std::string> flags;
    std::vector<std::string> ids;
  } cases[] = {
      {{}, {c, b, a}},
      {{"--status", "done"}, {d}},
      {{"--status", "all"}, {d, c, b, a}},
      {{"--status", "all", "--limit", "2"}, {d, c}},
      {{"--status", "all", "--limit", "2", "--offset", "2"}, {b, a}},
      {{"--offset", "3"}, {}},
      {{"--limit", "0x10"}, {c, b, a}},
      {{"--tag", " RELEASE "}, {c}},
      {{"--untagged"}, {b}},
      {{"--untagged", "--tag", ""}, {b}},
      {{"--search", "login"}, {b, a}},
      {{"--no-project", "--status", "all"}, {d, a}},
      {{"--project", cwd()}, {c, b}},
      {{"--project", "."}, {c, b}},
      {{"--project", "./x/.."}, {c, b}},
      {{"--project", "elsewhere"}, {}},
      {{"--status", "all", "--tag", "x", "--tag", "ux"}, {a}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(Show(cs.flags));
    EXPECT_EQ(ListIds(cs.flags), cs.ids);
  }
}

TEST_F(TodoCommandTest, ListProjectIsInferredForDotAndLexicalOtherwise) {
  const std::string repo = MakeRepo(cwd() + "/repo");
  MakeDirs(repo + "/deep/sub");
  // With no project given, add looks upward from deep/sub and stores the repository root. With
  // "--project ." the next add stores the directory itself.
  const std::string in_repo = Add({"In repo"}, "", repo + "/deep/sub");
  EXPECT_EQ(Member(ShowTodo(in_repo), "project"), "\"" + repo + "\"");
  const std::string in_sub = Add({"Sub", "--project", "."}, "", repo + "/deep/sub");
  EXPECT_EQ(Member(ShowTodo(in_sub), "project"), "\"" + repo + "/deep/sub\"");

  EXPECT_EQ(ListIds({"--project", "."}, repo + "/deep"), std::vector<std::string>{in_repo});
  EXPECT_EQ(ListIds({"--project", "sub"}, repo + "/deep"), std::vector<std::string>{in_sub});

  // Adding resolves symbolic links; the list filter does not, so the link
  // finds nothing while the real path does.
  ASSERT_EQ(::symlink(repo.c_str(), (cwd() + "/link").c_str()), 0);
  const std::string linked = Add({"Linked", "--project", "link"});
  EXPECT_EQ(Member(ShowTodo(linked), "project"), "\"" + repo + "\"");
  EXPECT_EQ(ListIds({"--project", "link"}), std::vector<std::string>{});
  // Newest first. The parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(ListIds({"--project", repo}), (std::vector<std::string>{linked, in_repo}));
}

TEST_F(TodoCommandTest, RemovedWorkingDirectoryFailsBeforeTheDatabaseIsOpened) {
  const std::string gone = tmp() + "/gone";
  for (const std::string sub : {"list", "show"}) {
    // The shell removes the directory in each round, so it has to be made again.
    MakeDirs(gone);
    base::ProcessOptions p;
    // The shell starts in the directory, removes it and then becomes the program through exec,
    // which therefore begins in a directory that no longer exists. After -c the next argument is
    // $0, here the binary, and the rest reach it through "$@".
    p.argv = {"/bin/sh",       "-c",   "rmdir \"$PWD\" && exec \"$0\" \"$@\"",
              JotlineBinary(), "todo", sub};
    if (sub == "show") p.argv.push_back("ID");
    const char* path = std::getenv("PATH");
    // This list is the child's environment, so the database path has to be passed explicitly for
    // the check below to look at the right file. PATH may be unset, and a null pointer must not be
    // turned into a string.
    p.env = std::vector<std::string>{"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                                     "HOME=" + tmp() + "/home", "JOTLINE_DB=" + db()};
    p.cwd = gone;
    p.capture_stderr = true;
    auto ran = base::RunProcess(p);
    // This covers starting the process; the failure the test expects shows in the exit code.
    // Without a result the lines below would have nothing to read, so the test stops here.
    ASSERT_TRUE(ran.ok()) << base::Message(ran.status());
    EXPECT_EQ(ran->exit_code, 1) << sub << ran->stderr_data;
    EXPECT_EQ(ran->stdout_data, "");
    EXPECT_FALSE(JournalExists()) << sub;
  }
}

}  // namespace
}  // namespace jot::testing
