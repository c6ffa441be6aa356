#include "base/text.h"

#include <gtest/gtest.h>

namespace jot::base {
namespace {

TEST(TextTest, TrimSpaceRemovesUnicodeWhiteSpaceOnly) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"  Done \n", "Done"},
      {"\t\v\f\r\n x", "x"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xe2\x80\xa8x\xc2\x85", "x"},      // line separator, next line
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero width space is not White_Space
      {"   ", ""},
      {"", ""},
      {" \xff ", "\xff"},  // a bad byte stops the trim and stays
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(TextTest, SimpleLowerMapsCodePointByCodePoint) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"Follow-Up", "follow-up"}, {"ÄRGER", "ärger"},
      {"\xc4\xb0", "i"},  // dotted capital I has a one-to-one simple mapping
      {"STRASSE ẞ", "strasse ß"}, {"ΣΑΣ", "σασ"},  // no final-sigma context rule
      {"\xff", "\xef\xbf\xbd"},   {"中文", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(SimpleLower(c.in), c.want) << c.in;
}

TEST(TextTest, EqualFoldUsesSimpleFolding) {
  const struct {
    std::string a, b;
    bool want;
  } cases[] = {
      {"source_ref", "SOURCE_REF", true},
      {"summary", "\xc5\xbfummary", true},  // long s folds to s
      {"kind", "\xe2\x84\xaaind", true},    // Kelvin sign folds to k
      {"source_ref", "sourceRef", false},
      {"source_ref", "sourceref", false},
      {"title", "t\xc4\xb1tle", false},  // dotless i has no simple folding
      {"title", "T\xc4\xb0TLE", false},  // nor has dotted capital I
      {"ß", "ẞ", true},
      {"kind", "kin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(TextTest, DisplayWidthCountsTerminalColumns) {
  const struct {
    std::string in;
    size_t want;
  } cases[] = {
      {"", 0},
      {"deploy", 6},
      {"中文", 4},
      {"日本語テキスト", 14},
      {"\xf0\x9f\x9a\x80", 2},  // rocket emoji
      {"e\xcc\x81", 1},         // e and a combining acute accent
      {"\xc3\xa9"
       "cole",
       5},                  // precomposed é
      {"\xef\xbc\xa1", 2},  // fullwidth A
      {"\xff", 1},          // a bad byte shows as U+FFFD
      {"a\tb", 2},          // a control takes no column
      {"\xe2\x80\x8b", 0},  // zero width space
      {"\xe2\x80\xa6", 1},  // the ellipsis itself
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.in), c.want) << c.in;
}

TEST(TextTest, FitWidthCutsAtWholeCodePointsWithAnEllipsis) {
  const struct {
    std::string in;
    size_t width;
    std::string want;
  } cases[] = {
      {"deploy", 6, "deploy"},
      {"deploy", 10, "deploy"},
      {"deployment", 6, "deplo…"},
      {"中文中文", 4, "中…"},  // the second wide character would need two columns
      {"中文中文", 5, "中文…"},
      {"中文中文", 8, "中文中文"},
      {"ab \xf0\x9f\x9a\x80\xf0\x9f\x9a\x80", 5, "ab…"},  // the space before the cut goes
      {"e\xcc\x81te\xcc\x81", 2, "e\xcc\x81…"},           // the accent stays with its letter
      {"abc", 1, "…"},
      {"abc", 0, ""},
      {"   abc", 3, "…"},
  };
  for (const auto& c : cases) {
    const std::string got = FitWidth(c.in, c.width);
    EXPECT_EQ(got, c.want) << c.in << " at " << c.width;
    EXPECT_LE(DisplayWidth(got), c.width) << c.in;
  }
}

}  // namespace
}  // namespace jot::base
