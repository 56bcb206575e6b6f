// The program's single way of ending on an error it cannot recover from.
#pragma once

#include <string_view>

#include "base/result_codes.h"
#include "platform/platform.h"

namespace korvant {

// Console: "Fehler <code>: <text>" (for a packet stream's code the text of the system's error
// `sysError` in parentheses behind it, when there is one), the message (a CR starts a new line),
// "Programm wird abgebrochen !" with the bell. Log: the same lines at level 0, then "Ende". Exit
// status: code.
[[noreturn]] void FatalExit(TResult code, std::string_view message, TSysError sysError = 0);

// Work that a fatal end does first, quietly: the run removes the new packets it has written while
// they are still only copies of the old ones, so that they do not fill the disk until the next
// start. nullptr: nothing.
void SetFatalExitCleanup(void (*cleanup)());

}  // namespace korvant
