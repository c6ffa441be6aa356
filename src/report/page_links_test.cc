/*
 * Pins the two encodings of a page's links, percent-encoding of values and HTML escaping of the
 * whole link, by comparing exact bytes.
 */
#include "report/page_links.h"

#include <gtest/gtest.h>

#include <string>

namespace jot::report {
namespace {

TEST(PageLinksTest, QueryValuesKeepOnlyUnreservedCharacters) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"app-1.2_x~Z9", "app-1.2_x~Z9"},
      {"", ""},
      {"/work/my app", "%2Fwork%2Fmy%20app"},
      {"a&b=c?d#e+f%g", "a%26b%3Dc%3Fd%23e%2Bf%25g"},
      {"\"<'>", "%22%3C%27%3E"},
      {"中", "%E4%B8%AD"},
      {std::string("nul\0\x7f\xff", 6), "nul%00%7F%FF"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQueryValue(&out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(PageLinksTest, HrefsAreRelativeQueriesEscapedForAnAttribute) {
  const absl::CivilDay day(2026, 10, 18);
  std::string all;
  // The append methods do not look at on(), so links that are off still produce text; callers have
  // to ask on() first.
  PageLinks().AppendDayHref(&all, day);
  // An empty project adds no parameter, so this link equals the one before it, though on()
  // differs.
  PageLinks("").AppendDayHref(&all, day);
  all.push_back(' ');
  PageLinks("/w/a b").AppendDayHref(&all, day);
  all.push_back(' ');
  PageLinks().AppendProjectHref(&all, "x&y");
  EXPECT_EQ(all,
            "?date=2026-10-18?date=2026-10-18 ?date=2026-10-18&amp;project=%2Fw%2Fa%20b "
            "?project=x%26y");
  EXPECT_FALSE(PageLinks().on());
  EXPECT_TRUE(PageLinks("").on());
}

}  // namespace
}  // namespace jot::report
