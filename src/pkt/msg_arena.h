// Where the bytes of message blocks live. A batch holds thousands of blocks of up to 16 KB, all
// made while its packets are read and all given back when it is written; one heap allocation each
// cost a run more than its sorting. The arena hands them out from chunks of ArenaChunkSize bytes,
// aligned to that size, one after the other; a chunk whose last block is given back is used again
// from its start. So a run touches fresh memory only up to its largest batch, and the system can
// back a chunk with one huge page instead of 512 small ones. The stream that reads a packet loads
// it into the arena as well, and a message that lies whole in what was loaded is lent its bytes
// there (Share) instead of a copy.
//
// The arena serves the main thread alone. The program's other threads never touch it: one flushes
// finished packets, and one keeps fresh chunks ready for AllocArenaChunk (Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace korvant {

inline constexpr std::size_t ArenaChunkSize = std::size_t{2} << 20;   // one huge page on x86-64

// Where an arena takes its chunks: the system's memory (AllocArenaChunk) unless a source of the
// tests' own stands in, as a file system of theirs stands in for the system's files. A chunk goes
// back to the system (FreeArenaChunk) in any case: a source hands out the system's chunks, or
// none.
class TArenaChunkSource {
 public:
  virtual ~TArenaChunkSource() = default;
  // A chunk of `bytes` aligned to its size and reading as zeros; nullptr when there is none.
  virtual void* TakeChunk(std::size_t bytes) = 0;
};

class TMsgArena {
 public:
  // The blocks of the messages and the stream buffers cut from this arena are charged to
  // `memory` by their holders (the arena charges nothing itself); its chunks come from `chunks`,
  // or the system's memory when that is null. Both must outlive the arena, and the arena every
  // block it handed out.
  explicit TMsgArena(TMemoryBudget& memory, TArenaChunkSource* chunks = nullptr)
      : Memory_(memory), Chunks_(chunks) {}
  ~TMsgArena();   // gives every chunk back to the system
  TMsgArena(const TMsgArena&) = delete;
  TMsgArena& operator=(const TMsgArena&) = delete;

  // `count` bytes (1 to MaxAlloc) that stay put until Free; nullptr for more than MaxAlloc, and
  // when the arena needs another chunk and the system has none to give. The caller reports that
  // as memory that is short (ErrNoMem), as it does when the memory test fails.
  [[nodiscard]] char* Alloc(std::size_t count);
  // Gives back what Alloc handed out; nullptr is ignored.
  void Free(char* bytes) noexcept;
  // The same for a block whose arena the caller does not know: the chunk it lies in knows it.
  static void Release(char* bytes) noexcept;
  TMemoryBudget& Memory() const { return Memory_; }
  // Whether Share lends bytes out. Under AddressSanitizer it does not: there every block is one
  // allocation, so that the sanitizer sees each come and go.
  static bool Shares();
  // Lends out `bytes`, which lie inside a block that Alloc handed out and that is not given back
  // yet, as a block of their own: Free takes them back like any block, and the room stays until
  // the last block lent from it is back, the one that Alloc made included.
  char* Share(const char* bytes) noexcept;
  // Cuts the last block Alloc handed out, of `count` bytes, to `newCount` (1 or more), so that
  // the next block follows right behind it. A block that is not the last keeps its room.
  void Shrink(char* bytes, std::size_t count, std::size_t newCount) noexcept;

  static constexpr std::size_t MaxAlloc = 64 * 1024;

  // Room for one record of `size` bytes (a message record: a run makes and drops one for every
  // message it reads, hundreds of thousands of them). Records of the size the first one had are
  // cut one after the other from chunks of their own and kept when given back, for the next one,
  // instead of going through the heap each time; the system can back such a chunk with one huge
  // page. Records of another size, and every record under AddressSanitizer, come from the heap.
  // nullptr when there is no memory for it. A record lives until GiveRecord, and the arena
  // outlives it.
  [[nodiscard]] void* TakeRecord(std::size_t size) noexcept;
  // Gives back what TakeRecord(size) handed out, with the same size; nullptr is ignored.
  void GiveRecord(void* record, std::size_t size) noexcept;

 private:
  struct TChunk;
  struct TSpareRecord {
    TSpareRecord* Next;
  };
  TChunk* NewChunk();   // nullptr when the system has no chunk to give

  TMemoryBudget& Memory_;
  TArenaChunkSource* Chunks_;   // nullptr: the system's memory
  TChunk* Current_ = nullptr;   // where the next bytes are cut from
  TChunk* Spare_ = nullptr;     // empty chunks, linked through their Next
  TChunk* All_ = nullptr;       // every chunk, linked through their NextOfAll
  std::size_t RecordSlot_ = 0;              // the size of the records kept; 0 before the first
  char* RecordChunk_ = nullptr;             // where records never made before are cut from
  std::size_t RecordChunkUsed_ = 0;
  TSpareRecord* SpareRecords_ = nullptr;    // records given back, each naming the next
};

// A block goes back to the arena it came from, which its chunk names.
struct TMsgBytesFree {
  void operator()(char* bytes) const noexcept { TMsgArena::Release(bytes); }
};
using TMsgBytes = std::unique_ptr<char[], TMsgBytesFree>;

}  // namespace korvant
