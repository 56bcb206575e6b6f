// Memory for the message arena. A fresh page costs the system more to back (zeroed) than the
// program spends filling it, and a run's first batch takes tens of megabytes of them. A thread of
// its own therefore keeps a small stock of chunks ready whose pages it has touched, while the main
// thread reads on; the main thread maps a chunk itself only when the stock is empty. The thread
// starts when the run tells that it expects to need more than a few chunks (ExpectArenaChunks,
// while it looks for its packets, when the second core has nothing else to do), or else once the
// arena has taken a few; a small run never starts it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/per_process.h"

namespace korvant {
namespace {

// Chunks the arena maps itself before the stock is started, and chunks kept in stock: what a
// run holds beyond its arena is at most that much.
constexpr std::size_t ChunksBeforeStock = 4;
constexpr std::size_t StockedChunks = 2;
// What a hint may have readied at most: a group may be far larger than the batch that holds its
// messages, and chunks readied beyond what the run takes are memory lost to it.
constexpr std::size_t MaxExpectedChunks = 8;
constexpr std::size_t PageSize = 4096;
// The first chunks a run maps are backed by small pages, touched one by one as they are used: a
// run over small packets holds a batch of a few hundred KB, and a huge page apiece would make
// each of its chunks cost the whole 2 MB. A run that goes on to take more chunks gets huge pages
// for those, where the saving of faults pays.
constexpr std::size_t SmallPageChunks = 2;

void* MapChunk(std::size_t bytes, bool hugePages = true) {
  // Twice the size is mapped, and what lies outside the aligned middle is given back.
  void* mapped = ::mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + bytes - 1) & ~(std::uintptr_t{bytes} - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const std::uintptr_t tail = start + 2 * bytes - (aligned + bytes); tail > 0)
    ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  // Only advice: a system without transparent huge pages maps small ones as before.
  if (hugePages) ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

class TChunkStock {
 public:
  static TChunkStock& Get() { return PerProcess<TChunkStock>(); }

  void* Take(std::size_t bytes) {
    {
      std::lock_guard lock(Mutex_);
      if (Bytes_ == 0 && ++Mapped_ > ChunksBeforeStock) Start(bytes);
      if (bytes == Bytes_) {
        ++Taken_;
        if (!Ready_.empty()) {
          void* chunk = Ready_.back();
          Ready_.pop_back();
          Changed_.notify_all();
          return chunk;
        }
      }
      ++MappedHere_;
    }
    return MapChunk(bytes, MappedHere_ > SmallPageChunks);
  }

  void Expect(std::size_t count, std::size_t bytes) {
    std::lock_guard lock(Mutex_);
    if (Bytes_ == 0) {
      if (count <= ChunksBeforeStock) return;   // a run that small maps its own, as before
      Start(bytes);
    }
    if (bytes != Bytes_) return;   // chunks of another size, or no thread
    Expected_ = std::max(Expected_, std::min(count, MaxExpectedChunks));
    Changed_.notify_all();
  }

 private:
  // Called with the lock held. Without a thread the arena maps every chunk itself, as before.
  void Start(std::size_t bytes) {
    try {
      std::thread(&TChunkStock::Work, this).detach();
      Bytes_ = bytes;
    } catch (const std::system_error&) {
      Bytes_ = SIZE_MAX;   // no stock, and no second try
    }
  }

  void Work() {
    std::unique_lock lock(Mutex_);
    const std::size_t bytes = Bytes_;
    for (;;) {
      Changed_.wait(lock, [this] { return Ready_.size() < Wanted(); });
      lock.unlock();
      char* chunk = static_cast<char*>(MapChunk(bytes));
      // A written byte in every page has the system back all of them now.
      if (chunk != nullptr) {
        for (std::size_t at = 0; at < bytes; at += PageSize)
          static_cast<volatile char*>(chunk)[at] = 0;
      }
      lock.lock();
      if (chunk == nullptr) return;   // the system has no more: the arena asks it itself
      Ready_.push_back(chunk);
    }
  }

  // Chunks to keep ready: what the run still expects to take, and at least the usual few.
  std::size_t Wanted() const {
    return std::max(StockedChunks, Expected_ > Taken_ ? Expected_ - Taken_ : 0);
  }

  std::mutex Mutex_;
  std::condition_variable Changed_;
  std::vector<void*> Ready_;
  std::size_t Mapped_ = 0;     // chunks taken before the stock started
  std::size_t MappedHere_ = 0; // chunks the main thread mapped itself
  std::size_t Bytes_ = 0;      // the size of a stocked chunk; 0 before the start
  std::size_t Taken_ = 0;      // chunks of that size taken since the start
  std::size_t Expected_ = 0;   // chunks the run expects to take since the start (a hint)
};

}  // namespace

void* AllocArenaChunk(std::size_t bytes) { return TChunkStock::Get().Take(bytes); }

void ExpectArenaChunks(std::size_t count, std::size_t bytes) {
  if (count > 0) TChunkStock::Get().Expect(count, bytes);
}

void FreeArenaChunk(void* chunk, std::size_t bytes) { ::munmap(chunk, bytes); }

}  // namespace korvant
