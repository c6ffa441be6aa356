#include "report/page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/stream.h"

namespace jot::report {
namespace {

// Tags, source_ref and details stay empty, so tests that need them set them afterwards. The zone
// is UTC while the report's is +07:00, so a card shows the entry's own clock beside the report's
// unless a test changes the zone.
journal::Entry MakeEntry(std::string id, std::string occurred_at, std::string kind,
                         std::string summary) {
  journal::Entry entry;
  entry.id = std::move(id);
  entry.occurred_at = std::move(occurred_at);
  entry.timezone = "UTC";
  entry.project = "/work/app";
  entry.kind = std::move(kind);
  entry.summary = std::move(summary);
  return entry;
}

// A fixed offset needs no zone database and has no daylight saving, so 20:00 UTC is 03:00 the next
// day whatever the date. The scope is left at all projects, no range, no filters and no page
// links; tests change just the field they are about.
ReportScope Scope() {
  ReportScope scope;
  scope.zone = journal::Zone::Fixed("+07:00", 7 * 3600);
  scope.generated = "2026-10-20T08:00:00+07:00";
  scope.version = "9.9.9";
  return scope;
}

// Takes the scope by value because ReportPage consumes it, which lets a caller render the same
// scope twice. The checks are EXPECT, as gtest's ASSERT macros cannot stand in a function that
// returns a value.
std::string Render(ReportScope scope, const std::vector<journal::Entry>& entries,
                   const std::vector<journal::Todo>& todos = {}) {
  ReportPage page(std::move(scope));
  for (const journal::Entry& entry : entries) EXPECT_TRUE(page.AddEntry(entry).ok());
  for (const journal::Todo& todo : todos) page.AddTodo(todo);
  EXPECT_TRUE(page.Finish().ok());
  base::StringOutput out;
  EXPECT_TRUE(page.WriteTo(out).ok());
  // size() is added up from the page's parts without writing them, so it has to agree with the
  // bytes WriteTo really produced.
  EXPECT_EQ(out.str().size(), page.size());
  return out.str();
}

bool Has(const std::string& page, const std::string& part) {
  return page.find(part) != std::string::npos;
}

// Moves on by one byte after a hit, so overlapping hits would count separately; the markup looked
// for here cannot overlap itself.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Newest first, as the store lists them; the report zone is UTC+7.
std::vector<journal::Entry> Sample() {
  // At UTC+7 these fall on 19 October at 03:00, 18 October at 09:30 and 1 October at 16:00: three
  // days of one entry, so none is folded or put under project headings.
  std::vector<journal::Entry> entries = {
      MakeEntry("C", "2026-10-18T20:00:00.000000000Z", "release", "Shipped 1.2"),
      MakeEntry("B", "2026-10-18T02:30:00.000000000Z", "decision", "Chose SQLite"),
      MakeEntry("A", "2026-10-01T09:00:00.000000000Z", "blocker", "CI down"),
  };
  // Bangkok has the report's own offset and New York another, which covers both ways a card can
  // show the entry's zone.
  entries[0].timezone = "Asia/Bangkok";
  entries[1].timezone = "America/New_York";
  entries[1].tags = {"db", "storage"};
  // The "&" has to come out as "&amp;" both in the href and in the link's text.
  entries[1].source_ref = "https://example.com/pr/7?a=1&b=2";
  entries[1].details = "## Why\n\n- small\n- *fast*";
  entries[2].source_ref = "commit:abc123";
  return entries;
}

TEST(ReportPageTest, HeaderShowsScopeRangeAndCountsByKind) {
  const std::string page = Render(Scope(), Sample());
  EXPECT_TRUE(
      page.starts_with("<!DOCTYPE html>\n<!-- generated 2026-10-20T08:00:00+07:00 -->\n"
                       "<html lang=\"en\">\n"))
      << page.substr(0, 200);
  // No range was asked for, so it comes from the entries: the last day is the 19th in the report
  // zone, although the newest entry was stored on the 18th in UTC.
  EXPECT_TRUE(Has(page, "<title>Journal report: all projects, 2026-10-01 – 2026-10-19</title>"));
  EXPECT_TRUE(Has(page,
                  "<b class=\"project\">all projects</b> · <span class=\"range\">"
                  "2026-10-01 – 2026-10-19</span> · times in <span class=\"zone\">+07:00"));
  EXPECT_TRUE(Has(page, "<li class=\"total\"><b>3</b> entries</li>"));
  EXPECT_TRUE(Has(page, "<li class=\"k-release\"><b>1</b> release</li>"));
  // No sample entry is a milestone; a known kind is still listed with its zero, marked by a class
  // of its own.
  EXPECT_TRUE(Has(page, "<li class=\"k-milestone zero\"><b>0</b> milestone</li>"));
  EXPECT_TRUE(Has(page,
                  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                  "'none'; style-src 'unsafe-inline'; img-src data:"));
  EXPECT_TRUE(Has(page, "@media (prefers-color-scheme:dark)"));
  EXPECT_TRUE(Has(page, "@media print"));
  EXPECT_FALSE(Has(page, "<script"));
  EXPECT_TRUE(page.ends_with("</footer>\n</body>\n</html>\n"));
}

// Cuts both pages into the doctype line, the comment line and the rest, and allows a difference in
// the middle part alone.
TEST(ReportPageTest, TheSameInputGivesTheSameBytesButForTheCommentLine) {
  ReportScope later = Scope();
  later.generated = "2027-01-01T00:00:00+07:00";
  const std::string a = Render(Scope(), Sample());
  const std::string b = Render(later, Sample());
  // Start of the second line, where the generated comment stands; `end` below is the start of the
  // third.
  const size_t line = a.find('\n') + 1;
  EXPECT_EQ(a.substr(0, line), b.substr(0, line));
  const size_t end = a.find('\n', line) + 1;
  EXPECT_NE(a.substr(line, end - line), b.substr(line, end - line));
  // The end of the comment line is searched anew in b, so its length there may differ from a's.
  EXPECT_EQ(a.substr(end), b.substr(b.find('\n', line) + 1));
  EXPECT_EQ(a.find("2026-10-20T08"), line + std::string("<!-- generated ").size());
  // "<!-- generated " has 15 characters, so the time starts at line + 15. Searching from line + 16
  // skips that hit and proves the time is nowhere else on the page.
  EXPECT_EQ(a.find("2026-10-20T08", line + 16), std::string::npos);
}

TEST(ReportPageTest, DaysAndTimesAreTheReportZonesWithTheEntrysOwnBeside) {
  const std::string page = Render(Scope(), Sample());
  // 20:00 UTC on the 18th is 03:00 on the 19th at UTC+7: a day of its own,
  // before the 18th.
  const size_t day19 = page.find(
      "<section class=\"day\" id=\"d-2026-10-19\"><h3><time "
      "datetime=\"2026-10-19\">Monday, 19 October 2026</time></h3>");
  const size_t day18 = page.find(
      "id=\"d-2026-10-18\"><h3><time datetime=\"2026-10-18\">Sunday, "
      "18 October 2026</time>");
  const size_t day01 = page.find("id=\"d-2026-10-01\">");
  ASSERT_NE(day19, std::string::npos);
  ASSERT_NE(day18, std::string::npos);
  ASSERT_NE(day01, std::string::npos);
  // Sections follow the order in which entries arrive, newest day first, so positions in the page
  // stand for the order of days.
  EXPECT_LT(day19, day18);
  EXPECT_LT(day18, day01);
  // Bangkok is UTC+7 too: only its name. New York read 22:30 the day before.
  EXPECT_TRUE(Has(page,
                  "<time datetime=\"2026-10-18T20:00:00Z\">03:00</time> <span "
                  "class=\"tz\">Asia/Bangkok</span>"));
  // The datetime attribute keeps the UTC instant without its fraction; the visible 09:30 is the
  // report zone's clock and 22:30 is UTC-4, New York's summer time.
  EXPECT_TRUE(Has(page,
                  "<time datetime=\"2026-10-18T02:30:00Z\">09:30</time> <span "
                  "class=\"tz\">22:30 America/New_York</span>"));
  // This is a page of all projects and the day has a single one, so no heading names it and the
  // card has to.
  EXPECT_TRUE(Has(page,
                  "<span class=\"badge\">decision</span> <span class=\"project\">"
                  "/work/app</span>"));
  EXPECT_TRUE(Has(page, "<a href=\"#d-2026-10-19\"><rect"));
}

// One unbroken match fixes the order inside a card: summary, tags, source, details. The Markdown
// heading and list come out as real elements.
TEST(ReportPageTest, EntryBodyLinksOnlyWebSourcesAndRendersDetails) {
  const std::string page = Render(Scope(), Sample());
  EXPECT_TRUE(Has(page,
                  "<h4 class=\"summary\">Chose SQLite</h4>\n<ul class=\"tags\"><li>#db"
                  "</li><li>#storage</li></ul>\n<p class=\"source\">Source: <a href=\"https:"
                  "//example.com/pr/7?a=1&amp;b=2\">https://example.com/pr/7?a=1&amp;b=2</a>"
                  "</p>\n<div class=\"details\">\n<h2>Why</h2>\n<ul>\n<li>small</li>\n<li><em>"
                  "fast</em></li>\n</ul>\n</div>\n"));
  // A source that is not a web address is shown as plain text, with no link around it.
  EXPECT_TRUE(Has(page, "<p class=\"source\">Source: commit:abc123</p>"));
}

TEST(ReportPageTest, ProjectScopeAndFiltersAreShownAndEscaped) {
  ReportScope scope = Scope();
  scope.projects = ReportScope::Projects::kOne;
  // The page does not filter: the sample's entries belong to /work/app and are still shown. This
  // path appears in the header only, where its markup characters must be escaped.
  scope.project = "/work/<b>&\"x\"";
  // The asked first day wins over the first entry's, 1 October; with no `until`, the range still
  // ends at the last entry's day.
  scope.since = "2026-09-01";
  // The last filter has an empty value and is shown by its name alone, without an empty quotation
  // after it.
  scope.filters = {{"kind", "decision"}, {"text", "<i>"}, {"no tags", ""}};
  std::vector<journal::Entry> entries = Sample();
  const std::string page = Render(scope, entries);
  EXPECT_TRUE(Has(page,
                  "<b class=\"project\">/work/&lt;b&gt;&amp;&quot;x&quot;</b> · <span "
                  "class=\"range\">2026-09-01 – 2026-10-19</span>"));
  EXPECT_TRUE(Has(page,
                  "<p class=\"filters\">Only entries with kind <q>decision</q>, text "
                  "<q>&lt;i&gt;</q>, no tags</p>"));
  // One project: the entries do not repeat it.
  EXPECT_FALSE(Has(page, "<span class=\"project\">"));
}

TEST(ReportPageTest, EmptyPageSaysSo) {
  ReportScope scope = Scope();
  scope.projects = ReportScope::Projects::kWithout;
  const std::string page = Render(scope, {});
  EXPECT_TRUE(Has(page, "<title>Journal report: entries without a project, no entries</title>"));
  EXPECT_TRUE(Has(page, "<p class=\"empty\">No entries match.</p>"));
  EXPECT_TRUE(Has(page, "<p class=\"empty\">No open todos.</p>"));
  EXPECT_FALSE(Has(page, "<svg"));
  EXPECT_FALSE(Has(page, "<section class=\"day\""));

  // The machine's zone is named "Local"; the page says what that means.
  ReportScope local = Scope();
  local.zone = journal::Zone::Fixed("Local", 3600);
  EXPECT_TRUE(Has(Render(local, {}), "times in <span class=\"zone\">local time</span>"));

  // With no entries the range can come only from the days asked for: an end alone reads "until",
  // and the same day at both ends, as set next, is written once.
  ReportScope ranged = Scope();
  ranged.until = "2026-10-18";
  EXPECT_TRUE(Has(Render(ranged, {}), "<span class=\"range\">until 2026-10-18</span>"));
  ranged.since = "2026-10-18";
  EXPECT_TRUE(Has(Render(ranged, {}), "<span class=\"range\">2026-10-18</span>"));
}

TEST(ReportPageTest, OpenTodosComeLast) {
  journal::Todo todo;
  todo.id = "T1";
  todo.title = "Rotate <keys>";
  todo.project = "/work/app";
  todo.tags = {"ops"};
  todo.details = "before **Friday**";
  // 18:00 UTC on the 17th is 01:00 on the 18th at UTC+7, so the date shown is a day later than the
  // one in the datetime attribute, which also drops the half second.
  todo.created_at = "2026-10-17T18:00:00.5Z";
  const std::string page = Render(Scope(), Sample(), {todo});
  const size_t todos = page.find("<h2 id=\"todos\">Open todos <span class=\"n\">(1)</span></h2>");
  ASSERT_NE(todos, std::string::npos);
  EXPECT_GT(todos, page.find("CI down"));
  EXPECT_TRUE(Has(page,
                  "<li class=\"todo\">\n<h3 class=\"title\">Rotate &lt;keys&gt;</h3>\n<div "
                  "class=\"meta\"><span>added <time datetime=\"2026-10-17T18:00:00Z\">"
                  "2026-10-18</time></span> <span class=\"project\">/work/app</span></div>\n"
                  "<ul class=\"tags\"><li>#ops</li></ul>\n<div class=\"details\">\n<p>before "
                  "<strong>Friday</strong></p>\n</div>\n</li>\n"));
}

// X has no day at all, and A returns to 18 October after B's 1 October has closed that day's
// section. The page has to stay well formed even when rows break the listing order.
TEST(ReportPageTest, RowsOutOfOrderOrWithoutReadableTimeKeepIdsUnique) {
  std::vector<journal::Entry> entries = {
      MakeEntry("X", "not a time <b>", "mystery", "odd row"),
      MakeEntry("C", "2026-10-18T05:00:00.000000000Z", "release", "one"),
      MakeEntry("B", "2026-10-01T05:00:00.000000000Z", "release", "two"),
      MakeEntry("A", "2026-10-18T04:00:00.000000000Z", "release", "three"),
  };
  const std::string page = Render(Scope(), entries);
  // A section for entries of unknown time carries no id, as there is no date to make an anchor
  // from.
  EXPECT_TRUE(Has(page, "<section class=\"day\"><h3>Time not readable</h3>"));
  EXPECT_TRUE(Has(page, "<span class=\"time\">not a time &lt;b&gt;</span>"));
  // A kind the page does not know gets the class k-other but keeps its own name in the counts.
  EXPECT_TRUE(Has(page, "<li class=\"entry k-other\" id=\"e-X\">"));
  EXPECT_TRUE(Has(page, "<li class=\"k-other\"><b>1</b> mystery</li>"));
  size_t ids = 0;
  for (size_t at = page.find("id=\"d-2026-10-18\""); at != std::string::npos;
       at = page.find("id=\"d-2026-10-18\"", at + 1)) {
    ++ids;
  }
  // The day's second section must go without the anchor, since an id may occur once in a document
  // and the calendar links to it.
  EXPECT_EQ(ids, 1u);
  // C and A stand in separate sections, yet the calendar adds them up under their date.
  EXPECT_TRUE(Has(page, "<title>2026-10-18: 2 entries</title>"));
}

// `count` entries on one day (UTC+7), newest first, each with details.
std::vector<journal::Entry> Day(int count,
                                const std::vector<std::string>& projects = {"/work/app"}) {
  std::vector<journal::Entry> entries;
  // i sets the time as well as the names: 236 gives 03:56 UTC, or 10:56 at UTC+7, and 1 gives
  // 00:01. The hour is one digit after a literal 0, so count has to stay below 600.
  for (int i = count; i > 0; --i) {
    entries.push_back(MakeEntry(
        absl::StrCat("E", i), absl::StrFormat("2026-10-18T0%d:%02d:00.000000000Z", i / 60, i % 60),
        "milestone", absl::StrCat("step ", i)));
    // Projects rotate with i, so with three of them step 5 gets index 2, step 4 index 1 and step 3
    // index 0. The list must not be empty, or the modulo divides by zero.
    entries.back().project = projects[i % projects.size()];
    entries.back().tags = {"t"};
    entries.back().details = "more";
  }
  return entries;
}

TEST(ReportPageTest, ADayOfMoreThanAHandfulFoldsItsEntriesToTheirSummaryLines) {
  // Tries both sides of the limit, where 8 entries stay open and 9 fold, and a large day. The
  // casts are needed because a braced list in a range-for must have one element type and
  // kFoldAbove is int64_t.
  for (const int count : {1, static_cast<int>(kFoldAbove) - 1, static_cast<int>(kFoldAbove),
                          static_cast<int>(kFoldAbove) + 1, 236}) {
    SCOPED_TRACE(count);
    const std::string page = Render(Scope(), Day(count));
    const bool folded = count > kFoldAbove;
    // On a busy day each entry is folded, the first eight included: they are held back until the
    // ninth shows that the day is busy, so 9 entries give 9 folds and not 1.
    EXPECT_EQ(Count(page, "<details>"), folded ? count : 0);
    EXPECT_EQ(Count(page, "<h4 class=\"summary\">"), folded ? 0 : count);
    EXPECT_EQ(Count(page, "<li class=\"entry k-milestone folded\""), folded ? count : 0);
    // Folding hides details but does not drop them, so their number is the same on both sides of
    // the limit.
    EXPECT_EQ(Count(page, "<div class=\"details\">\n<p>more</p>\n</div>\n"), count);
  }
  // The summary line: time, zone, kind, summary and tags, all visible.
  EXPECT_TRUE(Has(Render(Scope(), Day(9)),
                  "<li class=\"entry k-milestone folded\" id=\"e-E9\">\n<details><summary><span "
                  "class=\"meta\"><time datetime=\"2026-10-18T00:09:00Z\">07:09</time> <span "
                  "class=\"tz\">00:09 UTC</span> <span class=\"badge\">milestone</span></span> "
                  "<span class=\"summary\">step 9</span> "
                  "<span class=\"tags\"><span>#t</span></span></summary>\n<div class=\"details\">"
                  "\n<p>more</p>\n</div>\n</details>\n</li>\n"));
  // Nothing to fold: the line alone.
  std::vector<journal::Entry> bare = Day(9);
  // Index 0 is E9, the newest. It still has its tag, but tags belong to the summary line and so do
  // not count as something to fold.
  bare[0].details.clear();
  EXPECT_TRUE(Has(Render(Scope(), bare),
                  "<li class=\"entry k-milestone folded\" id=\"e-E9\">\n<p class=\"line\"><span "
                  "class=\"meta\">"));
}

TEST(ReportPageTest, ADayOfSeveralProjectsListsThemByNameUnderHeadings) {
  // Three projects, one of them none, interleaved in time.
  const std::string page = Render(Scope(), Day(6, {"/work/zeta", "", "/work/alpha"}));
  // Six entries are below the fold limit, so these headings come from the day having several
  // projects. Byte order puts alpha before zeta; the empty path would sort first but is moved to
  // the end.
  const size_t alpha =
      page.find("<section class=\"group\"><h4 class=\"group-name\">/work/alpha</h4>");
  const size_t zeta = page.find("<h4 class=\"group-name\">/work/zeta</h4>");
  const size_t none = page.find("<h4 class=\"group-name\">No project</h4>");
  ASSERT_NE(alpha, std::string::npos) << page;
  ASSERT_NE(zeta, std::string::npos);
  ASSERT_NE(none, std::string::npos);
  EXPECT_LT(alpha, zeta);
  EXPECT_LT(zeta, none);
  // Newest first within a project: i % 3 == 2 is alpha (steps 5, 2).
  EXPECT_LT(page.find(">step 5<"), page.find(">step 2<"));
  // Both alpha steps must lie between alpha's heading and zeta's, which shows that entries were
  // gathered by project and not left in order of time.
  EXPECT_GT(page.find(">step 5<"), alpha);
  EXPECT_LT(page.find(">step 2<"), zeta);
  // Under the headings the cards need not name their project.
  EXPECT_FALSE(Has(page, "<span class=\"project\">"));
  // A busy day of one project has its heading too, its lines naming none.
  const std::string busy = Render(Scope(), Day(9));
  EXPECT_EQ(Count(busy, "<h4 class=\"group-name\">/work/app</h4>"), 1);
  EXPECT_FALSE(Has(busy, "<span class=\"project\">"));
  // Every list is closed once: the day section ends after the last group.
  EXPECT_EQ(Count(page, "<section class=\"group\">"), 3);
  EXPECT_EQ(Count(page, "</ol></section>\n"), 3);
  EXPECT_TRUE(Has(page, "</ol></section>\n</section>\n</section>\n<section class=\"todos\""));

  // One project on the day: no headings, and the cards name it.
  const std::string one = Render(Scope(), Day(3));
  EXPECT_FALSE(Has(one, "<h4 class=\"group-name\">"));
  EXPECT_EQ(Count(one, "<span class=\"project\">/work/app</span>"), 3);
  // A page of one project never groups.
  ReportScope scope = Scope();
  // The entries have two different paths, yet they share one list, as grouping by project belongs
  // to a page of all projects.
  scope.projects = ReportScope::Projects::kOne;
  scope.project = "/work/app";
  EXPECT_FALSE(
      Has(Render(scope, Day(6, {"/work/app", "/work/app/sub"})), "<h4 class=\"group-name\">"));
}

// One unsuitable byte rejects the whole ID instead of being replaced, so two different IDs cannot
// end up with the same anchor. The last case fails on the two non-ASCII bytes of its final letter.
TEST(ReportPageTest, EntryAnchorsOnlyFromIdsThatNeedNoEscaping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"01ABCDEFGHJKMNPQRSTVWXYZ23", "e-01ABCDEFGHJKMNPQRSTVWXYZ23"},
      {"a_b-C9", "e-a_b-C9"},
      {"", ""},
      {"has space", ""},
      {"x\"onmouseover", ""},
      {"caf\xc3\xa9", ""},
  };
  for (const auto& [id, anchor] : cases) EXPECT_EQ(EntryAnchor(id), anchor) << id;
}

// The ID comes from the language alone, so recaps of two dates may share it; the page keeps them
// by date. No update time is set: which recap counts as the latest depends only on the order they
// are added in.
journal::Recap MakeRecap(std::string date, std::string language, std::string markdown,
                         std::vector<std::string> sources = {}) {
  journal::Recap recap;
  recap.id = "R-" + language;
  recap.date = std::move(date);
  recap.timezone = "+07:00";
  recap.language = std::move(language);
  recap.model = "model-x";
  recap.markdown = std::move(markdown);
  recap.sources = std::move(sources);
  return recap;
}

// Recaps go in before the first entry, because a day's recap is written above its entries when
// that day is laid out. Their order is kept, the most recently updated first.
std::string RenderWithRecaps(ReportScope scope, const std::vector<journal::Recap>& recaps,
                             const std::vector<journal::Entry>& entries) {
  ReportPage page(std::move(scope));
  for (const journal::Recap& recap : recaps) page.AddRecap(recap);
  for (const journal::Entry& entry : entries) EXPECT_TRUE(page.AddEntry(entry).ok());
  EXPECT_TRUE(page.Finish().ok());
  base::StringOutput out;
  EXPECT_TRUE(page.WriteTo(out).ok());
  return out.str();
}

TEST(ReportPageTest, ADaysRecapStandsAboveItsEntriesAndLinksTheSourcesOnThePage) {
  // B is on the 18th; A is on the page but on another day; Z is not on it.
  const std::string page = RenderWithRecaps(
      Scope(), {MakeRecap("2026-10-18", "en", "We **chose** SQLite.", {"B", "A", "Z"})}, Sample());
  const size_t day = page.find("id=\"d-2026-10-18\"><h3>");
  const size_t recap = page.find(
      "<div class=\"recap\">\n<p class=\"recap-meta\"><span class=\"recap-title\">Recap</span> · "
      "<span class=\"language\">en</span> · written by <span class=\"model\">model-x</span></p>\n"
      "<div class=\"details\" lang=\"en\">\n<p>We <strong>chose</strong> SQLite.</p>\n</div>\n"
      "<p class=\"recap-sources\">From <a href=\"#e-B\">09:30 Chose SQLite</a>, <span "
      "class=\"gone\">A</span>, <span class=\"gone\">Z</span></p>\n</div>\n");
  ASSERT_NE(day, std::string::npos);
  ASSERT_NE(recap, std::string::npos) << page;
  EXPECT_LT(day, recap);
  // The search starts at the 18th's heading, as the 19th stands earlier on the page and has an
  // entry list of its own.
  EXPECT_LT(recap, page.find("<ol class=\"entries\">", day));
  // The recap's link to #e-B works only if the card carries that very id.
  EXPECT_TRUE(Has(page, "<li class=\"entry k-decision\" id=\"e-B\">"));
  EXPECT_EQ(Count(page, "<div class=\"recap\">"), 1);

  // A recap of a day without entries on the page, or of no date, is not shown.
  const std::string none = RenderWithRecaps(
      Scope(), {MakeRecap("2026-10-17", "en", "x"), MakeRecap("18 Oct", "en", "y")}, Sample());
  // The 17th lies inside the range the page covers, but no entry opens that day, so there is no
  // section for its recap to stand in.
  EXPECT_FALSE(Has(none, "<div class=\"recap\">"));
}

// Puts markup into each place a recap brings its own text: language, model, Markdown and source
// IDs. The text may stay readable but must not become elements or attributes.
TEST(ReportPageTest, HostileRecapsStayText) {
  journal::Recap recap = MakeRecap(
      "2026-10-18", "en\" onmouseover=\"x",
      "<script>alert(1)</script>\n\n[go](javascript:alert(2))\n\n<img src=x onerror=alert(3)>\n\n"
      "![pixel](https://example.com/p.gif)\n\n<b>raw</b>",
      {"B", "<i>\"id\""});
  recap.model = "<script>m</script>";
  const std::string page = RenderWithRecaps(Scope(), {recap}, Sample());
  const size_t begin = page.find("<div class=\"recap\">");
  ASSERT_NE(begin, std::string::npos);
  // Only the recap's own part is searched, because the page's header uses <b> for its counts and
  // would fail the check below.
  const std::string shown = page.substr(begin, page.find("<ol class=\"entries\">", begin) - begin);
  EXPECT_FALSE(Has(shown, "<script")) << shown;
  EXPECT_FALSE(Has(shown, "<img")) << shown;
  EXPECT_FALSE(Has(shown, "<b>")) << shown;
  EXPECT_FALSE(Has(shown, "javascript:")) << shown;
  // The word itself may remain inside the lang value; what must not occur is the word followed by
  // a raw quote, which would mean the value had ended early.
  EXPECT_FALSE(Has(shown, "onmouseover=\"")) << shown;
  // A link with a refused scheme keeps its text and loses its target.
  EXPECT_TRUE(Has(shown, "<a href=\"\">go</a>")) << shown;
  // A remote image turns into a link with its alternative text, in keeping with a policy that lets
  // the page load no images but data: URLs.
  EXPECT_TRUE(Has(shown, "<a href=\"https://example.com/p.gif\">pixel</a>")) << shown;
  EXPECT_TRUE(Has(shown, "<span class=\"model\">&lt;script&gt;m&lt;/script&gt;</span>"));
  EXPECT_TRUE(Has(shown, "lang=\"en&quot; onmouseover=&quot;x\""));
  EXPECT_TRUE(Has(shown, "<span class=\"gone\">&lt;i&gt;&quot;id&quot;</span>"));
}

// The page's bytes with its served links taken out: each "?…" link's
// opening tag and its closing tag go, a calendar day's link goes back to
// the day's section, and the way back to the whole journal goes.
std::string WithoutPageLinks(std::string page) {
  // Removed first and by its full text; its class stands before its href, so the loop below would
  // not find it.
  const std::string back = " · <a class=\"unfiltered\" href=\"?\">whole journal</a>";
  if (const size_t at = page.find(back); at != std::string::npos) page.erase(at, back.size());
  const std::string open = "<a href=\"?";
  for (size_t at; (at = page.find(open)) != std::string::npos;) {
    // Just past the opening tag. Links do not nest, so the next closing tag is this link's own.
    const size_t tag_end = page.find("\">", at) + 2;
    const size_t close = page.find("</a>", tag_end);
    const std::string date = "?date=";
    if (page.compare(tag_end, 5, "<rect") == 0) {
      // `open` ends with the "?" that `date` begins with, hence the -1: 9 + 6 = 15 characters lead
      // to the date, and its 10 are copied, leaving out any project parameter after it.
      const std::string day = page.substr(at + open.size() - 1 + date.size(), 10);
      page.replace(at, tag_end - at, "<a href=\"#d-" + day + "\">");
      // The new href begins with "#", so the next search passes over it and the loop comes to an
      // end; the closing tag stays, as a plain page links its calendar days too.
      continue;
    }
    // The closing tag goes first: erasing the opening one would move the text and leave `close`
    // pointing at the wrong place.
    page.erase(close, 4);
    page.erase(at, tag_end - at);
  }
  return page;
}

TEST(ReportPageTest, WithoutLinksThePageIsTheLinkedPageLessItsLinks) {
  journal::Todo todo;
  todo.id = "T1";
  todo.title = "Rotate keys";
  todo.project = "/work/app";
  todo.created_at = "2026-10-18T03:00:00.000000000Z";
  std::vector<journal::Entry> entries = Sample();
  for (const journal::Entry& entry : Day(9, {"/work/zeta", "", "/work/alpha"})) {
    // Inserting behind C keeps the 19th first and the 18th in one piece. With B the 18th has ten
    // entries of three projects and of none, so it is both busy and grouped.
    entries.insert(entries.begin() + 1, entry);
  }
  // The first scope is unfiltered and so has no way back to the whole journal; the other two have
  // one, for their project and for their range and filter.
  std::vector<ReportScope> scopes(3, Scope());
  scopes[1].projects = ReportScope::Projects::kOne;
  scopes[1].project = "/work/app";
  scopes[2].since = "2026-10-01";
  scopes[2].filters = {{"tag", "db"}};
  for (ReportScope& scope : scopes) {
    const std::string plain = Render(scope, entries, {todo});
    EXPECT_FALSE(Has(plain, "href=\"?")) << scope.project;
    scope.page_links = true;
    const std::string linked = Render(scope, entries, {todo});
    // Without this the comparison below would also pass if page_links did nothing.
    EXPECT_NE(linked, plain);
    EXPECT_EQ(WithoutPageLinks(linked), plain) << scope.project;
  }
}

TEST(ReportPageTest, ServedPageLinksDaysAndProjectsToThePageFilteredToThem) {
  journal::Todo todo;
  todo.title = "Rotate keys";
  todo.project = "/work/app";
  todo.created_at = "2026-10-18T03:00:00.000000000Z";
  ReportScope scope = Scope();
  scope.page_links = true;
  const std::string page = Render(scope, Sample(), {todo});
  EXPECT_TRUE(Has(page, "<h3><a href=\"?date=2026-10-19\"><time datetime=\"2026-10-19\">"));
  EXPECT_TRUE(Has(page, "<a href=\"?date=2026-10-18\"><rect "));
  // On a served page the calendar's links lead to the days' own pages in place of the sections,
  // not in addition to them.
  EXPECT_FALSE(Has(page, "href=\"#d-"));
  EXPECT_TRUE(Has(page,
                  "<span class=\"project\"><a href=\"?project=%2Fwork%2Fapp\">/work/app</a>"
                  "</span></div>\n"));
  // A page of everything has no way back to offer.
  EXPECT_FALSE(Has(page, "whole journal"));
  // Busy days name their projects in headings, linked the same way.
  EXPECT_TRUE(Has(Render(scope, Day(9, {"/work/zeta", "/work/alpha"})),
                  "<h4 class=\"group-name\"><a href=\"?project=%2Fwork%2Falpha\">/work/alpha</a>"
                  "</h4>"));

  // A page of one project keeps it in the links of its days, and offers the
  // whole journal; the other filters each offer it too.
  const struct {
    const char* name;
    ReportScope::Projects projects;
    std::string since;
    std::vector<std::pair<std::string, std::string>> filters;
    // The expected href as it stands in the page: percent-encoded first, then escaped, so the
    // separator reads "&amp;" while the "&" inside the project is %26.
    std::string day_link;
  } cases[] = {
      {"one project",
       ReportScope::Projects::kOne,
       "",
       {},
       "?date=2026-10-18&amp;project=%3Cb%3E%20%26%22x%22%20%E4%B8%AD"},
      {"no project", ReportScope::Projects::kWithout, "", {}, "?date=2026-10-18"},
      {"range", ReportScope::Projects::kAll, "2026-10-01", {}, "?date=2026-10-18"},
      {"tag", ReportScope::Projects::kAll, "", {{"tag", "db"}}, "?date=2026-10-18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportScope filtered = Scope();
    filtered.page_links = true;
    filtered.projects = c.projects;
    // Set in all four cases on purpose: only a page of one project may carry it into its day
    // links, so the others expect the date alone.
    filtered.project = "<b> &\"x\" 中";
    filtered.since = c.since;
    filtered.filters = c.filters;
    const std::string shown = Render(filtered, Sample());
    EXPECT_TRUE(Has(shown, "<a href=\"" + c.day_link + "\"><time datetime=\"2026-10-18\">"));
    EXPECT_TRUE(Has(shown, "<a href=\"" + c.day_link + "\"><rect "));
    // Any one of these narrowings is enough for the way back to appear at the end of the scope
    // line.
    EXPECT_TRUE(Has(shown, "</span> · <a class=\"unfiltered\" href=\"?\">whole journal</a></p>"));
    EXPECT_FALSE(Has(shown, "<b> &"));
  }
}

TEST(ReportPageTest, TheAskedLanguageIsShownWhereADayHasIt) {
  // Most recently updated first, as the store lists them.
  const std::vector<journal::Recap> recaps = {MakeRecap("2026-10-18", "de", "Deutsch"),
                                              MakeRecap("2026-10-18", "en-GB", "English"),
                                              MakeRecap("2026-10-01", "en-GB", "Only English")};
  // No language asked for gives the latest recap, and so does one the day lacks, such as "fr";
  // "EN-gb" finds "en-GB" because case is ignored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Deutsch"}, {"en-GB", "English"}, {"EN-gb", "English"}, {"fr", "Deutsch"}};
  for (const auto& [language, shown] : cases) {
    ReportScope scope = Scope();
    scope.language = language;
    const std::string page = RenderWithRecaps(scope, recaps, Sample());
    EXPECT_TRUE(Has(page, "<p>" + shown + "</p>")) << language;
    // Two days have recaps and each shows one, so the recap not chosen on the 18th is left out,
    // not added below.
    EXPECT_EQ(Count(page, "<div class=\"recap\">"), 2) << language;
    EXPECT_TRUE(Has(page, "<p>Only English</p>")) << language;
  }
}

}  // namespace
}  // namespace jot::report
