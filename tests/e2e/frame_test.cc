// The command frame end to end: help, dispatch, flag parsing and its
// messages, the validation order, the JSON error line, the database file and
// the backup command.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace jot::testing {
namespace {

// Runs the jotline program with different arguments and environments and checks its exit status,
// its exact output and the files it leaves behind. Tests of help, bad flags and bad arguments also
// check that no journal was created, which fixes the point at which the database may first be
// opened. Later tests open it on purpose and look at directories, file headers and snapshots.
// Exists uses lstat, so a symbolic link counts as present even when its target is missing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

using FrameTest = JotlineTest;

TEST_F(FrameTest, HelpFormsPrintTheMainUsageOnStdout) {
  // Holds the output of the run without arguments, which the other forms must repeat exactly.
  // "help add" therefore prints the main usage and not the one for add.
  std::string first;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"help"}, {"--help"}, {"help", "add"}}) {
    const CommandResult r = Jot(args);
    ExpectOk(r);
    EXPECT_EQ(r.out.rfind("Usage: jotline <command> [options]\n\nCommands:\n", 0), 0u) << r;
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
  }
  EXPECT_FALSE(JournalExists());
}

TEST_F(FrameTest, VersionIsOneLineAndOpensNothing) {
  // The SQLite version comes from the library linked into this test, so the test and the program
  // have to be built with the same one.
  const std::string want = std::string("jotline ") + JOTLINE_EXPECTED_VERSION + " (SQLite " +
                           ::sqlite3_libversion() + ")\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"version"}, {"--version"}, {"--version", "--bogus"}}) {
    const CommandResult r = Jot(args);
    ExpectOk(r);
    EXPECT_EQ(r.out, want);
  }
  // Like the other commands, the word is case-sensitive and takes one form.
  ExpectFailure(Jot({"Version"}), "unknown command \"Version\"");
  ExpectFailure(Jot({"-version"}), "unknown command \"-version\"");
  EXPECT_FALSE(JournalExists());
}

TEST_F(FrameTest, UnknownCommandsAreQuoted) {
  // At the top level -h is not a form of help, and an empty argument is an unknown command, unlike
  // no argument at all. The last case shows the quoting: a quote and a newline inside the name
  // appear as escapes, which keeps the message on one line.
  const struct {
    std::string arg, message;
  } cases[] = {
      {"-h", "unknown command \"-h\""},
      {"-help", "unknown command \"-help\""},
      {"List", "unknown command \"List\""},
      {"", "unknown command \"\""},
      {"a\"b\n", "unknown command \"a\\\"b\\n\""},
  };
  for (const auto& c : cases) {
    ExpectFailure(Jot({c.arg}), c.message);
  }
  EXPECT_FALSE(JournalExists());
}

TEST_F(FrameTest, ErrorLineEscapesHtmlSensitiveCharacters) {
  const CommandResult r = Jot({"<a&b>"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "{\"error\":\"unknown command \\\"\\u003ca\\u0026b\\u003e\\\"\"}\n");
}

TEST_F(FrameTest, CommandHelpGoesToStderrAndOpensNothing) {
  for (const std::string command : {"add", "list", "show", "export", "backup"}) {
    // After a command, one dash and two mean the same, and so do h and help.
    for (const std::string flag : {"-h", "--help", "-help", "--h"}) {
      const CommandResult r = Jot({command, flag});
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, "") << r;
      EXPECT_EQ(r.err.rfind("Usage: jotline " + command + " [options]\n\n  -", 0), 0u) << r;
    }
  }
  const CommandResult list = Jot({"list", "--help"});
  EXPECT_NE(list.err.find("  -limit int\n    \tpage size (default 100)\n"), std::string::npos);
  const CommandResult add = Jot({"add", "-h"});
  EXPECT_NE(add.err.find("  -json string\n    \tJSON input, only stdin (-) is supported "
                         "(default \"-\")\n  -no-project\n"),
            std::string::npos);
  EXPECT_NE(add.err.find("\n\nAdd JSON reference:\n"), std::string::npos);
  // An ending check and not a search, so nothing may be printed after these examples.
  EXPECT_TRUE(
      add.err.ends_with("Success examples:\n  {\"id\":\"...\",\"status\":\"created\"}\n"
                        "  {\"id\":\"...\",\"status\":\"existing\"}\n"));
  EXPECT_FALSE(JournalExists());
}

TEST_F(FrameTest, ParseErrorsPrintMessageUsageAndErrorLine) {
  // Messages name a flag with a single dash however it was typed. Flags belong to their command,
  // so --limit is unknown to export although list has it. The twenty-digit number is larger than a
  // 64-bit integer can hold, which is reported differently from text that is not a number.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"list", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"list", "--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"export", "--limit", "5"}, "flag provided but not defined: -limit"},
      {{"list", "---x"}, "bad flag syntax: ---x"},
      {{"list", "--limit"}, "flag needs an argument: -limit"},
      {{"list", "--limit", "abc"}, "invalid value \"abc\" for flag -limit: parse error"},
      {{"list", "--limit=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -limit: value out of range"},
      {{"list", "--untagged=maybe"}, "invalid boolean value \"maybe\" for -untagged: parse error"},
  };
  for (const auto& c : cases) {
    const CommandResult r = Jot(c.args);
    ExpectFailure(r, c.message);
    // The plain message and the command's usage must come first; the JSON error line follows them.
    const std::string head = c.message + "\nUsage: jotline " + c.args[0] + " [options]\n\n";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r;
  }
  EXPECT_FALSE(JournalExists());
}

TEST_F(FrameTest, ChecksRunInTheirFixedOrderBeforeTheDatabaseIsOpened) {
  // The first case breaks three rules at once and must report only the project flags; without
  // those, the second reports the tag flags ahead of the extra word. In "show ID --db x" flag
  // parsing stops at the ID, so the rest count as further IDs. Format names are case-sensitive.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"list", "--project", "a", "--no-project", "--tag", "x", "--untagged", "extra"},
       "--project and --no-project are mutually exclusive"},
      {{"list", "--tag", "x", "--untagged", "extra"},
       "--tag and --untagged are mutually exclusive"},
      {{"show"}, "show requires one entry id"},
      {{"show", "a", "b"}, "show requires one entry id"},
      {{"show", "ID", "--db", "x"}, "show requires one entry id"},
      {{"list", "extra"}, "unexpected positional arguments"},
      {{"backup", "--output", "x", "extra"}, "unexpected positional arguments"},
      {{"list", "--limit", "0"}, "limit must be positive and offset nonnegative"},
      {{"list", "--offset", "-1"}, "limit must be positive and offset nonnegative"},
      {{"backup"}, "--output is required"},
      {{"export", "--format", "html"}, "format must be markdown or json"},
      {{"export", "--format", "JSON"}, "format must be markdown or json"},
  };
  for (const auto& c : cases) ExpectFailure(Jot(c.args), c.message);
  EXPECT_FALSE(JournalExists());
}

TEST_F(FrameTest, OpeningCreatesDirectoriesAndAWalDatabase) {
  JOT_FILE_BACKEND_ONLY();
  ::umask(022);
  SetEnv("JOTLINE_DB", tmp() + "/deep/er/log.db");
  const CommandResult r = Jot({"backup", "--output", tmp() + "/snap.db"});
  ExpectOk(r);
  struct stat st;
  ASSERT_EQ(::stat((tmp() + "/deep/er").c_str(), &st), 0);
  // A umask of 022 clears only write bits for group and others, which 0700 does not have, so the
  // expected mode is 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~0022u);
  const std::string head = ReadFile(tmp() + "/deep/er/log.db").substr(0, 20);
  ASSERT_EQ(head.size(), 20u);
  // The length of 16 takes in the NUL that ends SQLite's header string in the file.
  EXPECT_EQ(head.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(head[18], 2);  // write-ahead logging, recorded in the file
  // Bytes 18 and 19 are the write and read versions of the file format, and both are 2 in
  // write-ahead mode.
  EXPECT_EQ(head[19], 2);
  // The connection was closed: the side files are gone.
  EXPECT_FALSE(Exists(tmp() + "/deep/er/log.db-wal"));
  EXPECT_FALSE(Exists(tmp() + "/deep/er/log.db-shm"));
}

TEST_F(FrameTest, DefaultPathFollowsTheConfigurationDirectory) {
  JOT_FILE_BACKEND_ONLY();
  SetEnv("JOTLINE_DB", "");  // empty counts as unset
  ExpectOk(Jot({"backup", "--output", tmp() + "/a.db"}));
  // Without XDG_CONFIG_HOME the path falls back to .config under the home directory.
  EXPECT_TRUE(Exists(tmp() + "/home/.config/quillnest/log.db"));

  SetEnv("XDG_CONFIG_HOME", tmp() + "/xdg");
  ExpectOk(Jot({"backup", "--output", tmp() + "/b.db"}));
  EXPECT_TRUE(Exists(tmp() + "/xdg/quillnest/log.db"));

  // A relative value is refused, not resolved against the working directory, so nothing may appear
  // there.
  SetEnv("XDG_CONFIG_HOME", "relative/xdg");
  const CommandResult r = Jot({"backup", "--output", tmp() + "/c.db"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_FALSE(Exists(cwd() + "/relative"));

  SetEnv("XDG_CONFIG_HOME", std::nullopt);
  SetEnv("HOME", std::nullopt);
  // With neither variable there is no base for the default path, so the run has to fail.
  const CommandResult no_home = Jot({"backup", "--output", tmp() + "/d.db"});
  EXPECT_EQ(no_home.status, 1) << no_home;
}

TEST_F(FrameTest, RelativeDatabasePathResolvesAgainstTheWorkingDirectory) {
  JOT_FILE_BACKEND_ONLY();
  // The missing directory rel is created along with the database.
  ExpectOk(Jot({"backup", "--db", "rel/j.db", "--output", tmp() + "/snap.db"}));
  EXPECT_TRUE(Exists(cwd() + "/rel/j.db"));
}

TEST_F(FrameTest, ParentThatIsAFileFailsWithoutCreatingTheDatabase) {
  JOT_FILE_BACKEND_ONLY();
  WriteFile(tmp() + "/plain", "x");
  SetEnv("JOTLINE_DB", tmp() + "/plain/log.db");
  // The error names the parent that could not be made a directory, not the database path below it.
  ExpectFailure(Jot({"backup", "--output", tmp() + "/snap.db"}),
                "mkdir " + tmp() + "/plain: not a directory");
}

TEST_F(FrameTest, NotADatabaseFailsWithSqlitesMessageAndStaysUnchanged) {
  JOT_FILE_BACKEND_ONLY();
  MakeDirs(tmp() + "/db");
  const std::string junk(8192, 'j');
  WriteFile(db(), junk);
  ExpectFailure(Jot({"list"}), "file is not a database");
  // A path given by mistake must not cost the user a file, so its bytes have to be the same after
  // the failed open.
  EXPECT_EQ(ReadFile(db()), junk);
}

TEST_F(FrameTest, BackupWritesASnapshotOnceAndPrintsThePathAsTyped) {
  const CommandResult r = Jot({"backup", "--output", "snap.db"});
  ExpectOk(r);
  EXPECT_EQ(r.out, "{\"path\":\"snap.db\",\"status\":\"created\"}\n");
  EXPECT_TRUE(Exists(cwd() + "/snap.db"));

  // Any existing destination is refused and left alone, even an empty file.
  WriteFile(cwd() + "/empty.db", "");
  // These are a finished snapshot, an empty file and a directory. Refusing the first means that
  // repeating a backup command cannot overwrite the earlier result.
  for (const std::string dest : {"snap.db", "empty.db", "."}) {
    ExpectFailure(Jot({"backup", "--output", dest}), "backup destination must not exist");
  }
  EXPECT_EQ(ReadFile(cwd() + "/empty.db"), "");

  // A dangling symbolic link would send the snapshot wherever it points.
  ASSERT_EQ(::symlink((tmp() + "/elsewhere.db").c_str(), (cwd() + "/link.db").c_str()), 0);
  ExpectFailure(Jot({"backup", "--output", "link.db"}), "backup destination must not exist");
  EXPECT_FALSE(Exists(tmp() + "/elsewhere.db"));

  // A missing directory is not created; SQLite reports it.
  const CommandResult missing = Jot({"backup", "--output", "no/such/dir/x.db"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_EQ(missing.out, "");
}

TEST_F(FrameTest, RemovedWorkingDirectoryFailsAfterTheDatabaseIsOpened) {
  const std::string gone = tmp() + "/gone";
  MakeDirs(gone);
  // The child starts in `gone`, which is removed before jotline runs by a
  // shell wrapper: exec keeps the vanished directory as the working directory.
  for (const std::string command : {"list", "show", "export", "backup"}) {
    std::vector<std::string> args = {command};
    // show needs an ID and backup needs an output path; without them the argument checks would
    // fail first and the working directory would never matter.
    if (command == "show") args.push_back("ID");
    if (command == "backup") args = {"backup", "--output", tmp() + "/never.db"};
    RunOptions options;
    options.cwd = gone;
    // With sh -c the word after the script becomes $0 and the rest become $@, so the shell removes
    // its own directory and then replaces itself with jotline and its arguments.
    std::vector<std::string> shell = {"/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$0\" \"$@\"",
                                      JotlineBinary()};
    shell.insert(shell.end(), args.begin(), args.end());
    const CommandResult r = RunProgram(shell, options);
    EXPECT_EQ(r.status, 1) << command << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_TRUE(JournalExists()) << command;
    // The shell removed the directory, and the next command needs it to start in.
    MakeDirs(gone);
  }
}

}  // namespace
}  // namespace jot::testing

namespace jot::testing {
namespace {

// A jotline installed without its server program says so for a server
// journal, whichever way the URI arrives, and never shows the password.
TEST_F(FrameTest, ServerJournalWithoutTheServerProgramFailsClearly) {
  JOT_FILE_BACKEND_ONLY();
  const std::string alone = tmp() + "/alone";
  MakeDirs(alone);
  // The copy sits in a directory of its own, so there is no jotline-pg beside it to hand the run
  // to.
  WriteFile(alone + "/jotline", ReadFile(JotlineBinary()));
  // The copy is run directly and so needs execute permission.
  ASSERT_EQ(::chmod((alone + "/jotline").c_str(), 0755), 0);
  const std::string uri = "postgresql://u:hunter2@/journal?host=/nonexistent";
  // The expected text is fixed and contains no part of the URI, so an exact match also shows that
  // the password was left out.
  const std::string message =
      "open server journal: PostgreSQL support (jotline-pg) is not installed beside jotline";
  ExpectFailure(RunProgram({alone + "/jotline", "list", "--db", uri}, {}), message);
  RunOptions from_environment;
  from_environment.env["JOTLINE_DB"] = uri;
  // This run uses another command and passes the URI through the environment, so the check cannot
  // depend on the --db flag or on list.
  ExpectFailure(RunProgram({alone + "/jotline", "todo", "list"}, from_environment), message);
}

}  // namespace
}  // namespace jot::testing
