/*
 * Checks the JSON writer by comparing its output with exact expected text, so a stray space, a
 * missing comma or a different escape fails a test. The string cases come first because arrays,
 * maps and object members all pass their text through the same escaping. The later tests then
 * concentrate on what those layers add: brackets, separators, member order and omitted or null
 * members. Each case starts from its own or a cleared string, since the writer only appends.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/quote.h"

namespace jot::base {
namespace {

std::string Written(std::string_view s) {
  std::string out;
  AppendJsonString(&out, s);
  return out;
}

TEST(AppendJsonStringTest, Escaping) {
  // Both fields are std::string rather than C strings so that the NUL case keeps its length of one
  // byte.
  struct Case {
    std::string in;
    std::string want;
  };
  // Raw literals spell escapes as the writer emits them; ordinary literals are used where the
  // output holds real bytes. In the last case the first three bytes decode to U+2028 and become a
  // six-character escape, then the lone 0xe2 becomes the three bytes of U+FFFD.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain ascii text 123 ~!@#$%^*()_+-={}[]|:;',.?/`",
       R"("plain ascii text 123 ~!@#$%^*()_+-={}[]|:;',.?/`")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"/", R"("/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x07\x0b\x0e\x1b\x1f", R"("\u0001\u0007\u000b\u000e\u001b\u001f")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"\u2028 and \u2029", R"("\u2028 and \u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"Ärger ✓ 日本 😀", "\"Ärger ✓ 日本 😀\""},
      {"\ufeff\ufffd", "\"\ufeff\ufffd\""},
      // Each byte that is not part of valid UTF-8 becomes the character
      // U+FFFD itself, one per byte.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},                                  // truncated
      {"\xc3(", "\"\xef\xbf\xbd(\""},                                // bad continuation
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xe2\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xe2\x80\xa8\xe2", "\"\\u2028\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written(c.in), c.want) << "input " << Quote(c.in);
  }
}

TEST(AppendJsonStringTest, AppendsToExistingText) {
  std::string out = "x=";
  AppendJsonString(&out, "a<b");
  EXPECT_EQ(out, R"(x="a\u003cb")");
}

TEST(AppendJsonStringTest, EveryByteBelowSpace) {
  for (int c = 0; c < 0x20; ++c) {
    const std::string got = Written(std::string(1, static_cast<char>(c)));
    SCOPED_TRACE(c);
    switch (c) {
      case '\b':
        EXPECT_EQ(got, R"("\b")");
        break;
      case '\f':
        EXPECT_EQ(got, R"("\f")");
        break;
      case '\n':
        EXPECT_EQ(got, R"("\n")");
        break;
      case '\r':
        EXPECT_EQ(got, R"("\r")");
        break;
      case '\t':
        EXPECT_EQ(got, R"("\t")");
        break;
      default: {
        char want[16];
        snprintf(want, sizeof want, "\"\\u%04x\"", c);
        EXPECT_EQ(got, want);
      }
    }
  }
}

// Long runs exercise the bulk copy between special bytes, including a
// special byte at the very start and end.
TEST(AppendJsonStringTest, LongMixedRuns) {
  const std::string chunk(1000, 'x');
  // The leading "<" flushes an empty run and the trailing "&" leaves one. The valid "é" does not
  // end a run, so 2002 bytes are copied at once between the newline and the bad byte.
  const std::string in = "<" + chunk + "\n" + chunk + "é" + chunk + "\xff" + chunk + "&";
  const std::string want =
      "\"\\u003c" + chunk + "\\n" + chunk + "é" + chunk + "\xef\xbf\xbd" + chunk + "\\u0026\"";
  EXPECT_EQ(Written(in), want);
}

TEST(AppendJsonStringArrayTest, Compact) {
  struct Case {
    std::vector<std::string> items;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{""}, R"([""])"},
      {{"follow-up", "ux"}, R"(["follow-up","ux"])"},
      {{"a,b", "c\"d", "<"}, R"(["a,b","c\"d","\u003c"])"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonStringArray(&out, c.items);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(JsonStringArray(c.items), c.want);
  }
}

TEST(JsonStringMapTest, SortedByKeyBytes) {
  EXPECT_EQ(JsonStringMap({}), "{}");
  // The members are given with "status" first, so the expected text shows that the map's order
  // decides.
  EXPECT_EQ(JsonStringMap({{"status", "created"}, {"id", "ABC"}}),
            R"({"id":"ABC","status":"created"})");
  EXPECT_EQ(JsonStringMap({{"error", "kind must be <x> & \"y\""}}),
            R"({"error":"kind must be \u003cx\u003e \u0026 \"y\""})");
  // Byte order: upper case before lower case, "é" after every ASCII key.
  EXPECT_EQ(JsonStringMap({{"é", "1"}, {"b", "2"}, {"B", "3"}}), R"({"B":"3","b":"2","é":"1"})");
}

TEST(JsonObjectWriterTest, MembersInCallOrder) {
  std::string out;
  JsonObjectWriter w(&out);
  w.StringArray("tags", {});
  w.String("id", "X");
  w.String("project", "");
  // An empty value returns before Key runs, so no comma is left behind; String with an empty value
  // still writes its member.
  w.StringIfNotEmpty("details", "");
  w.StringIfNotEmpty("source_ref", "pr/1");
  w.OptionalString("completed_at", std::nullopt);
  w.OptionalString("done", std::string("yes"));
  w.Null("n");
  w.StringArray("more", {"a", "b"});
  w.Finish();
  EXPECT_EQ(out, R"({"tags":[],"id":"X","project":"","source_ref":"pr/1","completed_at":null,)"
                 R"("done":"yes","n":null,"more":["a","b"]})");
}

TEST(JsonObjectWriterTest, EmptyObjectAndEscapedKey) {
  std::string out;
  {
    JsonObjectWriter w(&out);
    w.Finish();
  }
  EXPECT_EQ(out, "{}");
  // The next writer's constructor appends its "{" to whatever is there, so without this the result
  // would begin with "{}{".
  out.clear();
  JsonObjectWriter w(&out);
  w.String("a\"<", "b");
  w.Finish();
  EXPECT_EQ(out, R"({"a\"\u003c":"b"})");
}

}  // namespace
}  // namespace jot::base
