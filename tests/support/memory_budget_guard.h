// Sets the memory budget for a test and gives back the one that was in force when it was made.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace korvant::testing {

class TMemoryBudgetGuard {
 public:
  TMemoryBudgetGuard() : Saved_(MemoryBudget()) {}
  ~TMemoryBudgetGuard() { Restore(); }
  TMemoryBudgetGuard(const TMemoryBudgetGuard&) = delete;
  TMemoryBudgetGuard& operator=(const TMemoryBudgetGuard&) = delete;

  // A budget that leaves exactly `free` bytes besides what is held now.
  void LeaveFree(std::int64_t free) { SetMemoryBudget(MemHeld() + free); }
  void Restore() { SetMemoryBudget(Saved_); }

 private:
  std::int64_t Saved_;
};

}  // namespace korvant::testing
