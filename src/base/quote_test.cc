/*
 * Checks Quote against a table of inputs and their exact escaped forms.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace jot::base {
namespace {

TEST(QuoteTest, EscapesLikeTheMessagesNeed) {
  // The row that starts with NUL passes its length, 3, because a std::string built from the bare
  // literal would stop at that first byte and be empty.
  const struct {
    std::string in, want;
  } cases[] = {
      {"-h", R"("-h")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff", R"("\xff")"},
      {"中文 ärger", "\"中文 ärger\""},
      {"\xc2\xa0", R"("\u00a0")"},  // no-break space is not printable here
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // a format character above U+FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace jot::base
