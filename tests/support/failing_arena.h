// The arenas' chunks on a short leash, for the tests: while a TFailingArenaChunks lives, the
// system gives the arenas a number of chunks more and then none, as a system whose memory has run
// out does. Chunks an arena holds already stay its own; FillArena takes their room as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pkt/msg_arena.h"
#include "platform/platform.h"

namespace korvant::testing {

class TFailingArenaChunks final : public TArenaChunkSource {
 public:
  explicit TFailingArenaChunks(std::uint64_t chunksLeft) : Left_(chunksLeft) {
    SetArenaChunkSource(this);
  }
  ~TFailingArenaChunks() override { SetArenaChunkSource(nullptr); }
  TFailingArenaChunks(const TFailingArenaChunks&) = delete;
  TFailingArenaChunks& operator=(const TFailingArenaChunks&) = delete;

  void* TakeChunk(std::size_t bytes) override {
    if (Left_ == 0) {
      ++Refused_;
      return nullptr;
    }
    --Left_;
    return AllocArenaChunk(bytes);
  }
  std::uint64_t Refused() const { return Refused_; }   // chunks asked for and not given

 private:
  std::uint64_t Left_;
  std::uint64_t Refused_ = 0;
};

// Takes every byte the program's arena can still hand out without a chunk of the system's: its
// room left in the chunk in use and its empty chunks. The room comes back with the blocks.
inline std::vector<TMsgBytes> FillArena() {
  std::vector<TMsgBytes> held;
  for (std::size_t size : {TMsgArena::MaxAlloc, std::size_t{1}}) {
    while (char* bytes = MsgArena().Alloc(size)) held.emplace_back(bytes);
  }
  return held;
}

}  // namespace korvant::testing
