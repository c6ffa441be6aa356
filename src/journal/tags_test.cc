#include "journal/tags.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/status.h"

namespace jot::journal {
namespace {

using Tags = std::vector<std::string>;

TEST(NormalizeTagsTest, Normalizes) {
  struct Case {
    Tags in;
    Tags want;
  };
  const Case cases[] = {
      {{}, {}},
      {{" UX ", "ux", "Follow-Up", "", "  "}, {"follow-up", "ux"}},
      {{"a\n"}, {"a"}},
      {{"\r\na\t"}, {"a"}},
      {{"a\tb"}, {"a\tb"}},
      {{"a\x01"
        "b"},
       {"a\x01"
        "b"}},
      {{"b", "a", "B", "A"}, {"a", "b"}},
      // Unicode: simple one-to-one lower-casing, no locale rules.
      {{"ÄRGER"}, {"ärger"}},
      {{"İ"}, {"i"}},
      {{"ΣΑΣ"}, {"σασ"}},
      {{"\u00a0x\u00a0", "\u3000x"}, {"x"}},
      {{"\u2028"}, {}},
      // Bad bytes become U+FFFD, one per byte, and then compare as such.
      {{"a\xff"
        "B"},
       {"a\uFFFDb"}},
      {{"\xc3", "\xff"}, {"\uFFFD"}},
      // Byte order of UTF-8 is code point order.
      {{"ÿ", "é", "z", "a"}, {"a", "z", "é", "ÿ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    absl::StatusOr<Tags> got = NormalizeTags(c.in);
    ASSERT_TRUE(got.ok()) << base::Message(got.status());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(NormalizeTagsTest, RejectsCommasAndInnerLineBreaks) {
  const Tags cases[] = {
      {"a,b"}, {",a"}, {"a,"}, {"a\nb"}, {"a\rb"}, {"ok", "x,y"}, {",", "a"},
  };
  for (const Tags& in : cases) {
    SCOPED_TRACE(::testing::PrintToString(in));
    absl::StatusOr<Tags> got = NormalizeTags(in);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(base::Message(got.status()), "tags cannot contain commas or newlines");
  }
}

TEST(TagFilterValueTest, TrimsAndLowers) {
  EXPECT_EQ(TagFilterValue("  Follow-Up\n"), "follow-up");
  EXPECT_EQ(TagFilterValue("ÄRGER"), "ärger");
  EXPECT_EQ(TagFilterValue("   "), "");
}

TEST(TagListTextTest, RoundTrips) {
  const Tags cases[] = {{}, {"follow-up", "ux"}, {"say \"hi\"", "a\\b", "<&>", "\t", "é"}};
  for (const Tags& tags : cases) {
    SCOPED_TRACE(::testing::PrintToString(tags));
    const std::string text = TagListText(tags);
    absl::StatusOr<Tags> back = ParseTagListText(text);
    ASSERT_TRUE(back.ok()) << base::Message(back.status());
    EXPECT_EQ(*back, tags);
  }
  EXPECT_EQ(TagListText({}), "[]");
  EXPECT_EQ(TagListText({"follow-up", "ux"}), R"(["follow-up","ux"])");
}

TEST(TagListTextTest, RejectsOtherJson) {
  for (const char* text : {"", "{}", "[1]", "\"a\"", "[\"a\"] x", "[\"a\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseTagListText(text).ok());
  }
}

TEST(NewIdTest, Format) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    absl::StatusOr<std::string> id = NewId();
    ASSERT_TRUE(id.ok()) << base::Message(id.status());
    EXPECT_EQ(id->size(), 26u) << *id;
    EXPECT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace jot::journal
