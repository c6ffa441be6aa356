// The report command end to end: the page on standard output or in a file
// replaced in one step, export's checks and filters, the open todos of the
// same projects, days read in the report's zone, and the page's bytes
// staying the same for the same journal. What the page looks like in a
// browser is checked in tests/report.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/sqlite_file.h"

namespace jot::testing {
namespace {

// Runs the jotline program as a user would and searches the HTML it prints or writes for exact
// fragments, so a change to the page's markup can fail tests here. A test first fills a journal,
// mostly through Add and AddAt, then takes the page from Page, which has already checked the exit
// status, the error stream and both ends of the document. Occurrences and Total turn the page into
// counts, and WithoutGeneratedLine makes two runs comparable. Tests that expect a failure call Jot
// themselves, since Page accepts only a successful run.
class ReportTest : public JotlineTest {
 protected:
  // Returns what MustCreate gives back for the new entry, which tests use as its ID, for show, for
  // recap sources and for the page's anchors. The flags go after the add command and the JSON is
  // passed separately.
  std::string Add(const std::string& json, const std::vector<std::string>& flags = {},
                  const std::string& cwd = "") {
    std::vector<std::string> args = {"add"};
    args.insert(args.end(), flags.begin(), flags.end());
    return MustCreate(args, json, cwd);
  }

  // An entry without a project, in UTC.
  std::string AddAt(const std::string& kind, const std::string& summary,
                    const std::string& occurred_at) {
    // The values are pasted into the JSON without escaping, so a summary holding a quote or a
    // backslash would break the input.
    return Add(R"({"kind":")" + kind + R"(","timezone":"UTC","summary":")" + summary +
                   R"(","occurred_at":")" + occurred_at + R"("})",
               {"--no-project"});
  }

  // The page of a successful report on standard output.
  std::string Page(const std::vector<std::string>& flags, const RunOptions& options = {}) {
    std::vector<std::string> args = {"report"};
    args.insert(args.end(), flags.begin(), flags.end());
    const CommandResult r = Jot(args, options);
    // These are EXPECT checks because ASSERT can't be used in a function that returns a value.
    // After a failed run the caller still gets the output, and its own searches go on.
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_TRUE(r.out.starts_with("<!DOCTYPE html>\n<!-- generated ")) << r;
    // Together with the check of the opening lines, this catches a page cut short even when the
    // exit status is 0.
    EXPECT_TRUE(r.out.ends_with("</html>\n")) << r;
    return r.out;
  }

  // The files in the working directory.
  std::set<std::string> WorkFiles() {
    std::set<std::string> names;
    DIR* d = ::opendir(cwd().c_str());
    // A directory that can't be opened gives a null entry at once, so the result is an empty set
    // and the caller's comparison with the expected names fails.
    while (dirent* e = d == nullptr ? nullptr : ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    if (d != nullptr) ::closedir(d);
    return names;
  }
};

// The page without its second line, the one that says when it was made.
std::string WithoutGeneratedLine(const std::string& page) {
  // The generated line sits between the first and second line feeds. It is cut out whole, and the
  // line before it and everything after it stay byte for byte.
  const size_t start = page.find('\n') + 1;
  // The 15 is the length of the expected prefix, trailing space included. Checking it first keeps
  // the function from silently dropping some other line if the page's opening changes.
  EXPECT_EQ(page.compare(start, 15, "<!-- generated "), 0) << page.substr(0, 100);
  return page.substr(0, start) + page.substr(page.find('\n', start) + 1);
}

// The search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa". The tags counted here can't overlap themselves.
int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The number in the header's total ("<b>3</b> entries").
std::string Total(const std::string& page) {
  // Built once and kept, since compiling a regular expression is slow. A page without a total
  // yields "?", which equals no expected number, so the caller's comparison fails.
  static const std::regex total("<li class=\"total\"><b>(\\d+)</b>");
  std::smatch m;
  return std::regex_search(page, m, total) ? m[1].str() : "?";
}

TEST_F(ReportTest, PageOnStandardOutputIsTheSameForTheSameJournal) {
  AddAt("release", "Shipped 1.0", "2026-10-18T12:00:00Z");
  AddAt("blocker", "CI down", "2026-10-16T08:00:00Z");
  const CommandResult todo = Jot({"todo", "add", "--no-project", "Rotate keys"});
  ASSERT_EQ(todo.status, 0) << todo;
  const std::string page = Page({"--timezone", "UTC"});
  EXPECT_EQ(Total(page), "2");
  EXPECT_NE(page.find("<h4 class=\"summary\">Shipped 1.0</h4>"), std::string::npos);
  EXPECT_LT(page.find("id=\"d-2026-10-18\""), page.find("id=\"d-2026-10-16\""));
  EXPECT_NE(page.find("<h3 class=\"title\">Rotate keys</h3>"), std::string::npos);
  // With no date flags the range runs from the earliest entry's day to the latest's, whatever the
  // order of adding.
  EXPECT_NE(page.find("<span class=\"range\">2026-10-16 – 2026-10-18</span>"), std::string::npos);
  EXPECT_EQ(WithoutGeneratedLine(Page({"--timezone", "UTC"})), WithoutGeneratedLine(page));
}

TEST_F(ReportTest, OutputFileIsReplacedWholeAndNamedInTheStatus) {
  AddAt("milestone", "First", "2026-10-18T12:00:00Z");
  WriteFile(cwd() + "/page.html", "an older page");
  const CommandResult r = Jot({"report", "--timezone", "UTC", "--output", "page.html"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "") << r;
  EXPECT_EQ(r.out, "{\"path\":\"page.html\",\"status\":\"written\"}\n");
  // The file must hold the same page that goes to standard output, so --output changes only the
  // destination.
  EXPECT_EQ(WithoutGeneratedLine(ReadFile(cwd() + "/page.html")),
            WithoutGeneratedLine(Page({"--timezone", "UTC"})));
  // The exact set also shows that no temporary file is left beside the page after a successful
  // write.
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"page.html"});

  // A failure leaves the file that was there, and nothing beside it.
  const std::string before = ReadFile(cwd() + "/page.html");
  // The three failures come from different places: a date that doesn't exist, a directory that
  // doesn't exist, and a destination that is itself a directory. The page must survive them all.
  ExpectFailure(Jot({"report", "--since", "2026-02-30", "--output", "page.html"}),
                "date must be YYYY-MM-DD: day out of range");
  ExpectFailure(Jot({"report", "--output", "missing/page.html"}),
                "create missing/page.html: no such file or directory");
  ::mkdir((cwd() + "/dir").c_str(), 0755);
  ExpectFailure(Jot({"report", "--output", "dir"}), "report destination must be a regular file");
  EXPECT_EQ(ReadFile(cwd() + "/page.html"), before);
  // The directory in the set is the one made by this test; any other new name would be a leftover
  // of a failed run.
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"dir", "page.html"}));
}

TEST_F(ReportTest, OutputNeverReplacesTheJournal) {
  JOT_FILE_BACKEND_ONLY();
  const std::string id = AddAt("milestone", "keep me", "2026-10-18T12:00:00Z");
  // The link's name has nothing in common with the journal's path, so comparing the two as text
  // would not be enough to refuse it.
  ASSERT_EQ(::symlink(db().c_str(), (cwd() + "/alias.html").c_str()), 0);
  // The side files exist while the run holds the journal open.
  for (const std::string& output :
       {db(), std::string("alias.html"), db() + "-wal", db() + "-shm"}) {
    ExpectFailure(Jot({"report", "--output", output}),
                  "--output must not replace the journal's own files");
  }
  // After four refusals the entry must still be readable, which shows that the journal was not
  // overwritten before the error was reported.
  EXPECT_EQ(Jot({"show", id}).status, 0);
}

TEST_F(ReportTest, AFullDeviceIsAFailure) {
  AddAt("milestone", "First", "2026-10-18T12:00:00Z");
  // On Linux this device opens normally and fails each write with "no space left on device". The
  // error therefore arises while the page is written, and the command must not end with status 0.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const CommandResult r = JotWithStdout({"report"}, full);
  ::close(full);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.ErrorMessage(), "write: no space left on device");
}

TEST_F(ReportTest, ChecksAndMessagesAreExports) {
  AddAt("milestone", "x", "2026-10-01T00:00:00Z");
  WriteFile(cwd() + "/file.txt", "x");
  // A case gives arguments, environment variables or both; the last has no arguments and puts its
  // bad zone in the environment. Some cases join faults that also fail in cases of their own, such
  // as "--project sub" with clashing date flags, so report must also complain first about the same
  // thing as export.
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env = {};
  } cases[] = {
      {{"--project", "a", "--no-project"}},
      {{"--tag", "x", "--untagged", "extra"}},
      {{"extra"}},
      {{"--project", "sub"}},
      {{"--project", "file.txt"}},
      {{"--project", "sub", "--date", "2026-10-01", "--since", "2026-10-01"}},
      {{"--date", "2026-10-01", "--until", "2026-10-30"}},
      {{"--date", "2026-02-30"}},
      {{"--since", "2026-10-18", "--until", "2026-10-01"}},
      {{"--timezone", "Mars/Base"}},
      {{"--timezone", "+7:00", "--since", "bad"}},
      {{}, {{"JOTLINE_TIMEZONE", "+25:00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOptions options;
    options.env = c.env;
    std::vector<std::string> report = {"report"}, exported = {"export"};
    report.insert(report.end(), c.args.begin(), c.args.end());
    exported.insert(exported.end(), c.args.begin(), c.args.end());
    const CommandResult want = Jot(exported, options);
    // The expected message is taken from export itself, so the case means something only if export
    // really fails. Stopping here avoids comparing report with an empty expectation.
    ASSERT_EQ(want.status, 1) << want;
    ExpectFailure(Jot(report, options), want.ErrorMessage());
  }
  // Flags of export's that a page has no use for are not defined.
  for (const std::string flag : {"--format", "--limit"}) {
    const CommandResult r = Jot({"report", flag, "1"});
    EXPECT_EQ(r.status, 1) << r;
    // The message names the flag with a single dash: "--limit" loses its first two characters and
    // is reported as "-limit".
    EXPECT_EQ(r.ErrorMessage(), "flag provided but not defined: -" + flag.substr(2));
  }
}

// Help goes to the error stream with status 0, leaving standard output empty. The text is compared
// whole, so adding, renaming or rewording a flag means updating it here.
TEST_F(ReportTest, HelpListsTheFlagsAndOpensNothing) {
  const CommandResult r = Jot({"report", "--help"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Usage: jotline report [options]\n\n"
            "  -date string\n    \tsingle local date\n"
            "  -db string\n    \tSQLite path\n"
            "  -kind string\n    \tevent type\n"
            "  -language string\n"
            "    \trecap language to show where a day has several (default: the latest)\n"
            "  -no-project\n    \tomit or filter missing project source\n"
            "  -output string\n"
            "    \tHTML file to write, replaced in one step (default: standard output)\n"
            "  -project string\n    \tproject path\n"
            "  -search string\n    \tliteral substring in summary or details\n"
            "  -since string\n    \tfirst local date, inclusive\n"
            "  -tag string\n    \tfilter by tag\n"
            "  -timezone string\n    \ttimezone for date filters\n"
            "  -untagged\n    \tonly entries without tags\n"
            "  -until string\n    \tlast local date, inclusive\n");
  // Asking for help must not create a journal as a side effect.
  EXPECT_FALSE(JournalExists());
}

TEST_F(ReportTest, FiltersSelectEntriesAndTheProjectSelectsTodos) {
  const std::string app = MakeRepo(cwd() + "/app");
  const std::string lib = MakeRepo(cwd() + "/lib");
  Add(R"({"kind":"release","summary":"app release","tags":["ship"],"timezone":"UTC"})", {}, app);
  Add(R"({"kind":"decision","summary":"app decision","timezone":"UTC"})", {}, app);
  Add(R"({"kind":"release","summary":"lib release","timezone":"UTC"})", {}, lib);
  AddAt("blocker", "loose blocker", "2026-10-01T00:00:00Z");
  for (const auto& [dir, title] :
       std::vector<std::pair<std::string, std::string>>{{app, "app todo"}, {lib, "lib todo"}}) {
    RunOptions in_dir;
    in_dir.cwd = dir;
    ASSERT_EQ(Jot({"todo", "add", title}, in_dir).status, 0);
  }
  ASSERT_EQ(Jot({"todo", "add", "--no-project", "loose todo"}).status, 0);

  RunOptions in_app;
  in_app.cwd = app;
  // The dot is resolved against the directory of the run, and the page shows the full path instead
  // of the dot.
  const std::string app_page = Page({"--project", "."}, in_app);
  EXPECT_EQ(Total(app_page), "2");
  EXPECT_NE(app_page.find("<b class=\"project\">" + app + "</b>"), std::string::npos);
  EXPECT_NE(app_page.find("app todo"), std::string::npos);
  EXPECT_EQ(app_page.find("lib todo"), std::string::npos);
  EXPECT_EQ(app_page.find("loose"), std::string::npos);

  // Kind, tag and text narrow the entries; the todos stay the project's.
  const std::string releases = Page({"--project", app, "--kind", "release", "--tag", "SHIP"});
  EXPECT_EQ(Total(releases), "1");
  // The entry was stored with the tag "ship" and is found by "SHIP", while the page repeats the
  // filter as it was typed.
  EXPECT_NE(releases.find("Only entries with kind <q>release</q>, tag <q>SHIP</q>"),
            std::string::npos);
  EXPECT_NE(releases.find("app todo"), std::string::npos);

  const std::string loose = Page({"--no-project"});
  EXPECT_EQ(Total(loose), "1");
  EXPECT_NE(loose.find("loose todo"), std::string::npos);
  EXPECT_EQ(loose.find("app todo"), std::string::npos);

  const std::string all = Page({});
  EXPECT_EQ(Total(all), "4");
  EXPECT_EQ(Occurrences(all, "<li class=\"todo\">"), 3);
  EXPECT_NE(all.find("<span class=\"project\">" + lib + "</span>"), std::string::npos);
}

TEST_F(ReportTest, EmptyJournalAndEmptyRangeStillMakeAPage) {
  const std::string empty = Page({});
  EXPECT_EQ(Total(empty), "0");
  EXPECT_NE(empty.find("<span class=\"range\">no entries</span>"), std::string::npos);
  EXPECT_NE(empty.find("No entries match."), std::string::npos);
  EXPECT_NE(empty.find("No open todos."), std::string::npos);
  // With no entries at all there is no chart to draw.
  EXPECT_EQ(empty.find("<svg"), std::string::npos);

  AddAt("milestone", "x", "2026-10-01T00:00:00Z");
  const std::string later = Page({"--since", "2030-01-01"});
  EXPECT_EQ(Total(later), "0");
  // A range with only a start is shown as open, and stays so when nothing matches. A single date
  // below is shown once, not as a range from the day to itself.
  EXPECT_NE(later.find("<span class=\"range\">from 2030-01-01</span>"), std::string::npos);
  const std::string day = Page({"--date", "2026-10-01", "--timezone", "UTC"});
  EXPECT_NE(day.find("<span class=\"range\">2026-10-01</span>"), std::string::npos);
  EXPECT_EQ(Total(day), "1");
}

// Bangkok is seven hours ahead of UTC, so 20:00 on the 18th is 03:00 on the 19th there and the
// entry moves to another day section.
TEST_F(ReportTest, DaysAreReadInTheReportZone) {
  AddAt("milestone", "late", "2026-10-18T20:00:00Z");
  EXPECT_NE(Page({"--timezone", "UTC"}).find("id=\"d-2026-10-18\""), std::string::npos);
  EXPECT_NE(Page({"--timezone", "Asia/Bangkok"}).find("id=\"d-2026-10-19\""), std::string::npos);
  RunOptions bangkok;
  // Without --timezone the zone comes from this variable, and the result must match that of the
  // flag.
  bangkok.env["JOTLINE_TIMEZONE"] = "Asia/Bangkok";
  const std::string page = Page({}, bangkok);
  EXPECT_NE(page.find("id=\"d-2026-10-19\""), std::string::npos);
  EXPECT_NE(page.find("times in <span class=\"zone\">Asia/Bangkok</span>"), std::string::npos);
  // The entry's own zone, UTC, differs from the page's, so its original time stands beside the
  // converted one. The datetime attribute keeps the stored instant.
  EXPECT_NE(page.find("<time datetime=\"2026-10-18T20:00:00Z\">03:00</time> <span "
                      "class=\"tz\">20:00 UTC</span>"),
            std::string::npos);
}

TEST_F(ReportTest, EveryPageOfEntriesIsRead) {
  // More than two store pages, over two days.
  constexpr int kRows = 2500;
  // The rows are written straight into the database rather than with 2,500 runs of the add
  // command.
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < kRows; ++i) {
    char id[16], at[40], summary[32];
    std::snprintf(id, sizeof id, "ROW%06d", i);
    // Times rise with the row number, one second apart within a day, and the day changes at row
    // 2000. Row 1999 is 2026-01-01T00:33:19 and row 2499 is 2026-01-02T00:41:39, which gives 2,000
    // entries on the first day and 500 on the second.
    std::snprintf(at, sizeof at, "2026-01-%02dT%02d:%02d:%02d.000000000Z", 1 + i / 2000,
                  i / 3600 % 24, i / 60 % 60, i % 60);
    std::snprintf(summary, sizeof summary, "entry %d", i);
    rows.push_back({id, at, summary});
  }
  std::optional<SqliteFile> seed = SqliteFile::OpenOrFail(SeedPath());
  ASSERT_TRUE(seed.has_value());
  ASSERT_TRUE(seed->InsertRows("INSERT INTO entries(id, occurred_at, timezone, project, tags, "
                               "kind, summary) VALUES(?,?,'UTC','','[]','milestone',?)",
                               rows)
                  .ok());
  // The database object is destroyed before the seed is published, so the test no longer holds it
  // when the report runs.
  seed.reset();
  PublishSeed();

  const std::string page = Page({"--timezone", "UTC"});
  EXPECT_EQ(Total(page), std::to_string(kRows));
  // The header's total alone could be right while items are missing or repeated where one store
  // page ends and the next begins, so the list items are counted as well.
  EXPECT_EQ(Occurrences(page, "<li class=\"entry "), kRows);
  EXPECT_NE(page.find("<title>2026-01-01: 2000 entries</title>"), std::string::npos);
  EXPECT_NE(page.find("<title>2026-01-02: 500 entries</title>"), std::string::npos);
  // The newest row comes before the oldest, so the order holds across store pages. The angle
  // brackets make each search match a whole summary.
  EXPECT_LT(page.find(">entry 2499<"), page.find(">entry 0<"));
}

// The chart has one square a day and draws whole months: a single December date gives 31, and a
// range from 20 December to 10 January gives 31 + 31. Without an end date it stops at January, the
// month of the last entry. Neither 2026 nor 2027 is a leap year, hence 365 each for the whole
// journal.
TEST_F(ReportTest, ARangedPageDrawsTheMonthsOfItsRange) {
  AddAt("milestone", "december", "2026-12-24T12:00:00Z");
  AddAt("milestone", "january", "2027-01-02T12:00:00Z");
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"--since", "2026-12-01", "--until", "2026-12-31"}, 31},
      {{"--date", "2026-12-24"}, 31},
      {{"--since", "2026-12-20", "--until", "2027-01-10"}, 31 + 31},
      {{"--since", "2026-12-20"}, 31 + 31},
      // The whole journal: the years that have entries.
      {{}, 365 + 365},
  };
  for (const auto& [flags, squares] : cases) {
    std::vector<std::string> args = flags;
    args.insert(args.end(), {"--timezone", "UTC"});
    // The zone flags were appended above, so args has a first element even for the case without
    // flags.
    EXPECT_EQ(Occurrences(Page(args), "<rect "), squares) << args[0];
  }
}

// At these hours it is 1 October in both UTC and Bangkok, so the date can't tell the recaps apart;
// only the zone they were saved for can.
TEST_F(ReportTest, RecapsOfThePagesZoneStandAboveTheirDays) {
  const std::string decision = AddAt("decision", "Chose SQLite", "2026-10-01T03:00:00Z");
  const std::string release = AddAt("release", "Shipped 1.0", "2026-10-01T04:00:00Z");
  const std::string both = "[\"" + decision + "\",\"" + release + "\"]";
  // Saved in this order: the German one is the latest of the UTC day.
  for (const std::string& recap :
       {R"({"date":"2026-10-01","timezone":"UTC","language":"en","model":"m-1",)"
        R"("markdown":"In *English*.","sources":)" +
            both + "}",
        R"({"date":"2026-10-01","timezone":"UTC","language":"de","model":"m-2",)"
        R"("markdown":"Auf Deutsch.","sources":)" +
            both + "}",
        R"({"date":"2026-10-01","timezone":"Asia/Bangkok","language":"th","model":"m-3",)"
        R"("markdown":"Bangkok.","sources":[")" +
            decision + "\"]}"}) {
    MustCreate({"recap", "save"}, recap);
  }

  const std::string latest = Page({"--timezone", "UTC"});
  EXPECT_NE(latest.find("<p>Auf Deutsch.</p>"), std::string::npos) << latest;
  EXPECT_EQ(latest.find("Bangkok."), std::string::npos);
  // Sources are listed in the order they were saved, with the time and summary of each entry. The
  // link targets must equal the id attributes of the entries, which the next check confirms for
  // one of them.
  EXPECT_NE(
      latest.find("From <a href=\"#e-" + decision + "\">03:00 Chose SQLite</a>, <a href=\"#e-" +
                  release + "\">04:00 Shipped 1.0</a></p>"),
      std::string::npos);
  EXPECT_NE(latest.find("<li class=\"entry k-decision\" id=\"e-" + decision + "\">"),
            std::string::npos);
  // A source filtered out of the page is its plain ID.
  EXPECT_NE(Page({"--timezone", "UTC", "--kind", "decision"})
                .find("</a>, <span class=\"gone\">" + release + "</span></p>"),
            std::string::npos);
  // The language is matched without regard to case, so "EN" finds the recap saved as "en" although
  // the German one is newer. The em element shows that the recap's Markdown is rendered.
  EXPECT_NE(Page({"--timezone", "UTC", "--language", "EN"}).find("<p>In <em>English</em>.</p>"),
            std::string::npos);
  // The Bangkok day has its own recap only, whatever the language asked.
  const std::string bangkok = Page({"--timezone", "Asia/Bangkok", "--language", "en"});
  // English is asked for but this day has only a Thai recap in this zone, and that one is shown
  // rather than none or one from the UTC day.
  EXPECT_NE(bangkok.find("<p>Bangkok.</p>"), std::string::npos);
  EXPECT_EQ(bangkok.find("Deutsch"), std::string::npos);
  // Outside the range, or with the day's entries filtered out: no recap.
  EXPECT_EQ(Page({"--timezone", "UTC", "--kind", "milestone"}).find("class=\"recap\""),
            std::string::npos);
  EXPECT_EQ(Page({"--timezone", "UTC", "--since", "2026-10-02"}).find("class=\"recap\""),
            std::string::npos);

  ExpectFailure(Jot({"report", "--language", "not a tag"}),
                "invalid language \"not a tag\": not a BCP 47 tag such as en, en-GB or zh-Hant");
}

}  // namespace
}  // namespace jot::testing
