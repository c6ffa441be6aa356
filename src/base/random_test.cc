#include "base/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "base/status.h"

namespace jot::base {
namespace {

TEST(SecureRandomBytesTest, FillsEveryByteAndDiffersBetweenDraws) {
  // Large enough to need more than one read from the source on some systems.
  std::vector<unsigned char> a(1 << 20, 0), b(1 << 20, 0);
  ASSERT_TRUE(SecureRandomBytes(a.data(), a.size()).ok());
  ASSERT_TRUE(SecureRandomBytes(b.data(), b.size()).ok());
  EXPECT_NE(a, b);
  // Every byte value shows up in a MiB of random bytes; a buffer left partly
  // unfilled would be all zeros at its end.
  std::set<unsigned char> seen(a.begin(), a.end());
  EXPECT_EQ(seen.size(), 256u);
  std::array<unsigned char, 64> zeros{};
  EXPECT_FALSE(std::equal(zeros.begin(), zeros.end(), a.end() - zeros.size()));
}

TEST(SecureRandomBytesTest, ZeroBytes) {
  unsigned char byte = 7;
  EXPECT_TRUE(SecureRandomBytes(&byte, 0).ok());
  EXPECT_EQ(byte, 7);
}

}  // namespace
}  // namespace jot::base
