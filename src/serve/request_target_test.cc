/*
 * Exercises path cutting, pair decoding and single-value lookup on literal targets, including the
 * exact error texts.
 */
#include "serve/request_target.h"

#include <gtest/gtest.h>

#include "base/status.h"

namespace jot::serve {
namespace {

TEST(RequestTargetTest, PathLeavesTheQueryOut) {
  EXPECT_EQ(TargetPath("/mcp?project=a"), "/mcp");
  EXPECT_EQ(TargetPath("/"), "/");
  EXPECT_EQ(TargetPath("/?"), "/");
}

TEST(RequestTargetTest, DecodesQueryPairsInOrder) {
  // One target covers both spellings of a space, an empty piece that is dropped, a name without
  // "=", and escaped separators that must not split the value.
  absl::StatusOr<FormPairs> pairs =
      ParseQuery("/?project=my%20app&tag=a+b&&empty=&bare&search=%C3%A9%26%3D");
  ASSERT_TRUE(pairs.ok()) << base::Message(pairs.status());
  const FormPairs expected = {
      {"project", "my app"}, {"tag", "a b"}, {"empty", ""}, {"bare", ""}, {"search", "é&="}};
  EXPECT_EQ(*pairs, expected);
  EXPECT_TRUE(ParseQuery("/").ok());
}

TEST(RequestTargetTest, RefusesBadEscapes) {
  // The first three are malformed escapes. The last two decode to bytes that are not UTF-8, and
  // %c3 stands in a name, so names are checked as well as values.
  for (const char* target : {"/?a=%", "/?a=%2", "/?a=%zz", "/?a=%ff", "/?%c3=1"}) {
    absl::StatusOr<FormPairs> pairs = ParseQuery(target);
    ASSERT_FALSE(pairs.ok()) << target;
    EXPECT_EQ(base::Message(pairs.status()), "the query is not valid percent-encoded UTF-8");
  }
}

TEST(RequestTargetTest, OneValueRefusesARepeat) {
  const FormPairs pairs = {{"tag", "a"}, {"kind", "x"}, {"tag", "b"}};
  EXPECT_EQ(*OneValue(pairs, "kind"), "x");
  EXPECT_EQ(*OneValue(pairs, "date"), "");
  absl::StatusOr<std::string> tag = OneValue(pairs, "tag");
  ASSERT_FALSE(tag.ok());
  EXPECT_EQ(base::Message(tag.status()), "tag is given more than once");
}

}  // namespace
}  // namespace jot::serve
