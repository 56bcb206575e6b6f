// An arena's chunks on a short leash, for the tests: an arena made with a TFailingArenaChunks as
// its source gets a number of chunks from the system and then none, as a system whose memory has
// run out does; it counts the chunks the arena took, so that a test sees how much it needed. Chunks an arena holds already stay its own; FillArena takes their room as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pkt/msg_arena.h"
#include "platform/platform.h"

namespace korvant::testing {

class TFailingArenaChunks final : public TArenaChunkSource {
 public:
  // No limit until a test sets one.
  explicit TFailingArenaChunks(std::uint64_t chunksLeft = UINT64_MAX) : Left_(chunksLeft) {}
  TFailingArenaChunks(const TFailingArenaChunks&) = delete;
  TFailingArenaChunks& operator=(const TFailingArenaChunks&) = delete;

  void* TakeChunk(std::size_t bytes) override {
    if (Left_ == 0) {
      ++Refused_;
      return nullptr;
    }
    void* chunk = AllocArenaChunk(bytes);
    if (chunk == nullptr) return nullptr;
    --Left_;
    ++Taken_;
    return chunk;
  }
  std::uint64_t Refused() const { return Refused_; }   // chunks asked for and not given
  std::uint64_t Taken() const { return Taken_; }       // chunks given to the arena
  void SetLeft(std::uint64_t chunksLeft) { Left_ = chunksLeft; }

 private:
  std::uint64_t Left_;
  std::uint64_t Refused_ = 0;
  std::uint64_t Taken_ = 0;
};

// Takes every byte `arena` can still hand out without another chunk: its room left in the chunk
// in use and its empty chunks. The room comes back with the blocks. Of an arena whose source
// still gives chunks it would take them all: only for one on a short leash.
inline std::vector<TMsgBytes> FillArena(TMsgArena& arena) {
  std::vector<TMsgBytes> held;
  for (std::size_t size : {TMsgArena::MaxAlloc, std::size_t{1}}) {
    while (char* bytes = arena.Alloc(size)) held.emplace_back(bytes);
  }
  return held;
}

}  // namespace korvant::testing
