// The add command end to end: reading standard input under the size limit,
// strict decoding, where the project comes from, retries, malformed input,
// and several processes adding the same event at once.

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

// ExpectFailure compares the whole message, so this text has to match the program's word for word,
// down to the order of the kinds.
constexpr char kKindMessage[] =
    "kind must be one of milestone, release, deployment, migration, decision, blocker";
constexpr char kConflict[] = "event_key already exists with different content";
// 1 MiB, the largest input still accepted. It counts raw bytes, white space included.
constexpr size_t kLimit = 1048576;

// One stored entry with its columns as text. Rows() fills it by position, so the order of these
// members, of the SELECT list and of the text(i) calls has to change together.
struct Row {
  std::string id, occurred_at, timezone, project, kind, summary, details, source_ref, event_key,
      tags;
};

class AddTest : public JotlineTest {
 protected:
  // Every stored entry, read straight from the file, oldest first.
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    // With a server journal LocalCopy() runs a backup, so each call of Rows() reads a fresh
    // snapshot; rows fetched earlier do not follow later adds.
    std::optional<SqliteFile> file =
        SqliteFile::OpenOrFail(LocalCopy(), SqliteFile::Access::kReadOnly);
    if (!file) return rows;
    // COALESCE turns a missing event_key into "", so a Row cannot tell a missing key from an empty
    // one.
    absl::StatusOr<SqlRows> read = file->Query(
        "SELECT id, occurred_at, timezone, project, kind, summary, details, source_ref, "
        "COALESCE(event_key, ''), tags FROM entries ORDER BY rowid");
    // A failed query also returns no rows. Recording the failure here keeps a test that expects an
    // empty journal from passing because the read broke.
    if (!read.ok()) {
      ADD_FAILURE() << read.status();
      return rows;
    }
    for (const SqlRow& c : *read) {
      auto text = [&](int i) { return c[i].value_or(""); };
      rows.push_back({text(0), text(1), text(2), text(3), text(4), text(5), text(6), text(7),
                      text(8), text(9)});
    }
    return rows;
  }

  // The project an add from the working directory gets stored with.
  std::string ProjectOf(const std::vector<std::string>& args, const std::string& json) {
    // The row is looked up by ID, not by position, because earlier cases of the same test leave
    // their entries in the journal.
    const std::string id = MustCreate(args, json);
    for (const Row& row : Rows()) {
      if (row.id == id) return row.project;
    }
    // Not "", since that is the value stored for an entry without a project and several cases
    // expect it.
    return "<none>";
  }
};

TEST_F(AddTest, ReadsStandardInputByDefault) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"add"}, {"add", "--json", "-"}, {"add", "--json=-"}}) {
    MustCreate(args, R"({"kind":"milestone","summary":"first"})");
  }
  // None of the three adds has an event_key, so equal content is no retry and each one makes its
  // own row.
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, "milestone");
  EXPECT_EQ(rows[0].summary, "first");
  EXPECT_EQ(rows[0].tags, "[]");
}

TEST_F(AddTest, OnlyStandardInputIsRead) {
  WriteFile(cwd() + "/input.json", R"({"kind":"milestone","summary":"x"})");
  // Both input.json and standard input hold a valid entry, so only the value of --json can cause
  // the refusal. Even /dev/stdin, which names the same stream, is refused: "-" is compared as
  // text, not opened as a path.
  for (const std::string value : {"input.json", "", "--", "/dev/stdin"}) {
    ExpectFailure(Jot({"add", "--json", value}, R"({"kind":"milestone","summary":"x"})"),
                  "use --json - to read stdin");
  }
  EXPECT_TRUE(Rows().empty());
}

TEST_F(AddTest, InputLimitIsOneMebibyte) {
  std::string json = R"({"kind":"milestone","summary":"big"})";
  // Spaces after the object are legal JSON padding, so the input is valid and exactly 1048576
  // bytes long. One more space, in the next add, makes 1048577 and is refused for its size alone.
  json.resize(kLimit, ' ');
  MustCreate({"add"}, json);
  ExpectFailure(Jot({"add"}, json + " "), "JSON input exceeds 1 MiB");
  // This is not JSON either, but the size message has to win over a decoding message.
  ExpectFailure(Jot({"add"}, std::string(3 * kLimit, 'x')), "JSON input exceeds 1 MiB");
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(AddTest, DecodeFailures) {
  // The cases also pin the order of the checks. "{}" lacks both kind and summary and reports kind;
  // "null null" reports the second value, not the null. Input with no value at all is "EOF", while
  // a value that was begun and cut off is "unexpected EOF".
  const struct {
    std::string json, message;
  } cases[] = {
      {"", "EOF"},
      {" \n\t\r\n", "EOF"},
      {R"({"kind":"milestone")", "unexpected EOF"},
      {R"({"kind":"mile)", "unexpected EOF"},
      {R"({"kind":"milestone","summary":"x"}{"kind":"milestone","summary":"y"})",
       "expected exactly one JSON object"},
      {R"({"kind":"milestone","summary":"x"} x)", "expected exactly one JSON object"},
      {R"({"kind":"milestone","summary":"x"} {)", "expected exactly one JSON object"},
      {"null", "expected one JSON object"},
      {" null \n", "expected one JSON object"},
      {"null null", "expected exactly one JSON object"},
      {"{}", kKindMessage},
      {R"({"kind":"Milestone","summary":"x"})", kKindMessage},
      {R"({"kind":"milestone","summary":" "})", "summary is required"},
      {R"({"kind":"milestone","summary":"x","id":"A"})", "json: unknown field \"id\""},
      {R"({"kind":"milestone","summary":"x","sourceref":"r"})",
       "json: unknown field \"sourceref\""},
      {R"({"kind":"milestone","summary":"x","source-ref":"r"})",
       "json: unknown field \"source-ref\""},
      {R"({"kind":"milestone","summary":"x","tags":["a,b"]})",
       "tags cannot contain commas or newlines"},
      {R"({"kind":"milestone","summary":"x","timezone":"Z"})",
       "invalid timezone \"Z\": unknown time zone Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ExpectFailure(Jot({"add"}, c.json), c.message);
  }
  // One look after the loop covers all the cases, since a row stored by any of them would still be
  // there.
  EXPECT_TRUE(Rows().empty());
}

// Input no caller should send: whatever it is, one error line, status 1,
// nothing on standard output and nothing stored.
TEST_F(AddTest, MalformedInputFailsCleanly) {
  // Ends just before the value of tags, so a case adds that value and the closing brace, and the
  // tags are the only thing wrong with it.
  const std::string valid_head = R"({"kind":"milestone","summary":"x","tags":)";
  const struct {
    // Used for the trace in place of the input, which can be a mebibyte long or hold NUL bytes.
    const char* name;
    // A std::string made from a plain literal stops at the first NUL, so the NUL cases give a
    // length or append the byte. The two garbage cases are exactly kLimit bytes (1 + 1048575 for
    // the object), so they pass the size check and reach the decoder.
    std::string json;
  } cases[] = {
      {"array", "[]"},
      {"string", R"("milestone")"},
      {"number", "42"},
      {"boolean", "true"},
      {"wrong member type", R"({"kind":1,"summary":"x"})"},
      {"object for a string", R"({"kind":{},"summary":"x"})"},
      {"string for tags", valid_head + R"("a"})"},
      {"deep arrays", std::string(100000, '[')},
      {"deep tags", valid_head + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {"deep objects",
       [] {
         std::string s;
         // Opens 100000 objects and closes none. A reader that used a stack frame for each level,
         // without a bound, could run out of stack instead of reporting an error.
         for (int i = 0; i < 100000; ++i) s += R"({"a":)";
         return s;
       }()},
      {"NUL before", std::string("\0{}", 3)},
      {"NUL inside a string",
       std::string(R"({"kind":"milestone","summary":"a)") + std::string(1, '\0') + R"(b"})"},
      {"NUL after", std::string(R"({"kind":"milestone","summary":"x"})") + std::string(1, '\0')},
      {"huge number", valid_head + "[1e999999999]}"},
      {"long number", R"({"kind":)" + std::string(100000, '9') + "}"},
      {"bad number", R"({"kind":01})"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       R"({"kind":"milestone","summary":"x"})"},
      {"raw newline in string", "{\"kind\":\"milestone\",\"summary\":\"a\nb\"}"},
      {"bad escape", R"({"kind":"milestone","summary":"\x"})"},
      {"single quotes", "{'kind':'milestone'}"},
      {"trailing comma", R"({"kind":"milestone","summary":"x",})"},
      {"garbage", std::string(kLimit, '\xff')},
      {"garbage object", "{" + std::string(kLimit - 1, '"')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = Jot({"add"}, c.json);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    // Has to be an ASSERT: the next check subtracts 1 from the size, which would wrap around for
    // an empty string.
    ASSERT_FALSE(r.err.empty()) << r;
    // The first newline must also be the last byte. For "ab\n" both sides are 2; a second line
    // makes the left side smaller, and a missing newline makes it npos.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r;
    EXPECT_NE(r.ErrorMessage(), "") << r;
  }
  EXPECT_TRUE(Rows().empty());
}

// The counterpart of the "exactly one JSON object" cases: white space may stand before and after
// the object, and nothing else may.
TEST_F(AddTest, TrailingWhiteSpaceIsAccepted) {
  MustCreate({"add"},
             " \n"
             R"({"kind":"milestone","summary":"x"})"
             " \n\t\r\n  ");
}

// Names match in any letter case, and a repeated name replaces the earlier value instead of adding
// to it: tags ["b"] followed by TAGS ["A"] leaves one tag, stored in lower case as "a".
TEST_F(AddTest, MemberNamesMatchByCase) {
  MustCreate({"add"}, R"({"Kind":"decision","SUMMARY":"x","Source_Ref":"pr/1","kind":"release",)"
                      R"("EVENT_KEY":"k","tags":["b"],"TAGS":["A"]})");
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "release");  // the last of the matching members wins
  EXPECT_EQ(rows[0].summary, "x");
  EXPECT_EQ(rows[0].source_ref, "pr/1");
  EXPECT_EQ(rows[0].event_key, "k");
  EXPECT_EQ(rows[0].tags, R"(["a"])");
}

TEST_F(AddTest, TextIsKeptAndRepaired) {
  // Invalid UTF-8 is accepted and stored as U+FFFD; an escaped NUL is text,
  // which a server journal cannot hold: there the add fails whole.
  const std::string input =
      "{\"kind\":\"milestone\",\"summary\":\"  a\xff"
      "b\\u0000c \","
      "\"details\":\"\\n line \\n\\n\",\"event_key\":\" k \",\"tags\":[null]}";
  if (OnServer()) {
    ExpectFailure(Jot({"add"}, input),
                  "server journals cannot store U+0000 (a NUL character) in text");
    EXPECT_TRUE(Rows().empty());
    // The same input without the NUL. The literal is split after \xff because b is a hexadecimal
    // digit and would otherwise be read as part of the escape.
    MustCreate({"add"},
               "{\"kind\":\"milestone\",\"summary\":\"  a\xff"
               "bc \","
               "\"details\":\"\\n line \\n\\n\",\"event_key\":\" k \",\"tags\":[null]}");
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    // Only the summary loses its outer spaces; the details keep their blank lines. The null tag
    // counts as no tag.
    EXPECT_EQ(rows[0].summary, "a\uFFFDbc");
    EXPECT_EQ(rows[0].details, "\n line \n\n");
    EXPECT_EQ(rows[0].tags, "[]");
    return;
  }
  MustCreate({"add"}, input);
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The length is given because the text holds a NUL. It is 7 bytes: a, three for U+FFFD in UTF-8,
  // b, the NUL and c.
  EXPECT_EQ(rows[0].summary, std::string("a\uFFFDb\0c", 7));
  EXPECT_EQ(rows[0].details, "\n line \n\n");
  // Unlike the summary, the key is not trimmed, so " k " and "k" are different keys.
  EXPECT_EQ(rows[0].event_key, " k ");
  EXPECT_EQ(rows[0].tags, "[]");
}

TEST_F(AddTest, ProjectSources) {
  MakeDirs(cwd() + "/sub");
  MakeDirs(tmp() + "/other");
  const std::string kind = R"("kind":"milestone","summary":"x")";
  // An explicit "" stores no project, whereas null counts as not given and falls back to the
  // inferred one. The empty value works only under the exact name, which may be spelled with an
  // escape: "Project":"" is still inferred. The last of repeated members decides, and either flag
  // beats the JSON. Relative paths start at cwd(), which is tmp()/work, so ../other is
  // tmp()/other. The absolute case also shows that a trailing slash is dropped.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string json;
    std::string want;
  } cases[] = {
      {"inferred", {"add"}, "{" + kind + "}", cwd()},
      {"empty string", {"add"}, "{" + kind + R"(,"project":""})", ""},
      {"empty string, spaced", {"add"}, "{" + kind + R"(, "project" :  ""  })", ""},
      {"empty string, last wins", {"add"}, "{" + kind + R"(,"project":"sub","project":""})", ""},
      {"empty string, then a path",
       {"add"},
       "{" + kind + R"(,"project":"","project":"sub"})",
       cwd() + "/sub"},
      {"escaped name", {"add"}, "{" + kind + R"(,"proj\u0065ct":""})", ""},
      {"other case", {"add"}, "{" + kind + R"(,"Project":""})", cwd()},
      {"null", {"add"}, "{" + kind + R"(,"project":null})", cwd()},
      {"relative", {"add"}, "{" + kind + R"(,"project":"sub"})", cwd() + "/sub"},
      {"absolute",
       {"add"},
       "{" + kind + R"(,"project":")" + tmp() + R"(/other/"})",
       tmp() + "/other"},
      {"flag wins",
       {"add", "--project", "../other"},
       "{" + kind + R"(,"project":"sub"})",
       tmp() + "/other"},
      {"flag over empty",
       {"add", "--project", "sub"},
       "{" + kind + R"(,"project":""})",
       cwd() + "/sub"},
      {"no-project wins", {"add", "--no-project"}, "{" + kind + R"(,"project":"sub"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProjectOf(c.args, c.json), c.want);
  }
}

TEST_F(AddTest, ProjectFailures) {
  WriteFile(cwd() + "/file", "x");
  const std::string kind = R"("kind":"milestone","summary":"x")";
  ExpectFailure(Jot({"add"}, "{" + kind + R"(,"project":"file"})"), "project must be a directory");
  // The message names the path after it was joined to the working directory, not as it was typed.
  ExpectFailure(Jot({"add", "--project", "missing"}, "{" + kind + "}"),
                "resolve project: lstat " + cwd() + "/missing: no such file or directory");
  EXPECT_TRUE(Rows().empty());
}

TEST_F(AddTest, ProjectFlagsTogetherFailBeforeReadingInput) {
  // The input would fail to decode if it were read, so getting the flag message shows that the
  // flags are checked first.
  ExpectFailure(Jot({"add", "--project", "x", "--no-project"}, "not json"),
                "--project and --no-project are mutually exclusive");
}

TEST_F(AddTest, ProjectIsInferredFromGit) {
  const std::string repo = MakeRepo(tmp() + "/repo");
  MakeDirs(repo + "/sub/dir");
  const std::string json = R"({"kind":"milestone","summary":"x"})";
  // Run two levels below the top of the repository, so the inferred project (the top) and the
  // explicit "." (the subdirectory) cannot be mistaken for each other.
  const std::string inferred = MustCreate({"add"}, json, repo + "/sub/dir");
  // An explicit "." is that directory, without asking git.
  const std::string dot = MustCreate({"add", "--project", "."}, json, repo + "/sub/dir");
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // Rows come in insertion order from a file, in ID order from a server copy.
  const Row& first = rows[0].id == inferred ? rows[0] : rows[1];
  const Row& second = rows[0].id == dot ? rows[0] : rows[1];
  // If an ID was not found, the selection above fell back to rows[1]; these two checks catch that
  // before the projects are compared.
  EXPECT_EQ(first.id, inferred);
  EXPECT_EQ(second.id, dot);
  EXPECT_EQ(first.project, repo);
  EXPECT_EQ(second.project, repo + "/sub/dir");
}

TEST_F(AddTest, RetryPrintsTheStoredId) {
  const std::string json =
      R"({"kind":"release","summary":"v1","event_key":"release-v1","tags":["a","B"]})";
  const std::string id = MustCreate({"add"}, json);
  // The same entry written differently: members in another order, spaces around v1, and tags that
  // differ in order, case and spacing. It counts as a retry, so the comparison is made on the
  // cleaned-up values and not on the JSON text.
  const std::string retry =
      R"({"tags":["b"," A"],"event_key":"release-v1","summary":" v1 ","kind":"release"})";
  const CommandResult again = Jot({"add"}, retry);
  ExpectOk(again);
  EXPECT_EQ(again.out, R"({"id":")" + id +
                           R"(","status":"existing"})"
                           "\n");

  // The same key with another summary is neither a retry nor an update: it fails, and the stored
  // row keeps "v1".
  ExpectFailure(Jot({"add"}, R"({"kind":"release","summary":"v2","event_key":"release-v1"})"),
                kConflict);
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].summary, "v1");
}

// Eight processes add the same project and event key at once: the unique
// index lets exactly one insert win, and the others read the winner.
class ConcurrentAddTest : public AddTest {
 protected:
  // The database already exists (a failed add still creates it), so the
  // race is between the inserts, not between first-time opens.
  std::vector<CommandResult> RunAtOnce(const std::vector<std::string>& inputs) {
    ExpectFailure(Jot({"add"}, ""), "EOF");
    // Sized before any thread starts, so each thread writes only its own element and no lock is
    // needed. The vector must not grow while they run.
    std::vector<CommandResult> results(inputs.size());
    // The count has to equal the number of threads; with fewer threads than that, all of them
    // would wait forever.
    std::latch start(static_cast<std::ptrdiff_t>(inputs.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < inputs.size(); ++i) {
      // i is captured by value because the loop goes on changing it. The rest is captured by
      // reference, which holds because every thread is joined before this function returns. Jot
      // only reads the fixture, so the calls may overlap.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = Jot({"add"}, inputs[i]);
      });
    }
    for (std::thread& t : threads) t.join();
    return results;
  }
};

TEST_F(ConcurrentAddTest, SameContentCreatesOnce) {
  const std::string json = R"({"kind":"deployment","summary":"prod","event_key":"deploy-42"})";
  const std::vector<CommandResult> results = RunAtOnce(std::vector<std::string>(8, json));
  int created = 0;
  std::string id;
  std::vector<std::string> ids;
  for (const CommandResult& r : results) {
    ExpectOk(r);
    // StatusId returns "" when the output reports another status, so the two calls sort each
    // result into winner or retry.
    if (!r.StatusId("created").empty()) {
      ++created;
      id = r.StatusId("created");
    } else if (!r.StatusId("existing").empty()) {
      ids.push_back(r.StatusId("existing"));
    } else {
      ADD_FAILURE() << "unexpected output: " << r;
    }
  }
  EXPECT_EQ(created, 1);
  // Compared only now because a loser can come before the winner in results, when id is still
  // empty.
  for (const std::string& other : ids) EXPECT_EQ(other, id);
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
}

TEST_F(ConcurrentAddTest, DifferentContentRefusesTheLosers) {
  std::vector<std::string> inputs;
  // Each input has its own summary, so the stored row shows which attempt won.
  for (int i = 0; i < 8; ++i) {
    inputs.push_back(R"({"kind":"deployment","summary":"attempt )" + std::to_string(i) +
                     R"(","event_key":"deploy-42"})");
  }
  const std::vector<CommandResult> results = RunAtOnce(inputs);
  int created = 0;
  std::string id, summary;
  for (size_t i = 0; i < results.size(); ++i) {
    const CommandResult& r = results[i];
    // With differing content a loser is refused with the conflict message; it does not get the
    // winner's ID as in the test above.
    if (r.status == 0 && !r.StatusId("created").empty()) {
      ++created;
      id = r.StatusId("created");
      // results keeps the order of the inputs, so index i here is the i of the attempt that was
      // sent.
      summary = "attempt " + std::to_string(i);
    } else {
      ExpectFailure(r, kConflict);
    }
  }
  EXPECT_EQ(created, 1);
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].summary, summary);
}

}  // namespace
}  // namespace jot::testing
