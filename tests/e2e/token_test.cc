// The token commands through the real jotline, so through its hand-off to
// jotline-serve: add shows a token's text once, list never shows it (nor
// its digest), names are unique, scopes are read or write, revoke deletes,
// and --project . names the current project. A jotline without
// jotline-serve beside it says so, and still answers the help.
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace jot::testing {
namespace {

// Runs token commands one after another and checks exit status, exact output text and, in places,
// the bytes of the journal file. Within a test the steps build on each other: a token added early
// is what a later list, duplicate add or revoke works on, so their order matters. Several tests
// add the name ci and expect success, so each test needs to start with no tokens. The class adds
// nothing to its base and only names the suite. Most runs go through Jot; the last test also
// starts a copied binary through RunProgram.
class TokenTest : public JotlineTest {};

TEST_F(TokenTest, AddShowsTheTextOnceAndListNeverShowsTheSecret) {
  const CommandResult added = Jot({"token", "add", "ci", "--scope", "write"});
  ExpectOk(added);
  // Group 1 is the whole token text and group 2 its last 64 hex digits, the secret. The match must
  // cover all of the output, newline included.
  static const std::regex shape(
      R"re(\{"name":"ci","token":"(jtk_[0-9a-f]{16}_([0-9a-f]{64}))"\}\n)re");
  // The matches point into added.out, so that string has to stay alive and unchanged until the
  // groups are copied out below.
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(added.out, parts, shape)) << added.out;
  const std::string text = parts[1];
  const std::string secret = parts[2];
  ExpectOk(Jot({"token", "add", "--scope", "read", "reader"}));

  const CommandResult listed = Jot({"token", "list"});
  ExpectOk(listed);
  // The whole output has to match, so an extra field in either object, such as a digest, fails
  // here.
  static const std::regex listing(
      R"re(\[\{"created_at":"[0-9T:.\-]+Z","last_used_at":null,"name":"ci","project":null,)re"
      R"re("scope":"write"\},\{"created_at":"[0-9T:.\-]+Z","last_used_at":null,"name":"reader",)re"
      R"re("project":null,"scope":"read"\}\]\n)re");
  EXPECT_TRUE(std::regex_match(listed.out, listing)) << listed.out;
  EXPECT_EQ(listed.out.find(secret), std::string::npos);
  // Skipping the 4 characters of "jtk_" leaves the 16 hex digits before the second underscore,
  // which list must not reveal either.
  EXPECT_EQ(listed.out.find(text.substr(4, 16)), std::string::npos) << "the lookup part";
  // Nothing the journal holds is the secret: only its digest is stored.
  const std::string copy = LocalCopy();
  // With write-ahead logging, recent rows may still be only in the -wal file, so it is searched as
  // well when it exists.
  for (const std::string& file : {copy, copy + "-wal"}) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) continue;
    EXPECT_EQ(ReadFile(file).find(secret), std::string::npos) << file;
  }
}

TEST_F(TokenTest, RefusalsAndRevoke) {
  ExpectOk(Jot({"token", "add", "ci", "--scope", "read"}));
  // The first row needs the ci token added above, and it is refused although its scope differs:
  // the name alone decides.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"token", "add", "ci", "--scope", "write"}, "token ci already exists"},
      {{"token", "add", "other", "--scope", "admin"}, "--scope must be read or write"},
      {{"token", "add", "other"}, "--scope must be read or write"},
      {{"token", "add", "bad name", "--scope", "read"},
       "token name must be 1 to 64 of A-Z, a-z, 0-9, '.', '_' and '-', starting with a letter or "
       "digit"},
      {{"token", "add", "--scope", "read"}, "token add requires one token name"},
      {{"token", "revoke"}, "token revoke requires one token name"},
      {{"token", "list", "extra"}, "unexpected positional arguments"},
      {{"token", "rotate", "ci"}, "unknown token command \"rotate\""},
  };
  for (const auto& c : refused) {
    // The revoke row has only two arguments, so args[2] is read only after the size check.
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    ExpectFailure(Jot(c.args), c.message);
  }
  const CommandResult revoked = Jot({"token", "revoke", "ci"});
  ExpectOk(revoked);
  EXPECT_EQ(revoked.out, "{\"name\":\"ci\",\"status\":\"revoked\"}\n");
  ExpectFailure(Jot({"token", "revoke", "ci"}), "token not found: ci");
  // An empty list also shows that none of the refused adds, such as "other", left a token behind.
  EXPECT_EQ(Jot({"token", "list"}).out, "[]\n");
  // The name is free again.
  ExpectOk(Jot({"token", "add", "ci", "--scope", "write"}));
}

TEST_F(TokenTest, ProjectDotIsTheCurrentProject) {
  const std::string repo = MakeRepo(cwd() + "/app");
  RunOptions in_repo;
  // Only runs given in_repo start inside the repository, and "." is resolved from there. The
  // "named" token is added without it because its path is absolute.
  in_repo.cwd = repo;
  ExpectOk(Jot({"token", "add", "app", "--scope", "read", "--project", "."}, in_repo));
  ExpectOk(Jot({"token", "add", "named", "--scope", "read", "--project", "/srv/other"}));
  const CommandResult listed = Jot({"token", "list"});
  ExpectOk(listed);
  EXPECT_NE(listed.out.find("\"name\":\"app\",\"project\":\"" + repo + "\""), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("\"name\":\"named\",\"project\":\"/srv/other\""), std::string::npos)
      << listed.out;

  // By repository, "." is the repository's name, as list --project reads it.
  ExpectOk(Jot({"projects", "--by", "repository"}));
  // The remote gives the repository its name: the expected project is the URL without its scheme
  // and ".git" ending.
  Git({"remote", "add", "origin", "https://example.com/acme/app.git"}, repo);
  ExpectOk(Jot({"token", "add", "byname", "--scope", "read", "--project", "."}, in_repo));
  EXPECT_NE(
      Jot({"token", "list"}).out.find("\"name\":\"byname\",\"project\":\"example.com/acme/app\""),
      std::string::npos);
}

TEST_F(TokenTest, AJournalWithoutTokensStaysAsItWas) {
  JOT_FILE_BACKEND_ONLY();
  ExpectOk(Jot({"list"}));
  // Taken after the first list, so anything that run creates or sets up already counts as the
  // starting state.
  const std::string before = ReadFile(db());
  EXPECT_EQ(Jot({"token", "list"}).out, "[]\n");
  ExpectFailure(Jot({"token", "revoke", "ci"}), "token not found: ci");
  // A byte comparison catches even a table created just to answer that there are no tokens.
  EXPECT_EQ(ReadFile(db()), before);
}

TEST_F(TokenTest, WithoutJotlineServeTheRunFailsAndHelpIsStillAnswered) {
  JOT_FILE_BACKEND_ONLY();
  const char* bin = std::getenv("JOTLINE_BIN");
  // Stops the test before bin is made into a std::string, which must not be given a null pointer.
  ASSERT_NE(bin, nullptr);
  const std::string alone = tmp() + "/alone/jotline";
  ASSERT_EQ(
      std::system(("mkdir -p " + tmp() + "/alone && cp " + std::string(bin) + " " + alone).c_str()),
      0);
  // The outer type is spelled out because nested braces alone give the loop no type to deduce.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"token", "list"}, {"token", "add", "ci", "--scope", "read"}, {"serve"}}) {
    std::vector<std::string> argv = {alone};
    argv.insert(argv.end(), args.begin(), args.end());
    ExpectFailure(RunProgram(argv, {}),
                  args[0] + ": HTTP support (jotline-serve) is not installed beside jotline");
  }
  // The token command's own help is expected on standard output, while the help of token add and
  // serve is read from standard error.
  const CommandResult token_help = RunProgram({alone, "token", "--help"}, {});
  EXPECT_EQ(token_help.status, 0);
  EXPECT_TRUE(token_help.out.starts_with("Usage: jotline token <command> [options]\n"));
  const CommandResult add_help = RunProgram({alone, "token", "add", "--help"}, {});
  EXPECT_EQ(add_help.status, 0);
  EXPECT_NE(add_help.err.find("  -scope string\n"), std::string::npos) << add_help.err;
  const CommandResult serve_help = RunProgram({alone, "serve", "--help"}, {});
  EXPECT_EQ(serve_help.status, 0);
  EXPECT_TRUE(serve_help.err.starts_with("Usage: jotline serve [options]\n")) << serve_help.err;
  // The same answers as the program with jotline-serve beside it.
  EXPECT_EQ(Jot({"serve", "--help"}).err, serve_help.err);
  EXPECT_EQ(Jot({"token", "add", "--help"}).err, add_help.err);
}

}  // namespace
}  // namespace jot::testing
