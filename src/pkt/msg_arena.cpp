#include "pkt/msg_arena.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVANT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANT_ASAN 1
#endif
#endif
#ifdef KORVANT_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <new>

#include "platform/platform.h"

namespace korvant {

// The head of every chunk, at its start; a block's chunk is found by rounding its address down,
// and the chunk names its arena.
struct TMsgArena::TChunk {
  std::size_t Used;        // bytes from the chunk's start that are handed out or the head
  std::size_t Live;        // blocks handed out and not yet given back
  TChunk* Next;            // on the spare list
  TChunk* NextOfAll;
  TMsgArena* Arena;
};

namespace {

// Blocks start on 16-byte boundaries, like the heap's.
constexpr std::size_t Granule = 16;
constexpr std::size_t HeadSize = (sizeof(std::size_t) * 2 + sizeof(void*) * 3 + Granule - 1) /
                                 Granule * Granule;

constexpr std::size_t RoundUp(std::size_t n) { return (n + Granule - 1) / Granule * Granule; }

// Under AddressSanitizer every byte that is not handed out is poisoned: each block has a zone of
// 16 bytes in front of it that holds its size, so that reading past a block's end, and a block
// used after Free, are caught as they would be on the heap. The chunk's head stays readable.
#ifdef KORVANT_ASAN
constexpr std::size_t RedZone = Granule;
void Poison(void* from, std::size_t count) { ASAN_POISON_MEMORY_REGION(from, count); }
void Unpoison(void* from, std::size_t count) { ASAN_UNPOISON_MEMORY_REGION(from, count); }
void MarkAlloc(char* bytes, std::size_t count) {
  Unpoison(bytes - RedZone, RedZone);
  *reinterpret_cast<std::size_t*>(bytes - RedZone) = count;
  Poison(bytes - RedZone, RedZone);
  Unpoison(bytes, count);
}
void MarkFree(char* bytes) {
  Unpoison(bytes - RedZone, RedZone);
  const std::size_t count = *reinterpret_cast<std::size_t*>(bytes - RedZone);
  Poison(bytes - RedZone, RedZone + count);
}
#else
constexpr std::size_t RedZone = 0;
void Poison(void*, std::size_t) {}
void Unpoison(void*, std::size_t) {}
void MarkAlloc(char*, std::size_t) {}
void MarkFree(char*) {}
#endif

}  // namespace

TMsgArena::~TMsgArena() {
  static_assert(sizeof(TChunk) <= HeadSize);
  for (TChunk* chunk = All_; chunk != nullptr;) {
    TChunk* next = chunk->NextOfAll;
    Unpoison(chunk, ArenaChunkSize);
    FreeArenaChunk(chunk, ArenaChunkSize);
    chunk = next;
  }
}

TMsgArena::TChunk* TMsgArena::NewChunk() {
  if (Spare_ != nullptr) {
    TChunk* chunk = Spare_;
    Spare_ = chunk->Next;
    return chunk;
  }
  void* memory = Chunks_ != nullptr ? Chunks_->TakeChunk(ArenaChunkSize)
                                    : AllocArenaChunk(ArenaChunkSize);
  if (memory == nullptr) return nullptr;
  Poison(memory, ArenaChunkSize);
  Unpoison(memory, HeadSize);
  auto* chunk = static_cast<TChunk*>(memory);
  chunk->Used = HeadSize;
  chunk->Live = 0;
  chunk->Next = nullptr;
  chunk->NextOfAll = All_;
  chunk->Arena = this;
  All_ = chunk;
  return chunk;
}

char* TMsgArena::Alloc(std::size_t count) {
  const std::size_t size = RoundUp(count == 0 ? 1 : count);
  if (size > MaxAlloc) return nullptr;
  if (Current_ != nullptr && Current_->Live == 0) Current_->Used = HeadSize;   // all came back
  if (Current_ == nullptr || Current_->Used + size + RedZone > ArenaChunkSize) {
    // Without a chunk nothing changes: the one in use stays current.
    TChunk* const chunk = NewChunk();
    if (chunk == nullptr) return nullptr;
    // The chunk that is left still has blocks out; the last of them to come back puts it on the
    // spare list (Free).
    Current_ = chunk;
  }
  char* bytes = reinterpret_cast<char*>(Current_) + Current_->Used + RedZone;
  Current_->Used += RedZone + size;
  ++Current_->Live;
  MarkAlloc(bytes, count);
  return bytes;
}

void TMsgArena::Shrink(char* bytes, std::size_t count, std::size_t newCount) noexcept {
  if (bytes == nullptr || newCount == 0 || newCount >= count) return;
  auto* chunk = reinterpret_cast<TChunk*>(reinterpret_cast<std::uintptr_t>(bytes) &
                                          ~(std::uintptr_t{ArenaChunkSize} - 1));
  const std::size_t offset = static_cast<std::size_t>(bytes - reinterpret_cast<char*>(chunk));
  if (chunk != Current_ || chunk->Used != offset + RoundUp(count)) return;
  chunk->Used = offset + RoundUp(newCount);
  MarkFree(bytes);
  MarkAlloc(bytes, newCount);
}

bool TMsgArena::Shares() { return RedZone == 0; }

char* TMsgArena::Share(const char* bytes) noexcept {
  auto* chunk = reinterpret_cast<TChunk*>(reinterpret_cast<std::uintptr_t>(bytes) &
                                          ~(std::uintptr_t{ArenaChunkSize} - 1));
  ++chunk->Live;
  return const_cast<char*>(bytes);
}

void TMsgArena::Free(char* bytes) noexcept {
  if (bytes == nullptr) return;
  auto* chunk = reinterpret_cast<TChunk*>(reinterpret_cast<std::uintptr_t>(bytes) &
                                          ~(std::uintptr_t{ArenaChunkSize} - 1));
  MarkFree(bytes);
  if (--chunk->Live != 0 || chunk == Current_) return;
  Poison(reinterpret_cast<char*>(chunk) + HeadSize, ArenaChunkSize - HeadSize);
  chunk->Used = HeadSize;
  chunk->Next = Spare_;
  Spare_ = chunk;
}

void* TMsgArena::TakeRecord(std::size_t size) noexcept {
  const std::size_t slot = RoundUp(std::max(size, sizeof(TSpareRecord)));
  if (RedZone != 0 || (RecordSlot_ != 0 && slot != RecordSlot_) ||
      slot > ArenaChunkSize - HeadSize)
    return ::operator new(size, std::nothrow);
  RecordSlot_ = slot;
  if (TSpareRecord* record = SpareRecords_) {
    SpareRecords_ = record->Next;
    // Records come back in the order a batch was written, far apart and long out of the cache:
    // the next one is fetched now, while this one is filled, so that neither waits for memory.
    if (SpareRecords_ != nullptr) {
      constexpr std::size_t CacheLine = 64;
      const char* next = reinterpret_cast<const char*>(SpareRecords_);
      for (std::size_t at = 0; at < slot; at += CacheLine) __builtin_prefetch(next + at, 1);
    }
    return record;
  }
  if (RecordChunk_ == nullptr || RecordChunkUsed_ + slot > ArenaChunkSize) {
    TChunk* const chunk = NewChunk();
    if (chunk == nullptr) return nullptr;
    // The chunk holds records only, for the arena's life: no block is cut from it, so it never
    // comes back to the spare list.
    RecordChunk_ = reinterpret_cast<char*>(chunk);
    RecordChunkUsed_ = HeadSize;
  }
  void* record = RecordChunk_ + RecordChunkUsed_;
  RecordChunkUsed_ += slot;
  return record;
}

void TMsgArena::GiveRecord(void* record, std::size_t size) noexcept {
  if (record == nullptr) return;
  const std::size_t slot = RoundUp(std::max(size, sizeof(TSpareRecord)));
  if (RedZone != 0 || slot != RecordSlot_) {
    ::operator delete(record);
    return;
  }
  SpareRecords_ = ::new (record) TSpareRecord{SpareRecords_};
}

void TMsgArena::Release(char* bytes) noexcept {
  if (bytes == nullptr) return;
  const auto* chunk = reinterpret_cast<const TChunk*>(reinterpret_cast<std::uintptr_t>(bytes) &
                                                      ~(std::uintptr_t{ArenaChunkSize} - 1));
  chunk->Arena->Free(bytes);
}

}  // namespace korvant
