/*
 * Each function returns a constant; the sleep is only described, not carried out.
 */
#include "platform/os2/os2_platform.h"

namespace korvant::os2 {

TDosSleepCall GiveUpTimeSliceAction() { return {1}; }

std::string OsLine() { return "Betriebssystem: OS/2 Warp"; }

std::string_view BuildSuffix() { return "OS/2"; }

}  // namespace korvant::os2
