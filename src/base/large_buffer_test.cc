#include "base/large_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
// before it. The expected bytes are made again piece by piece rather than
// kept whole beside the buffer, so the test holds one copy at a time.
TEST(LargeBufferTest, KeepsEveryByteInOrderAcrossGrowth) {
  struct Case {
    const char* name;
    std::vector<size_t> piece_sizes;
  };
  std::vector<Case> cases = {
      {"small", std::vector<size_t>(100, 37)},
      {"across the heap limit", std::vector<size_t>(300, 4099)},
      {"several mappings (64, 128, 256 MiB)", std::vector<size_t>(136, size_t{1} << 20)},
      {"one huge piece after small ones", std::vector<size_t>(10, 100)},
  };
  cases.back().piece_sizes.push_back(size_t{100} << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LargeBuffer buffer;
    size_t total = 0;
    for (size_t i = 0; i < c.piece_sizes.size(); ++i) {
      ASSERT_TRUE(buffer.Append(Piece(i, c.piece_sizes[i])).ok());
      total += c.piece_sizes[i];
    }
    ASSERT_EQ(buffer.size(), total);
    size_t offset = 0;
    for (size_t i = 0; i < c.piece_sizes.size(); ++i) {
      ASSERT_TRUE(buffer.view().substr(offset, c.piece_sizes[i]) == Piece(i, c.piece_sizes[i]))
          << "piece " << i;
      offset += c.piece_sizes[i];
    }
  }
}

}  // namespace
}  // namespace jot::base
