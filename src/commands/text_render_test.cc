#include "commands/text_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/status.h"
#include "base/text.h"

namespace jot::commands {
namespace {

using journal::Entry;
using journal::Todo;

// A name that does not resolve is a non-fatal failure and yields UTC, so the remaining cases still
// run; taking the value out of a failed StatusOr would end the whole test program.
journal::Zone ZoneNamed(const std::string& name) {
  absl::StatusOr<journal::Zone> zone = journal::Location(name);
  EXPECT_TRUE(zone.ok()) << name << ": " << base::Message(zone.status());
  return zone.ok() ? *zone : journal::Zone::Utc();
}

// An entry of the worked examples: `letter` repeated makes its ID.
Entry E(char letter, std::string occurred_at, std::string kind, std::string summary,
        std::vector<std::string> tags = {}, std::string project = "/w/app") {
  Entry e;
  // An ID has 26 characters and a listing shows eight; with one letter repeated, AAAAAAAA matches
  // whichever eight are taken.
  e.id = std::string(26, letter);
  e.occurred_at = std::move(occurred_at);
  // Stays UTC even where a test renders in another zone, so 14:05 for 08:35Z in Asia/Kolkata can
  // only come from the zone argument.
  e.timezone = "UTC";
  e.kind = std::move(kind);
  e.summary = std::move(summary);
  e.tags = std::move(tags);
  e.project = std::move(project);
  return e;
}

constexpr const char* kNoon = "2026-01-01T12:00:00.000000000Z";

// Cells are padded to the widest in their column and parted by two spaces, so decision gets two
// more to match deployment. The tag column appears only if some entry has tags, the project column
// only if the projects differ, with an empty project counting as a value of its own.
TEST(TextRenderTest, EntryListingLines) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* zone;
    std::string want;
  };
  // Forty characters of three bytes and two columns each, 80 columns in all. The expected cut
  // keeps 29, hence substr(0, 29 * 3): 58 columns and one for the ellipsis make 59, while a
  // thirtieth character would make 61, more than the 60 that the cut ASCII summary fills.
  const std::string chinese40 =
      "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  // In the wide-character case the rocket summary takes 7 columns against 12 for the Chinese one,
  // so 5 of padding and the gap of 2 give 7 spaces. In the control case ESC and the invalid byte
  // become U+FFFD, the newline becomes a space, and the carriage return ending the project
  // disappears. The cut tag cell is 32 columns with its ellipsis.
  const Case cases[] = {
      {"empty", {}, "UTC", ""},
      {"one project, tags on one line only",
       {E('A', "2026-12-31T08:35:00.000000000Z", "deployment", "Deployed the API",
          {"deploy", "prod"}),
        E('B', "2026-12-30T09:00:00.000000000Z", "decision", "Use WAL")},
       "Asia/Kolkata",
       "2026-12-31 14:05  deployment  Deployed the API  #deploy #prod  AAAAAAAA\n"
       "2026-12-30 14:30  decision    Use WAL                          BBBBBBBB\n"},
      {"no tags anywhere leaves the column out",
       {E('A', kNoon, "release", "v1"), E('B', kNoon, "milestone", "Beta")},
       "UTC",
       "2026-01-01 12:00  release    v1    AAAAAAAA\n"
       "2026-01-01 12:00  milestone  Beta  BBBBBBBB\n"},
      {"several projects, no project among them",
       {E('A', kNoon, "release", "v1", {}, "/w/app"), E('B', kNoon, "release", "v2", {}, "")},
       "UTC",
       "2026-01-01 12:00  release  v1  AAAAAAAA  /w/app\n"
       "2026-01-01 12:00  release  v2  BBBBBBBB  (no project)\n"},
      {"the same project everywhere shows none",
       {E('A', kNoon, "release", "v1", {}, ""), E('B', kNoon, "release", "v2", {}, "")},
       "UTC",
       "2026-01-01 12:00  release  v1  AAAAAAAA\n"
       "2026-01-01 12:00  release  v2  BBBBBBBB\n"},
      {"long summary cut",
       {E('A', kNoon, "release", std::string(70, 'x'), {"t"})},
       "UTC",
       "2026-01-01 12:00  release  " + std::string(59, 'x') + "…  #t  AAAAAAAA\n"},
      {"wide characters aligned by columns",
       {E('A', kNoon, "release", "上线了新版本", {"发布"}),
        E('B', kNoon, "release", "Ship \xf0\x9f\x9a\x80", {"x"}),
        E('C', kNoon, "release", "plain")},
       "UTC",
       "2026-01-01 12:00  release  上线了新版本  #发布  AAAAAAAA\n"
       "2026-01-01 12:00  release  Ship \xf0\x9f\x9a\x80       #x     BBBBBBBB\n"
       "2026-01-01 12:00  release  plain                CCCCCCCC\n"},
      {"long Chinese summary cut by columns",
       {E('A', kNoon, "release", chinese40)},
       "UTC",
       "2026-01-01 12:00  release  " + chinese40.substr(0, 29 * 3) + "…  AAAAAAAA\n"},
      {"many tags cut",
       {E('A', kNoon, "release", "v1", {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"})},
       "UTC",
       "2026-01-01 12:00  release  v1  #alpha #beta #gamma #delta #eps…  AAAAAAAA\n"},
      {"controls cannot reach the terminal",
       {E('A', kNoon, "release", "a\x1b[31mred\nnext\xff", {}, "/w/app\r"),
        E('B', kNoon, "release", "b", {}, "")},
       "UTC",
       "2026-01-01 12:00  release  a\xef\xbf\xbd[31mred next\xef\xbf\xbd  AAAAAAAA  /w/app\n"
       "2026-01-01 12:00  release  b                BBBBBBBB  (no project)\n"},
      {"an unreadable stored time is shown as stored",
       {E('A', "not a time", "release", "v1")},
       "UTC",
       "not a time  release  v1  AAAAAAAA\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = EntryListText(c.entries, ZoneNamed(c.zone), Colour::kOff);
    EXPECT_EQ(got, c.want);
    // Also holds the expected strings to the rule: a trailing space written into both sides would
    // pass the comparison above.
    EXPECT_EQ(got.find(" \n"), std::string::npos) << "trailing space";
  }
}

// The local time of a listing line and of the one-entry view, in zones with
// half-hour offsets and across the days their clocks change.
TEST(TextRenderTest, TimesInTheChosenZone) {
  // In spring New York steps from 01:59 at 06:59Z to 03:00 at 07:00Z. In autumn 05:30Z and 06:30Z
  // both read 01:30, so the listing lines are equal and only the offset, -04:00 then -05:00, tells
  // them apart. Fractions are dropped, not rounded: 18:35:59.999999999Z gives 00:05:59 in
  // Asia/Kolkata.
  const struct {
    const char* stored;
    const char* zone;
    const char* line;  // the listing's first column
    const char* full;  // the one-entry view's time
  } cases[] = {
      {"2026-12-31T08:35:00.000000000Z", "Asia/Kolkata", "2026-12-31 14:05",
       "2026-12-31 14:05:00 +05:30 Asia/Kolkata"},
      {"2026-12-31T18:35:59.999999999Z", "Asia/Kolkata", "2027-01-01 00:05",
       "2027-01-01 00:05:59 +05:30 Asia/Kolkata"},
      {"2026-01-15T03:00:00.000000000Z", "Australia/Adelaide", "2026-01-15 13:30",
       "2026-01-15 13:30:00 +10:30 Australia/Adelaide"},
      {"2026-07-15T03:00:00.000000000Z", "Australia/Adelaide", "2026-07-15 12:30",
       "2026-07-15 12:30:00 +09:30 Australia/Adelaide"},
      {"2026-03-08T06:59:00.000000000Z", "America/New_York", "2026-03-08 01:59",
       "2026-03-08 01:59:00 -05:00 America/New_York"},
      {"2026-03-08T07:00:00.000000000Z", "America/New_York", "2026-03-08 03:00",
       "2026-03-08 03:00:00 -04:00 America/New_York"},
      {"2026-11-01T05:30:00.000000000Z", "America/New_York", "2026-11-01 01:30",
       "2026-11-01 01:30:00 -04:00 America/New_York"},
      {"2026-11-01T06:30:00.000000000Z", "America/New_York", "2026-11-01 01:30",
       "2026-11-01 01:30:00 -05:00 America/New_York"},
      {"2026-03-29T00:59:00.000000000Z", "Europe/Berlin", "2026-03-29 01:59",
       "2026-03-29 01:59:00 +01:00 Europe/Berlin"},
      {"2026-03-29T01:00:00.000000000Z", "Europe/Berlin", "2026-03-29 03:00",
       "2026-03-29 03:00:00 +02:00 Europe/Berlin"},
      {"2026-10-25T00:30:00.000000000Z", "Europe/Berlin", "2026-10-25 02:30",
       "2026-10-25 02:30:00 +02:00 Europe/Berlin"},
      {"2026-10-25T01:30:00.000000000Z", "Europe/Berlin", "2026-10-25 02:30",
       "2026-10-25 02:30:00 +01:00 Europe/Berlin"},
      {"2026-10-25T01:30:00.000000000Z", "-03:30", "2026-10-24 22:00",
       "2026-10-24 22:00:00 -03:30"},
      {"2026-10-25T01:30:00.000000000Z", "UTC", "2026-10-25 01:30",
       "2026-10-25 01:30:00 +00:00 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " in " + c.zone);
    const journal::Zone zone = ZoneNamed(c.zone);
    const Entry entry = E('A', c.stored, "release", "v1");
    EXPECT_EQ(EntryListText({entry}, zone, Colour::kOff),
              std::string(c.line) + "  release  v1  AAAAAAAA\n");
    const std::string shown = EntryText(entry, zone, Colour::kOff);
    // The newline before the label ties it to the start of a line; the one after the value proves
    // that nothing follows, such as a zone name after -03:30.
    EXPECT_NE(shown.find("\ntime       " + std::string(c.full) + "\n"), std::string::npos) << shown;
  }
}

TEST(TextRenderTest, ColourWrapsOnlyTheStyledCells) {
  const std::vector<Entry> entries = {E('A', kNoon, "release", "v1", {"t"}),
                                      E('B', kNoon, "decision", "Use WAL")};
  // Escape codes add nothing to a cell's width, and padding stays outside them: release is one
  // column shorter than decision, so three spaces follow its reset code. Time and ID are faint,
  // the kind is bold, summary and tags are plain.
  EXPECT_EQ(EntryListText(entries, journal::Zone::Utc(), Colour::kOn),
            "\x1b[2m2026-01-01 12:00\x1b[0m  \x1b[1mrelease\x1b[0m   v1       #t  "
            "\x1b[2mAAAAAAAA\x1b[0m\n"
            "\x1b[2m2026-01-01 12:00\x1b[0m  \x1b[1mdecision\x1b[0m  Use WAL      "
            "\x1b[2mBBBBBBBB\x1b[0m\n");
  const std::string shown = EntryText(entries[0], journal::Zone::Utc(), Colour::kOn);
  // The label's padding lies inside the faint part here, unlike the padding of listing cells, and
  // the value after it is plain.
  EXPECT_TRUE(shown.starts_with("\x1b[1mv1\x1b[0m\n\x1b[2mid         \x1b[0mAAAA")) << shown;
}

TEST(TextRenderTest, OneEntry) {
  Entry full = E('A', "2026-10-18T02:30:00.000000000Z", "release", "Shipped 1.0", {"a", "b"});
  full.source_ref = "git:abc123";
  full.event_key = "release-1.0";
  // Details keep their line structure, where a listing turns a newline into a space: CRLF becomes
  // LF, the tab stays, ESC and BEL become U+FFFD, and a final newline is added.
  full.details = "Line one\r\n\n- item\twith tab\n\x1b]0;title\x07";
  // With no project, tags, source_ref, event_key or details, those lines are left out, and so is
  // the blank line that would precede the details.
  Entry bare = E('B', "2026-10-18T02:30:00.000000000Z", "decision", "Use WAL", {}, "");
  const struct {
    const char* name;
    Entry entry;
    std::string want;
  } cases[] = {
      {"every field", full,
       "Shipped 1.0\n"
       "id         AAAAAAAAAAAAAAAAAAAAAAAAAA\n"
       "time       2026-10-18 09:30:00 +07:00\n"
       "kind       release\n"
       "project    /w/app\n"
       "tags       #a #b\n"
       "source_ref git:abc123\n"
       "event_key  release-1.0\n"
       "\n"
       "Line one\n\n- item\twith tab\n\xef\xbf\xbd]0;title\xef\xbf\xbd\n"},
      {"only what every entry has", bare,
       "Use WAL\n"
       "id         BBBBBBBBBBBBBBBBBBBBBBBBBB\n"
       "time       2026-10-18 09:30:00 +07:00\n"
       "kind       decision\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntryText(c.entry, ZoneNamed("+07:00"), Colour::kOff), c.want);
  }
}

Todo T(char letter, std::string title, std::vector<std::string> tags, std::string project,
       bool done) {
  Todo t;
  t.id = std::string(26, letter);
  t.title = std::move(title);
  t.tags = std::move(tags);
  t.project = std::move(project);
  t.created_at = "2026-10-18T02:30:00Z";
  if (done) t.completed_at = "2026-10-19T02:30:00.5Z";
  return t;
}

TEST(TextRenderTest, TodoListingLines) {
  const struct {
    const char* name;
    std::vector<Todo> todos;
    std::string want;
  } cases[] = {
      {"empty", {}, ""},
      {"one project",
       {T('A', "Write the docs", {"docs"}, "/w/app", false),
        T('B', "Fix 中文 output", {}, "/w/app", true)},
       "open  Write the docs   #docs  AAAAAAAA\n"
       "done  Fix 中文 output         BBBBBBBB\n"},
      {"several projects",
       {T('A', "a", {}, "/w/app", false), T('B', "b", {}, "", false)},
       "open  a  AAAAAAAA  /w/app\n"
       "open  b  BBBBBBBB  (no project)\n"},
      {"long title cut",
       {T('A', std::string(61, 'y'), {}, "", false)},
       "open  " + std::string(59, 'y') + "…  AAAAAAAA\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TodoListText(c.todos, Colour::kOff), c.want);
  }
}

TEST(TextRenderTest, OneTodo) {
  Todo done = T('A', "Write the docs", {"docs"}, "/w/app", true);
  done.details = "Cover `list`.";
  EXPECT_EQ(TodoText(done, ZoneNamed("Asia/Kolkata"), Colour::kOff),
            "Write the docs\n"
            "id         AAAAAAAAAAAAAAAAAAAAAAAAAA\n"
            "status     done\n"
            "project    /w/app\n"
            "tags       #docs\n"
            "created    2026-10-18 08:00:00 +05:30 Asia/Kolkata\n"
            "completed  2026-10-19 08:00:00 +05:30 Asia/Kolkata\n"
            "\n"
            "Cover `list`.\n");
  const Todo open = T('B', "Plan", {}, "", false);
  EXPECT_EQ(TodoText(open, journal::Zone::Utc(), Colour::kOff),
            "Plan\n"
            "id         BBBBBBBBBBBBBBBBBBBBBBBBBB\n"
            "status     open\n"
            "created    2026-10-18 02:30:00 +00:00 UTC\n");
}

}  // namespace
}  // namespace jot::commands
