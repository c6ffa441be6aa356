#include "base/large_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace jot::base {
namespace {

// A piece whose bytes depend on its position, so that a piece lost, doubled
// or moved to the wrong place while the buffer grows shows up.
std::string Piece(size_t index, size_t length) {
  std::string piece(length, '\0');
  for (size_t i = 0; i < length; ++i) piece[i] = static_cast<char>('a' + (index * 7 + i) % 26);
  return piece;
}

TEST(LargeBufferTest, EmptyBufferHasNoBytes) {
  LargeBuffer buffer;
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.view().empty());
  ASSERT_TRUE(buffer.Append("").ok());
  EXPECT_EQ(buffer.size(), 0u);
}

// Sizes that stay in the heap block, cross into the mapping, grow the
// mapping several times, and arrive as one piece larger than everything
// before it.
TEST(LargeBufferTest, KeepsEveryByteInOrderAcrossGrowth) {
  struct Case {
    const char* name;
    size_t pieces;
    size_t piece_size;
  };
  const Case cases[] = {
      {"small", 100, 37},
      {"across the heap limit", 300, 4099},
      {"several mappings", 200, 1 << 20},
      {"one huge piece after small ones", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LargeBuffer buffer;
    std::string expected;
    if (c.pieces == 0) {
      for (size_t i = 0; i < 10; ++i) {
        const std::string piece = Piece(i, 100);
        ASSERT_TRUE(buffer.Append(piece).ok());
        expected += piece;
      }
      const std::string huge = Piece(11, 150u << 20);
      ASSERT_TRUE(buffer.Append(huge).ok());
      expected += huge;
    } else {
      for (size_t i = 0; i < c.pieces; ++i) {
        const std::string piece = Piece(i, c.piece_size);
        ASSERT_TRUE(buffer.Append(piece).ok());
        expected += piece;
      }
    }
    EXPECT_EQ(buffer.size(), expected.size());
    EXPECT_TRUE(buffer.view() == expected);
  }
}

}  // namespace
}  // namespace jot::base
