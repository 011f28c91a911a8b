#include "internal/store/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace orvane::store {
namespace {

// The hint is given on memory in use, around other allocations: it never
// changes a byte, inside the range or next to it; fresh memory still reads
// as zeros.
TEST(WillFill, KeepsEveryByte) {
  std::vector<unsigned char> buf((9 << 20) + 4321);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 31 + 7);
  const struct {
    size_t at, bytes;
  } ranges[] = {{12345, (6 << 20) + 777}, {1, 100}, {0, buf.size()}, {(2 << 20) - 1, 2 << 20}, {5, 0}};
  for (const auto& r : ranges) WillFill(buf.data() + r.at, r.bytes);
  WillFill(nullptr, 0);
  for (size_t i = 0; i < buf.size(); ++i) {
    if (buf[i] != static_cast<unsigned char>(i * 31 + 7)) FAIL() << "byte " << i << " changed";
  }

  auto* fresh = static_cast<unsigned char*>(MapBlock(RowArena::kBlock));
  ASSERT_NE(fresh, nullptr);
  WillFill(fresh + 100, RowArena::kBlock - 200);
  for (size_t i = 0; i < RowArena::kBlock; ++i) {
    if (fresh[i] != 0) FAIL() << "fresh byte " << i << " is " << int{fresh[i]};
  }
  UnmapBlock(fresh, RowArena::kBlock);
}

// Pieces of one block never overlap and keep their bytes; the block goes
// once its last piece is given back, never before; what does not fit is
// refused rather than taken from beyond the arena.
TEST(RowArena, PiecesBlocksAndLimits) {
  RowArena arena(2);
  constexpr size_t kPiece = RowArena::kBlock / 4;  // the largest taken
  std::vector<unsigned char*> pieces;
  for (size_t size : {size_t{1}, size_t{100}, kPiece, kPiece - 1, kPiece, kPiece}) {
    auto* p = static_cast<unsigned char*>(arena.Take(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    std::memset(p, static_cast<int>(pieces.size() + 1), size);
    pieces.push_back(p);
  }
  // 1 and 100 bytes and three quarters fill the first block but for a
  // quarter less two cache lines: the next quarter starts the second.
  EXPECT_EQ(arena.Blocks(), 2u);
  const size_t sizes[] = {1, 100, kPiece, kPiece - 1, kPiece, kPiece};
  for (size_t i = 0; i < pieces.size(); ++i) {
    for (size_t b = 0; b < sizes[i]; ++b) {
      if (pieces[i][b] != i + 1) FAIL() << "piece " << i << " byte " << b;
    }
  }

  EXPECT_EQ(arena.Take(0), nullptr);
  EXPECT_EQ(arena.Take(kPiece + 1), nullptr) << "over a quarter of a block";
  // The second block has room for three more quarters, then no third.
  for (int i = 0; i < 3; ++i) EXPECT_NE(arena.Take(kPiece), nullptr) << i;
  EXPECT_EQ(arena.Take(kPiece), nullptr) << "beyond the blocks allowed";
  EXPECT_EQ(arena.Blocks(), 2u);

  int other = 0;
  EXPECT_FALSE(arena.Give(&other, sizeof other));
  for (size_t i = 0; i + 1 < 5; ++i) {
    ASSERT_TRUE(arena.Give(pieces[i], sizes[i]));
    EXPECT_EQ(arena.Blocks(), 2u) << "the first block still holds piece 4 after giving back " << i;
  }
  ASSERT_TRUE(arena.Give(pieces[4], sizes[4]));
  EXPECT_EQ(arena.Blocks(), 1u);
  EXPECT_FALSE(arena.Give(pieces[0], sizes[0])) << "its block is gone";
  EXPECT_NE(arena.Take(kPiece), nullptr) << "a block may be made again";
  EXPECT_EQ(arena.Blocks(), 2u);
}

// A vector takes its room from the arena while the arena agrees and from the
// heap beyond; either way it frees it, and its rows outlive every other
// owner of the arena.
TEST(ArenaAllocator, ArenaOrHeap) {
  auto arena = std::make_shared<RowArena>(1);
  using Rows = std::vector<uint64_t, ArenaAllocator<uint64_t>>;
  Rows small{ArenaAllocator<uint64_t>(arena)};
  small.reserve(1000);
  EXPECT_EQ(arena->Blocks(), 1u);
  Rows big{ArenaAllocator<uint64_t>(arena)};
  for (uint64_t i = 0; i < RowArena::kBlock; ++i) big.push_back(i);  // past a quarter: the heap
  for (uint64_t i = 0; i < 1000; ++i) small.push_back(i * 3);
  Rows moved;
  moved = std::move(small);
  arena.reset();
  big.clear();
  big.shrink_to_fit();
  for (uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(moved[i], i * 3);
  Rows plain;  // no arena at all
  plain.assign(10, 7);
  EXPECT_EQ(plain.back(), 7u);
}

}  // namespace
}  // namespace orvane::store
