#include "journal/tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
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
      // Sorting looks at the first eight bytes first: tags that end within
      // them, or differ only after them, still sort by every byte.
      {{"abcdefgh2", "abcdefgh", "abcdefgh10", "abcdefg", "abcdefgh2"},
       {"abcdefg", "abcdefgh", "abcdefgh10", "abcdefgh2"}},
      {{std::string("a\0b", 3), std::string("a\0", 2), "a", std::string("a\0", 2)},
       {"a", std::string("a\0", 2), std::string("a\0b", 3)}},
      {{"ééééé", "éééé", "éééée"}, {"éééé", "éééée", "ééééé"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    absl::StatusOr<Tags> got = NormalizeTags(c.in);
    ASSERT_TRUE(got.ok()) << base::Message(got.status());
    EXPECT_EQ(*got, c.want);
  }
}

// A long list with every tag given in four letter cases, some padded, in
// shuffled order: each name comes out once, lower-cased, in byte order. Its
// 100,000 tags are what one add may carry within its 1 MiB input.
TEST(NormalizeTagsTest, LongListWithDuplicatesInEveryLetterCase) {
  constexpr int kNames = 25'000;
  struct Form {
    const char* before;
    const char* after;
  };
  const Form kForms[] = {{"ärger-", ""}, {"ÄRGER-", ""}, {" Ärger-", "\t"}, {"äRgEr-", ""}};
  Tags in;
  Tags want;
  for (int i = 0; i < kNames; ++i) {
    for (const Form& form : kForms) {
      in.push_back(absl::StrFormat("%s%05d%s", form.before, i, form.after));
    }
    // Zero-padded numbers after one shared prefix: byte order is number order.
    want.push_back(absl::StrFormat("ärger-%05d", i));
  }
  ASSERT_EQ(in.size(), 100'000u);
  std::shuffle(in.begin(), in.end(), std::mt19937(13));
  absl::StatusOr<Tags> got = NormalizeTags(in);
  ASSERT_TRUE(got.ok()) << base::Message(got.status());
  EXPECT_EQ(*got, want);
}

TEST(NormalizeTagsTest, RejectsCommasAndInnerLineBreaks) {
  // The last one fails after duplicates and out-of-order tags.
  const Tags cases[] = {
      {"a,b"},  {",a"},        {"a,"},     {"a\nb"},
      {"a\rb"}, {"ok", "x,y"}, {",", "a"}, {"z", "Z", "a", "a,b", "a"},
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

}  // namespace
}  // namespace jot::journal
