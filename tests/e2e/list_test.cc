// The reading commands end to end: list paging and filters, the --project
// forms, show, export in both formats, and an export whose standard output
// goes away part-way through.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

// Entries come from two sources: Add and AddAt run the binary once per entry, while InsertRows
// writes the rows with SQL, for tests that need hundreds or thousands of them. Every test starts
// on a journal of its own.
class ListTest : public JotlineTest {
 protected:
  // Adds an entry and returns its ID; fails the test unless it was created.
  std::string Add(const std::string& json, const std::vector<std::string>& flags = {},
                  const std::string& cwd = "") {
    std::vector<std::string> args = {"add"};
    args.insert(args.end(), flags.begin(), flags.end());
    return MustCreate(args, json, cwd);
  }

  // An entry of kind milestone in UTC, without a project.
  std::string AddAt(const std::string& summary, const std::string& occurred_at) {
    // The summary and the time are pasted into the JSON as they are, so callers must pass text
    // that needs no escaping, without quotes or backslashes.
    return Add(R"({"kind":"milestone","timezone":"UTC","summary":")" + summary +
                   R"(","occurred_at":")" + occurred_at + R"("})",
               {"--no-project"});
  }

  // Inserts `count` rows straight into the database (created first through
  // the binary), one second apart, each with `details_size` bytes of details.
  void InsertRows(int count, size_t details_size = 0) {
    const std::string details(details_size, 'd');
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i) {
      char id[16], at[40], summary[32];
      // Zero padding to six digits keeps the IDs the same length and in row order: row 2499 is
      // ROW002499.
      std::snprintf(id, sizeof id, "ROW%06d", i);
      // The index is split into day, hour, minute and second, so row 2499 falls at 00:41:39 on 1
      // January. The day is not carried into the next month, which limits `count` to 31 days of
      // seconds (2,678,400).
      std::snprintf(at, sizeof at, "2026-01-%02dT%02d:%02d:%02d.000000000Z", 1 + i / 86400,
                    i / 3600 % 24, i / 60 % 60, i % 60);
      std::snprintf(summary, sizeof summary, "entry %d", i);
      rows.push_back({id, at, summary, details});
    }
    std::optional<SqliteFile> seed = SqliteFile::OpenOrFail(SeedPath());
    // A fatal assertion here returns from InsertRows only; the calling test goes on and then fails
    // on its own expectations.
    ASSERT_TRUE(seed.has_value());
    const absl::Status inserted = seed->InsertRows(
        "INSERT INTO entries(id, occurred_at, timezone, project, tags, kind, "
        "summary, details) VALUES(?,?,'UTC','/p','[\"t\"]','milestone',?,?)",
        rows);
    ASSERT_TRUE(inserted.ok()) << inserted;
    // Gives up the SqliteFile before PublishSeed takes over the rows written through it.
    seed.reset();
    PublishSeed();
  }

  // A failure whose message begins with `prefix` and goes on after it.
  static void ExpectFailurePrefix(const CommandResult& r, const std::string& prefix) {
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    // ErrorMessage returns "" for a malformed error line, which then fails the prefix check below
    // as well.
    const std::string message = r.ErrorMessage();
    EXPECT_TRUE(message.starts_with(prefix) && message.size() > prefix.size()) << r;
  }
};

// The export counterpart of ExpectOk, without its demand for a final newline: a Markdown export
// with no entries succeeds and prints nothing at all.
std::string ExportOk(const CommandResult& r) {
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "") << r;
  return r.out;
}

TEST_F(ListTest, EmptyDatabase) {
  EXPECT_EQ(Jot({"list"}).out, "[]\n");
  EXPECT_EQ(ExportOk(Jot({"export"})), "");
  EXPECT_EQ(ExportOk(Jot({"export", "--format", "json"})), "[]\n");
  ExpectFailure(Jot({"show", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}),
                "entry not found: ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

TEST_F(ListTest, LimitAndOffsetPage) {
  const std::string first = AddAt("one", "2026-10-01T00:00:00Z");
  const std::string second = AddAt("two", "2026-10-02T00:00:00Z");
  const std::string third = AddAt("three", "2026-10-03T00:00:00Z");
  // Collects the IDs in the order they are printed, so that comparing with `want` checks the
  // sorting as well as the selection.
  auto ids = [](const std::string& out) {
    std::vector<std::string> found;
    static const std::regex id(R"re("id":"([A-Z2-7]{26})")re");
    for (std::sregex_iterator it(out.begin(), out.end(), id), end; it != end; ++it) {
      found.push_back((*it)[1]);
    }
    return found;
  };
  using V = std::vector<std::string>;
  // The order is newest first. With three entries, offset 2 leaves only the oldest even though the
  // limit is 2, and offset 3 is past the end, which is an empty list and not an error.
  const struct {
    std::vector<std::string> args;
    V want;
  } cases[] = {
      {{"list"}, {third, second, first}},
      {{"list", "--limit", "2"}, {third, second}},
      {{"list", "--limit", "2", "--offset", "2"}, {first}},
      {{"list", "--offset", "3"}, {}},
  };
  for (const auto& c : cases) {
    const CommandResult r = Jot(c.args);
    ExpectOk(r);
    EXPECT_EQ(ids(r.out), c.want) << r;
  }
  // The ID comparison above would accept any output without IDs; this pins the exact text of an
  // empty page.
  EXPECT_EQ(Jot({"list", "--offset", "3"}).out, "[]\n");
}

TEST_F(ListTest, ShowPrintsTheObjectListPrints) {
  const std::string id = Add(
      R"({"kind":"decision","summary":"<S>\u2028&x","tags":["B","a"],"details":"d",)"
      R"("source_ref":"r","event_key":"k","timezone":"+07:00","occurred_at":"2026-10-18T09:30:00+07:00"})",
      {"--no-project"});
  const CommandResult list = Jot({"list"});
  ExpectOk(list);
  const CommandResult show = Jot({"show", id});
  ExpectOk(show);
  // Dropping show's final newline and adding brackets must give the one-entry list byte for byte.
  EXPECT_EQ(list.out, "[" + show.out.substr(0, show.out.size() - 1) + "]\n");
  EXPECT_EQ(show.out,
            R"({"tags":["a","b"],"id":")" + id +
                R"(","occurred_at":"2026-10-18T02:30:00.000000000Z","timezone":"+07:00",)"
                R"("project":"","kind":"decision","summary":"\u003cS\u003e\u2028\u0026x",)"
                R"("details":"d","source_ref":"r","event_key":"k"})"
                "\n");

  // IDs are matched exactly, with no case folding or trimming. The second message has two spaces,
  // one of its own and one from the argument.
  std::string lower = id;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  ExpectFailure(Jot({"show", lower}), "entry not found: " + lower);
  ExpectFailure(Jot({"show", " " + id}), "entry not found:  " + id);
}

TEST_F(ListTest, ProjectForms) {
  const std::string root = MakeRepo(cwd() + "/repo");
  MakeDirs(root + "/sub");
  RunOptions in_sub;
  // The entry is added from a subdirectory, yet its project must be the repository root, which the
  // check on `"project"` below confirms.
  in_sub.cwd = root + "/sub";
  in_sub.stdin_data = R"({"kind":"milestone","summary":"in repo"})";
  ExpectOk(Jot({"add"}, in_sub));
  const std::string loose = AddAt("loose", "2026-10-01T00:00:00Z");
  ASSERT_EQ(::symlink((root).c_str(), (cwd() + "/link").c_str()), 0);

  // The same options now serve the reading commands, which get no input.
  in_sub.stdin_data.clear();
  const CommandResult dot = Jot({"list", "--project", "."}, in_sub);
  ExpectOk(dot);
  EXPECT_NE(dot.out.find(R"("summary":"in repo")"), std::string::npos) << dot;
  EXPECT_NE(dot.out.find(R"("project":")" + root + R"(")"), std::string::npos) << dot;
  EXPECT_EQ(dot.out.find("loose"), std::string::npos) << dot;

  // The same entries, named other ways; only the absolute forms are verbatim.
  EXPECT_EQ(Jot({"list", "--project", root}).out, dot.out);
  // Relative forms are resolved against the working directory of the run, following the symlink,
  // and end at the repository root, so the output equals that of ".".
  EXPECT_EQ(Jot({"list", "--project", "repo"}).out, dot.out);
  EXPECT_EQ(Jot({"list", "--project", "./link/sub/.."}).out, dot.out);
  EXPECT_EQ(Jot({"list", "--project", ".."}, in_sub).out, dot.out);
  // An absolute path is compared as text with the stored project. A trailing slash, the symlink's
  // path or a ".." therefore matches nothing, although each names the same directory.
  EXPECT_EQ(Jot({"list", "--project", root + "/"}).out, "[]\n");
  EXPECT_EQ(Jot({"list", "--project", cwd() + "/link"}).out, "[]\n");
  EXPECT_EQ(Jot({"list", "--project", root + "/sub/.."}).out, "[]\n");
  EXPECT_EQ(ExportOk(Jot({"export", "--format", "json", "--project", "."}, in_sub)), dot.out);

  const CommandResult none = Jot({"list", "--no-project"});
  ExpectOk(none);
  EXPECT_NE(none.out.find(loose), std::string::npos) << none;
  EXPECT_EQ(none.out.find("in repo"), std::string::npos) << none;
}

TEST_F(ListTest, BadProjectFailsBeforeAnythingIsPrinted) {
  AddAt("x", "2026-10-01T00:00:00Z");
  WriteFile(cwd() + "/file.txt", "x");
  for (const std::string command : {"list", "export"}) {
    SCOPED_TRACE(command);
    // Nothing called "sub" exists here, so resolving fails; file.txt does exist and gets as far as
    // the directory check.
    ExpectFailurePrefix(Jot({command, "--project", "sub"}), "resolve project: ");
    ExpectFailure(Jot({command, "--project", "file.txt"}), "project must be a directory");
    // "~" is not expanded: it names a directory "~" under the working one.
    ExpectFailurePrefix(Jot({command, "--project", "~"}), "resolve project: ");
  }
  // The project is checked before --date is compared with --since.
  ExpectFailurePrefix(
      Jot({"export", "--project", "sub", "--date", "2026-10-01", "--since", "2026-10-01"}),
      "resolve project: ");
}

TEST_F(ListTest, FailingFiltersPrintNothing) {
  AddAt("x", "2026-10-01T00:00:00Z");
  // 2026-02-30 has the right shape but is no real day, while 2026-1-5 lacks the zero padding. The
  // case with both a bad zone and a bad date expects the zone's message, so the zone is checked
  // first. The last case has no flags and takes its bad zone from the environment.
  const struct {
    std::vector<std::string> args;
    std::string message;  // a prefix when it ends in ": "
    std::map<std::string, std::optional<std::string>> env = {};
  } cases[] = {
      {{"--since", "2026-02-30"}, "date must be YYYY-MM-DD: "},
      {{"--until", "2026-1-5"}, "date must be YYYY-MM-DD: "},
      {{"--since", "2026-10-18", "--until", "2026-10-01"}, "since must not be after until"},
      {{"--timezone", "Mars/Base"}, "invalid timezone \"Mars/Base\": unknown time zone Mars/Base"},
      {{"--timezone", "+7:00", "--since", "bad"}, "invalid timezone offset \"+7:00\""},
      {{}, "invalid timezone offset \"+25:00\"", {{"JOTLINE_TIMEZONE", "+25:00"}}},
  };
  for (const std::string command : {"list", "export"}) {
    for (const auto& c : cases) {
      std::vector<std::string> args = {command};
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunOptions options;
      options.env = c.env;
      SCOPED_TRACE(::testing::PrintToString(args));
      const CommandResult r = Jot(args, options);
      if (c.message.ends_with(": ")) {
        ExpectFailurePrefix(r, c.message);
      } else {
        ExpectFailure(r, c.message);
      }
    }
  }
}

TEST_F(ListTest, ExportDate) {
  // The outer entries sit right at the edges of 18 October in UTC: one second before it starts and
  // the first instant after it ends.
  AddAt("before", "2026-10-17T23:59:59Z");
  const std::string on = AddAt("on", "2026-10-18T12:00:00Z");
  AddAt("after", "2026-10-19T00:00:00Z");
  for (const auto& extra : std::vector<std::vector<std::string>>{{"--since", "2026-10-01"},
                                                                 {"--until", "2026-10-30"}}) {
    std::vector<std::string> args = {"export", "--date", "2026-10-18"};
    args.insert(args.end(), extra.begin(), extra.end());
    ExpectFailure(Jot(args), "--date cannot be combined with --since or --until");
  }
  const std::string day =
      ExportOk(Jot({"export", "--format", "json", "--date", "2026-10-18", "--timezone", "UTC"}));
  // One date must select the same entries as a range that starts and ends on it, as both ends are
  // inclusive.
  EXPECT_EQ(
      day,
      Jot({"list", "--since", "2026-10-18", "--until", "2026-10-18", "--timezone", "UTC"}).out);
  EXPECT_NE(day.find(on), std::string::npos) << day;
  EXPECT_EQ(day.find("before"), std::string::npos) << day;
  EXPECT_EQ(day.find("after"), std::string::npos) << day;
  // Read in the zone seven hours ahead, the day starts at 17:00 UTC before.
  const std::string bangkok =
      ExportOk(Jot({"export", "--date", "2026-10-18", "--timezone", "Asia/Bangkok"}));
  // In Bangkok, 23:59:59 UTC on the 17th is 06:59:59 on the 18th, so "before" now belongs to the
  // day, while "after" is 07:00 on the 19th. `rfind` with position 0 tests the start of the text:
  // "on" is newer and comes first.
  EXPECT_EQ(bangkok.rfind("## on\n\n", 0), 0u) << bangkok;
  EXPECT_NE(bangkok.find("## before\n\n"), std::string::npos) << bangkok;
  EXPECT_EQ(bangkok.find("## after"), std::string::npos) << bangkok;
  ExpectFailurePrefix(Jot({"export", "--date", "2026-02-30"}), "date must be YYYY-MM-DD: ");
}

TEST_F(ListTest, ExportMarkdownBlocks) {
  Add(R"({"kind":"release","summary":"S","details":"D","tags":["b","a"],"source_ref":"R",)"
      R"("timezone":"+07:00","occurred_at":"2026-10-18T09:30:00+07:00","event_key":"k"})",
      {"--no-project"});
  Add(R"({"kind":"blocker","summary":"<plain>","timezone":"UTC","occurred_at":"2026-10-17T00:00:00Z"})",
      {"--project", "."});
  // An empty project keeps its line, and empty details keep their blank paragraph, hence the four
  // newlines after "blocker"; the tags and source lines are left out when there are none. Unlike
  // the JSON, Markdown prints <plain> unescaped. The working directory is no repository, so it is
  // itself the project.
  EXPECT_EQ(ExportOk(Jot({"export"})),
            "## S\n\n- Time: 2026-10-18T02:30:00.000000000Z (+07:00)\n- Project: \n"
            "- Kind: release\n\nD\n\nTags: #a #b\n\nSource: R\n\n"
            "## <plain>\n\n- Time: 2026-10-17T00:00:00.000000000Z (UTC)\n- Project: " +
                cwd() + "\n- Kind: blocker\n\n\n\n");
  EXPECT_EQ(ExportOk(Jot({"export", "--format", "markdown", "--kind", "none"})), "");
}

TEST_F(ListTest, ExportReadsEveryPageNewestFirst) {
  InsertRows(2500);
  const std::string json = ExportOk(Jot({"export", "--format", "json"}));
  // The limit is above the 2500 rows, so the list holds them all and any row that export skips,
  // repeats or reorders shows up.
  EXPECT_EQ(json, Jot({"list", "--limit", "3000"}).out);
  // The 6 is the length of `"id":"`, so the newest row must be the first object.
  EXPECT_EQ(json.find("ROW002499"), json.find("\"id\":\"") + 6);
  // The rows carry the tag "t"; filtering by "T" must still find every one.
  EXPECT_EQ(json.size(), ExportOk(Jot({"export", "--format", "json", "--tag", "T"})).size());

  const std::string markdown = ExportOk(Jot({"export"}));
  // Each block has one "## " heading, and the seeded text contains no other, so counting headings
  // counts entries.
  size_t blocks = 0;
  for (size_t at = markdown.find("## "); at != std::string::npos;
       at = markdown.find("## ", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 2500u);
  EXPECT_EQ(markdown.rfind("## entry 2499\n\n", 0), 0u);
  EXPECT_TRUE(
      markdown.ends_with("## entry 0\n\n- Time: 2026-01-01T00:00:00.000000000Z (UTC)\n"
                         "- Project: /p\n- Kind: milestone\n\n\n\nTags: #t\n\n"));
}

TEST_F(ListTest, WriteErrorOnAFullDevice) {
  // Some rows are needed, since an empty Markdown export would write nothing and so could not
  // fail.
  InsertRows(3);
  // /dev/full opens normally but fails writes with ENOSPC. The descriptor stays open in this
  // process, so both formats can use it.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const std::string format : {"markdown", "json"}) {
    const CommandResult r = JotWithStdout({"export", "--format", format}, full);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.ErrorMessage(), "write: no space left on device") << r;
  }
  ::close(full);
}

TEST_F(ListTest, WriteErrorPartWayKeepsEarlierBlocks) {
  // About 400 KiB of Markdown: far more than a pipe holds.
  InsertRows(200, 2000);
  const std::string full = ExportOk(Jot({"export"}));
  // The export must outgrow the pipe, or the child could finish writing before the reader closes
  // and never see an error.
  ASSERT_GT(full.size(), 300000u);

  const CommandResult r = JotIntoClosedPipe({"export"}, 8192);
  // Status 1, not -1, shows that the child reported the failed write instead of dying from
  // SIGPIPE.
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out.size(), 8192u);
  // A block is about 2,100 bytes, so the 8192 bytes read hold three whole blocks and part of a
  // fourth, and must match the full export exactly.
  EXPECT_EQ(full.compare(0, r.out.size(), r.out), 0) << "not a prefix of the export";
  EXPECT_EQ(r.ErrorMessage(), "write: broken pipe") << r;
}

}  // namespace
}  // namespace jot::testing
