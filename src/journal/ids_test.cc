/*
 * Draws 200 IDs from NewId and checks their length, their alphabet and that none repeats.
 */
#include "journal/ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/status.h"

namespace jot::journal {
namespace {

TEST(NewIdTest, Format) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    absl::StatusOr<std::string> id = NewId();
    ASSERT_TRUE(id.ok()) << base::Message(id.status());
    EXPECT_EQ(id->size(), 26u) << *id;
    EXPECT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so one repeated ID would leave 199.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace jot::journal
