#include "log/fatal_exit.h"

#include <string>

#include "base/text.h"
#include "log/log_file.h"
#include "platform/platform.h"

namespace korvant {
namespace {

void (*Cleanup)() = nullptr;

}  // namespace

void SetFatalExitCleanup(void (*cleanup)()) { Cleanup = cleanup; }

void FatalExit(TResult code, std::string_view message, TSysError sysError) {
  // Once: a cleanup that itself ends on an error must not run again.
  if (void (*const cleanup)() = Cleanup) {
    Cleanup = nullptr;
    cleanup();
  }
  std::string errorLine = "Fehler " + IntToStr(code) + ": " + ResultText(code);
  // A packet stream's code stands for a failed file operation: the system's own words for it
  // follow, as the run-time I/O error gives them.
  if (code >= -8 && code <= -2 && sysError != 0) errorLine += " (" + SysErrorText(sysError) + ")";
  ConsoleLine(errorLine);
  ConsoleLines(message);
  ConsoleAlarmLine("Programm wird abgebrochen !");
  Log().WriteLog(0, errorLine + '\r' + std::string(message));
  Log().CloseLog();
  ExitProcess(code);
}

}  // namespace korvant
