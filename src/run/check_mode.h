// The check a sysop runs before trusting a configuration: "korvant --check" (or "/K") loads the
// configuration as a run would, shows every setting with its value and where it came from, the
// packets a run would take, grouped as the run groups them, and those it would leave and why.
// Which argument asks for it is IsCheckSwitch (config.h). It changes nothing: no log, no lock, no journal recovery, no file.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "run/run_context.h"

namespace korvant {

// Shows what a run with the context's settings (loaded without errors) would do; returns the exit
// status: 0 when a run would start, else the status with which the run would stop before
// touching a packet.
int CheckRun(TRunContext& ctx);

}  // namespace korvant
