// How the program ends on an error it cannot recover from. Only the run calls it: every layer
// below returns a status, and the run decides that it is the end (run/run_context.h, which first
// does the run's own cleanup).
#pragma once

#include <string_view>

#include "base/result_codes.h"
#include "log/reporter.h"
#include "platform/platform.h"

namespace korvant {

// Console: "Fehler <code>: <text>" (for a packet stream's code the text of the system's error
// `sysError` in parentheses behind it, when there is one), the message (a CR starts a new line),
// "Programm wird abgebrochen !" with the bell. Log: the same lines at level 0, then "Ende". Exit
// status: code.
[[noreturn]] void FatalExit(TReporter& report, TResult code, std::string_view message,
                            TSysError sysError = 0);

}  // namespace korvant
