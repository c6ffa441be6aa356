#include "commands/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jot::commands {
namespace {

using journal::Entry;

// Fills each field the entry renderers read, and returns a new entry on each call, so a test can
// change its copy freely.
Entry Full() {
  Entry e;
  e.tags = {"a", "b"};
  e.id = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  e.occurred_at = "2026-10-18T02:30:00.000000000Z";
  e.timezone = "+07:00";
  e.project = "/work/repo";
  e.kind = "release";
  e.summary = "S";
  e.details = "D";
  e.source_ref = "R";
  e.event_key = "K";
  return e;
}

TEST(RenderTest, EntryJson) {
  struct Case {
    const char* name;
    Entry entry;
    std::string want;
  };
  // Clears both kinds of empty field: tags and project must still appear, as `[]` and `""`, while
  // details, source_ref and event_key must disappear.
  Entry minimal = Full();
  minimal.tags.clear();
  minimal.project.clear();
  minimal.details.clear();
  minimal.source_ref.clear();
  minimal.event_key.clear();
  Entry escaped = minimal;
  escaped.summary = "<b>&\"\\ \u2028\u2029\x7f é\n\t\x01";
  // The byte 0xff is not valid UTF-8 and must become U+FFFD, the bytes ef bf bd. The space after
  // it also ends the hex escape, which would otherwise take in the b of "byte".
  escaped.details = "bad \xff byte";
  escaped.tags = {"x<y"};
  // The key must follow summary directly and keep its spaces: a member is left out for being
  // empty, not for having blanks.
  Entry only_key = minimal;
  only_key.event_key = " k ";
  const Case cases[] = {
      {"every member", Full(),
       R"({"tags":["a","b"],"id":"ABCDEFGHIJKLMNOPQRSTUVWXYZ","occurred_at":"2026-10-18T02:30:00.000000000Z",)"
       R"("timezone":"+07:00","project":"/work/repo","kind":"release","summary":"S","details":"D",)"
       R"("source_ref":"R","event_key":"K"})"},
      {"empty members", minimal,
       R"({"tags":[],"id":"ABCDEFGHIJKLMNOPQRSTUVWXYZ","occurred_at":"2026-10-18T02:30:00.000000000Z",)"
       R"("timezone":"+07:00","project":"","kind":"release","summary":"S"})"},
      {"event key alone", only_key,
       R"({"tags":[],"id":"ABCDEFGHIJKLMNOPQRSTUVWXYZ","occurred_at":"2026-10-18T02:30:00.000000000Z",)"
       R"("timezone":"+07:00","project":"","kind":"release","summary":"S","event_key":" k "})"},
      {"escaping", escaped,
       "{\"tags\":[\"x\\u003cy\"],\"id\":\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\",\"occurred_at\":"
       "\"2026-10-18T02:30:00.000000000Z\",\"timezone\":\"+07:00\",\"project\":\"\",\"kind\":"
       "\"release\",\"summary\":\"\\u003cb\\u003e\\u0026\\\"\\\\ \\u2028\\u2029\x7f "
       "é\\n\\t\\u0001\",\"details\":\"bad \xef\xbf\xbd byte\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntryJson(c.entry), c.want) << c.name;
    // A single-entry array must be the same object in brackets, with no comma.
    EXPECT_EQ(EntryArrayJson({c.entry}), "[" + c.want + "]") << c.name;
  }
}

TEST(RenderTest, EntryArrayJson) {
  using Page = std::vector<Entry>;
  EXPECT_EQ(EntryArrayJson(Page{}), "[]");
  Entry second = Full();
  second.id = "SECOND";
  Entry third = Full();
  third.id = "THIRD";
  // Built with EntryJson, so this checks only order, commas and brackets; the objects themselves
  // are pinned by the test above.
  const std::string want =
      "[" + EntryJson(Full()) + "," + EntryJson(second) + "," + EntryJson(third) + "]";
  EXPECT_EQ(EntryArrayJson(Page{Full(), second, third}), want);
}

TEST(RenderTest, EntryMarkdown) {
  struct Case {
    const char* name;
    Entry entry;
    std::string want;
  };
  // The project line stays even without a value, ending in the space after its colon, and the
  // empty details leave four newlines in a row after the kind.
  Entry bare = Full();
  bare.tags.clear();
  bare.source_ref.clear();
  bare.details.clear();
  bare.project.clear();
  Entry tags_only = bare;
  tags_only.tags = {"api", "ux"};
  Entry source_only = bare;
  source_only.source_ref = "https://example.com/pr/1?a=1&b=<2>";
  Entry raw = Full();
  raw.summary = "**bold** <i>&amp;";
  // These details end in a newline of their own, which is kept, so three newlines stand before the
  // tags line.
  raw.details = "line 1\n\n# heading\n";
  raw.tags = {"one"};
  const Case cases[] = {
      {"everything", Full(),
       "## S\n\n- Time: 2026-10-18T02:30:00.000000000Z (+07:00)\n- Project: /work/repo\n"
       "- Kind: release\n\nD\n\nTags: #a #b\n\nSource: R\n\n"},
      {"empty details, no project, tags or source", bare,
       "## S\n\n- Time: 2026-10-18T02:30:00.000000000Z (+07:00)\n- Project: \n"
       "- Kind: release\n\n\n\n"},
      {"tags only", tags_only,
       "## S\n\n- Time: 2026-10-18T02:30:00.000000000Z (+07:00)\n- Project: \n"
       "- Kind: release\n\n\n\nTags: #api #ux\n\n"},
      {"source only", source_only,
       "## S\n\n- Time: 2026-10-18T02:30:00.000000000Z (+07:00)\n- Project: \n"
       "- Kind: release\n\n\n\nSource: https://example.com/pr/1?a=1&b=<2>\n\n"},
      {"values as stored", raw,
       "## **bold** <i>&amp;\n\n- Time: 2026-10-18T02:30:00.000000000Z (+07:00)\n"
       "- Project: /work/repo\n- Kind: release\n\nline 1\n\n# heading\n\n\nTags: #one\n\n"
       "Source: R\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryMarkdown(c.entry), c.want) << c.name;
}

}  // namespace
}  // namespace jot::commands

namespace jot::commands {
namespace {

TEST(RenderTest, TodoJson) {
  // Details, tags and completed_at stay unset here and must still be written, as `""`, `[]` and
  // `null`.
  journal::Todo open;
  open.id = "ID";
  open.title = "Write \"docs\" <now>";
  open.project = "/p";
  open.created_at = "2026-10-18T02:30:00Z";
  journal::Todo done = open;
  done.tags = {"a", "b"};
  done.details = "d";
  // The fraction .5 must come back as stored, not padded or dropped.
  done.completed_at = "2026-10-19T00:00:00.5Z";
  const std::string open_json =
      R"({"id":"ID","title":"Write \"docs\" \u003cnow\u003e","details":"","project":"/p",)"
      R"("tags":[],"created_at":"2026-10-18T02:30:00Z","completed_at":null})";
  EXPECT_EQ(TodoJson(open), open_json);
  EXPECT_EQ(TodoJson(done),
            R"({"id":"ID","title":"Write \"docs\" \u003cnow\u003e","details":"d","project":"/p",)"
            R"("tags":["a","b"],"created_at":"2026-10-18T02:30:00Z",)"
            R"("completed_at":"2026-10-19T00:00:00.5Z"})");
  EXPECT_EQ(TodoArrayJson({}), "[]");
  EXPECT_EQ(TodoArrayJson({open, open}), "[" + open_json + "," + open_json + "]");
}

}  // namespace
}  // namespace jot::commands
