// TRunContext: what a run works with, built once by the main sequence and handed down. Nothing
// below run/ reaches a global: each layer takes the few of these services it needs as a
// parameter (a TFileSystem&, a TClock&, the TReporter, the TMemoryBudget, the TMsgArena), and the
// run bundles them here. The program's are the system's own; a test's run gets a file system that
// fails on request, a clock that stands still, a budget of its choosing.
#pragma once

#include <functional>
#include <string_view>

#include "base/result_codes.h"
#include "config/config.h"
#include "log/reporter.h"
#include "pkt/msg_arena.h"
#include "platform/platform.h"

namespace korvant {

struct TRunContext {
  TFileSystem& Files;       // purely abstract; tests wrap it (TForwardingFileSystem)
  TClock& Clock;
  TReporter& Report;        // console and log together, knows the level
  TMemoryBudget& Memory;
  TMsgArena& Arena;         // the message blocks, and the stretches of the packets read
  const TConfig& Settings;
  // What a fatal end does first, quietly, once: the run removes the new packets it has written
  // while they are still only copies of the old ones (RemoveNewPacketsOnFatalExit). Empty:
  // nothing.
  std::function<void()> FatalCleanup = {};
};

// The run's one way out on an error it cannot recover from: the cleanup first, then FatalExit of
// log/fatal_exit.h with the code, the message and the system's error behind it.
[[noreturn]] void FatalExit(TRunContext& ctx, TResult code, std::string_view message,
                            TSysError sysError = 0);

}  // namespace korvant
