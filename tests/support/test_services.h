// What the tests hand to the objects they build, as the run does in the program: the system's
// file system or a failing one, a clock that stands still, a memory budget and a message arena of
// the test's own (test_run.h: a whole run context).
#pragma once

#include <cstdint>

#include "pkt/msg_arena.h"
#include "platform/platform.h"

namespace korvant::testing {

// What the holders of a budget hold now: the budget less what is free.
inline std::int64_t Held(TMemoryBudget& memory) { return memory.Budget() - memory.MemAvail(); }

// A budget that leaves exactly `free` bytes besides what is held now.
inline void LeaveFree(TMemoryBudget& memory, std::int64_t free) {
  memory.SetBudget(Held(memory) + free);
}

// Sets a budget's figure for a while and gives back the one it had when the guard was made.
class TMemoryBudgetGuard {
 public:
  explicit TMemoryBudgetGuard(TMemoryBudget& memory) : Memory_(memory), Saved_(memory.Budget()) {}
  ~TMemoryBudgetGuard() { Restore(); }
  TMemoryBudgetGuard(const TMemoryBudgetGuard&) = delete;
  TMemoryBudgetGuard& operator=(const TMemoryBudgetGuard&) = delete;

  void LeaveFree(std::int64_t free) { testing::LeaveFree(Memory_, free); }
  void Restore() { Memory_.SetBudget(Saved_); }

 private:
  TMemoryBudget& Memory_;
  std::int64_t Saved_;
};

// A clock that stands at `When` and measures no time.
class TFixedClock final : public TClock {
 public:
  TFixedClock() = default;
  explicit TFixedClock(const TDateTime& when) : When(when) {}
  TDateTime When{1999, 3, 5, 9, 7, 3, 0};
  TDateTime Now() override { return When; }
  double MonotonicSeconds() override { return 0.0; }
};

// A budget and the arena charged to it; the arena takes its chunks from `chunks` when given.
struct TMemory {
  explicit TMemory(TArenaChunkSource* chunks = nullptr) : Arena(Budget, chunks) {}
  TMemoryBudget Budget;
  TMsgArena Arena;
};

}  // namespace korvant::testing
