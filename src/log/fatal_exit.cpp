#include "log/fatal_exit.h"

#include <string>

#include "base/text.h"
#include "log/log_file.h"
#include "platform/platform.h"

namespace korvant {

void FatalExit(TReporter& report, TResult code, std::string_view message, TSysError sysError) {
  std::string errorLine = "Fehler " + IntToStr(code) + ": " + ResultText(code);
  // A packet stream's code stands for a failed file operation: the system's own words for it
  // follow, as the run-time I/O error gives them.
  if (code >= -8 && code <= -2 && sysError != 0) errorLine += " (" + SysErrorText(sysError) + ")";
  ConsoleLine(errorLine);
  ConsoleLines(message);
  ConsoleAlarmLine("Programm wird abgebrochen !");
  report.Log().WriteLog(0, errorLine + '\r' + std::string(message));
  report.Log().CloseLog();
  ExitProcess(code);
}

}  // namespace korvant
