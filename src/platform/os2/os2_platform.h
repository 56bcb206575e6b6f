// The OS/2 build's platform rules as plain logic. It detects nothing: its operating-system line
// is fixed, and it gives up its time slice with DosSleep of one millisecond, which returns as
// soon as the scheduler lets the program go on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvant::os2 {

// The kernel call behind GiveUpTimeSlice.
struct TDosSleepCall {
  std::uint32_t Milliseconds = 0;
};

TDosSleepCall GiveUpTimeSliceAction();

// "Betriebssystem: OS/2 Warp"
std::string OsLine();

// Ends the version texts of the OS/2 build.
std::string_view BuildSuffix();

}  // namespace korvant::os2
