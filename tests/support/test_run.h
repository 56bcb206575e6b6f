// A run context of a test's own, for the tests of run/.
#pragma once

#include "config/config.h"
#include "log/reporter.h"
#include "pkt/msg_arena.h"
#include "platform/platform.h"
#include "run/run_context.h"

namespace korvant::testing {

// A run context of a test's own: the settings (defaults until the test changes them), a budget
// with the system's figure, an arena, and a reporter on `files` and `clock` (the system's clock
// unless the test hands one).
struct TTestRun {
  explicit TTestRun(TFileSystem& files = SystemFileSystem(), TClock& clock = SystemClock())
      : Report(files, clock), Arena(Memory), Ctx{files, clock, Report, Memory, Arena, Settings} {}
  TConfig Settings;
  TReporter Report;
  TMemoryBudget Memory;
  TMsgArena Arena;
  TRunContext Ctx;
};

}  // namespace korvant::testing
