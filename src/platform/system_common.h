// Between the shared part of the platform services and the layer of each system; the rest of
// the program sees only platform.h.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace korvant {

// The system's clocks, which the layer reads: local time and seconds that never go back.
TDateTime SystemLocalTime();
double SystemMonotonicSeconds();

// Writes code page 437 text to the console as the layer's system wants it; a failed write ends
// the program with the run-time I/O error.
void ConsoleWrite(std::string_view text);

// The system-wide configuration directory of the layer's system, ending in a separator; empty
// when the system names none. SystemConfigDir gives it unless the environment names another.
std::string DefaultSystemConfigDir();

}  // namespace korvant
