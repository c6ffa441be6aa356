/*
 * Checks with literal byte strings that repair writes one U+FFFD per bad byte, and that encoding
 * replaces values UTF-8 cannot represent.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace jot::base {
namespace {

TEST(Utf8Test, ReplacesEachBadByteOnce) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"中文", "中文"},
      {"\xff", "\xef\xbf\xbd"},
      {"a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},                // truncated 3-byte form
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong slash
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                                  // emoji
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToValidUtf8(c.in), c.want) << "input bytes: " << c.in;
    // Repair changes a text exactly when it is invalid, so the one expected string also gives the
    // answer for IsValidUtf8.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.want) << c.in;
  }
}

TEST(Utf8Test, AppendRuneNeverWritesSurrogates) {
  std::string out;
  AppendRune(&out, 0xD800);
  AppendRune(&out, 0x110000);
  // The highest code point must come out as itself, F4 8F BF BF, which fixes the upper limit from
  // below.
  AppendRune(&out, 0x10FFFF);
  EXPECT_EQ(out, "\xef\xbf\xbd\xef\xbf\xbd\xf4\x8f\xbf\xbf");
}

}  // namespace
}  // namespace jot::base
