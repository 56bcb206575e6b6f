// The arena behind message blocks: blocks never overlap or move, a chunk is used again only when
// all of its blocks are back, and a run touches no more chunks than its largest batch needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "failing_arena.h"
#include "pkt/msg_arena.h"
#include "test_services.h"

#if defined(__SANITIZE_ADDRESS__)
#define ARENA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARENA_TEST_ASAN 1
#endif
#endif

namespace korvant {
namespace {

struct TBlock {
  char* Bytes;
  std::size_t Count;
  char Fill;
};

TBlock Take(TMsgArena& arena, std::size_t count, char fill) {
  TBlock b{arena.Alloc(count), count, fill};
  std::fill(b.Bytes, b.Bytes + count, fill);
  return b;
}

bool Intact(const TBlock& b) {
  return std::all_of(b.Bytes, b.Bytes + b.Count, [&](char ch) { return ch == b.Fill; });
}

// A batch of blocks of the sizes a reader asks for: mostly small, some whole 16 KB blocks.
std::vector<std::size_t> BatchSizes(std::mt19937& random, std::size_t bytes) {
  std::vector<std::size_t> sizes;
  for (std::size_t total = 0; total < bytes;) {
    const std::size_t n = random() % 8 == 0 ? 16384 : 1 + random() % 4000;
    sizes.push_back(n);
    total += n;
  }
  return sizes;
}

TEST(MsgArena, BlocksKeepTheirBytesWhileOthersComeAndGo) {
  testing::TFailingArenaChunks chunks;
  testing::TMemory memory(&chunks);
  TMsgArena& arena = memory.Arena;
  std::mt19937 random(11);
  std::vector<TBlock> live;
  char fill = 0;
  for (int round = 0; round < 6; ++round) {
    for (std::size_t n : BatchSizes(random, 3 << 20)) {
      live.push_back(Take(arena, n, ++fill));
      EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(live.back().Bytes) % 16);
    }
    std::shuffle(live.begin(), live.end(), random);
    for (std::size_t i = live.size() / 2; i < live.size(); ++i) arena.Free(live[i].Bytes);
    live.resize(live.size() / 2);
    for (const TBlock& b : live) ASSERT_TRUE(Intact(b)) << "round " << round;
  }
  for (const TBlock& b : live) arena.Free(b.Bytes);
  // Every chunk is empty again: as many blocks as its chunks hold take no new one.
  const std::uint64_t taken = chunks.Taken();
  std::vector<char*> again;
  for (std::size_t i = 0; i < taken * (ArenaChunkSize / 16384 - 1); ++i)
    again.push_back(arena.Alloc(16384));
  EXPECT_EQ(taken, chunks.Taken());
  for (char* b : again) arena.Free(b);
}

TEST(MsgArena, BatchAfterBatchUsesTheSameChunks) {
  testing::TFailingArenaChunks chunks;
  testing::TMemory memory(&chunks);
  TMsgArena& arena = memory.Arena;
  std::mt19937 random(5);
  std::size_t afterFirst = 0;
  for (int batch = 0; batch < 5; ++batch) {
    std::vector<char*> blocks;
    for (std::size_t n : BatchSizes(random, 9 << 20)) blocks.push_back(arena.Alloc(n));
    if (batch == 0) afterFirst = chunks.Taken();
    for (char* b : blocks) arena.Free(b);
  }
  // About 9 MB of blocks: five or six chunks of 2 MB, and no more for the later batches.
  EXPECT_GE(afterFirst, 5u);
  EXPECT_LE(afterFirst, 7u);
  EXPECT_EQ(afterFirst, chunks.Taken());
}

TEST(MsgArena, AChunkWithOneBlockOutIsNotCutAgain) {
  testing::TMemory memory;
  TMsgArena& arena = memory.Arena;
  const TBlock kept = Take(arena, 100, 'k');
  std::vector<char*> others;
  // Enough to leave the first chunk behind and fill a second one.
  for (int i = 0; i < 200; ++i) others.push_back(Take(arena, 16384, 'o').Bytes);
  for (char* b : others) arena.Free(b);
  others.clear();
  for (int i = 0; i < 400; ++i) others.push_back(Take(arena, 16384, 'n').Bytes);
  EXPECT_TRUE(Intact(kept));
  for (char* b : others) arena.Free(b);
  arena.Free(kept.Bytes);
}

#ifdef ARENA_TEST_ASAN
constexpr std::ptrdiff_t GapInFront = 16;
#else
constexpr std::ptrdiff_t GapInFront = 0;
#endif

// The reader takes room for a whole block and cuts it to what the message held: the next block
// follows right behind the cut one, blocks read that way pack a chunk as tightly as blocks of
// their exact size, and a block that is not the last one keeps its room.
TEST(MsgArena, TheLastBlockCutToItsBytesLeavesTheRestForTheNext) {
  testing::TFailingArenaChunks chunks;
  testing::TMemory memory(&chunks);
  TMsgArena& arena = memory.Arena;
  TBlock first = Take(arena, 16384, 'a');
  arena.Shrink(first.Bytes, 16384, 100);
  first.Count = 100;
  const TBlock second = Take(arena, 16384, 'b');
  // 100 rounded up to the 16-byte boundary (under the sanitizer each block has a zone in front)
  EXPECT_EQ(first.Bytes + 112 + GapInFront, second.Bytes);
  arena.Shrink(first.Bytes, 100, 50);           // not the last: nothing moves
  const TBlock third = Take(arena, 10, 'c');
  EXPECT_EQ(second.Bytes + 16384 + GapInFront, third.Bytes);
  EXPECT_TRUE(Intact(first));
  EXPECT_TRUE(Intact(second));
  EXPECT_TRUE(Intact(third));

  // A thousand messages of 1000 bytes read through whole-block room fit in one chunk.
  std::vector<char*> cut;
  for (int i = 0; i < 1000; ++i) {
    cut.push_back(arena.Alloc(16384));
    arena.Shrink(cut.back(), 16384, 1000);
  }
  EXPECT_EQ(1u, chunks.Taken());
  for (char* b : cut) arena.Free(b);
  for (const TBlock& b : {first, second, third}) arena.Free(b.Bytes);
}

TEST(MsgArena, MoreThanItsLargestBlockIsRefused) {
  testing::TMemory memory;
  TMsgArena& arena = memory.Arena;
  EXPECT_EQ(nullptr, arena.Alloc(TMsgArena::MaxAlloc + 1));
  char* one = arena.Alloc(TMsgArena::MaxAlloc);
  EXPECT_NE(nullptr, one);
  arena.Free(one);
  arena.Free(nullptr);
}

// A system that has no more chunks to give: the arena says so and changes nothing. The blocks it
// handed out keep their bytes, the room left in its chunk still serves a block that fits, and
// room that comes back is used again without asking the system.
TEST(MsgArena, WithoutAChunkFromTheSystemItRefusesAndGoesOnWithItsOwnRoom) {
  testing::TFailingArenaChunks one(1);
  testing::TMemory memory(&one);
  TMsgArena& arena = memory.Arena;
  std::vector<TBlock> blocks;
  for (char fill = 1; blocks.size() < 1000; ++fill) {
    char* bytes = arena.Alloc(16384);
    if (bytes == nullptr) break;
    std::fill(bytes, bytes + 16384, fill);
    blocks.push_back({bytes, 16384, fill});
  }
  EXPECT_GT(blocks.size(), 100u);
  EXPECT_LT(blocks.size(), 1000u);   // a chunk of 2 MB, then none
  EXPECT_EQ(1u, one.Taken());
  EXPECT_EQ(1u, one.Refused());
  EXPECT_EQ(nullptr, arena.Alloc(16384));   // asked again, refused again
  EXPECT_EQ(2u, one.Refused());
  const TBlock small = Take(arena, 100, 's');   // what is left of the chunk
  for (const TBlock& b : blocks) EXPECT_TRUE(Intact(b));
  for (const TBlock& b : blocks) arena.Free(b.Bytes);
  arena.Free(small.Bytes);
  // Every block is back: the chunk serves from its start.
  std::vector<char*> again;
  for (std::size_t i = 0; i < blocks.size(); ++i) again.push_back(arena.Alloc(16384));
  EXPECT_EQ(blocks.size(), static_cast<std::size_t>(
                               std::count_if(again.begin(), again.end(), [](char* b) { return b; })));
  EXPECT_EQ(2u, one.Refused());
  EXPECT_EQ(1u, one.Taken());
  for (char* b : again) arena.Free(b);
}

#ifdef ARENA_TEST_ASAN
// The arena keeps what the sanitizer sees of the heap: a byte behind a block, and a block given
// back, are poisoned.
TEST(MsgArenaDeathTest, ReadingBehindABlockOrAfterFreeIsCaught) {
  testing::TMemory memory;
  TMsgArena& arena = memory.Arena;
  char* block = arena.Alloc(100);
  volatile char* bytes = block;
  EXPECT_DEATH(static_cast<void>(bytes[100]), "use-after-poison");
  static_cast<void>(bytes[99]);
  char* next = arena.Alloc(10);
  arena.Free(block);
  EXPECT_DEATH(static_cast<void>(bytes[0]), "use-after-poison");
  arena.Free(next);
}
#endif

}  // namespace
}  // namespace korvant
