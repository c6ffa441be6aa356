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

}  // namespace
}  // namespace jot::base
