/*
 * Reports a fatal error on the console first, then in the log, and closes the log before
 * ExitProcess, which does not return.
 */
#include "run/fatal_exit.h"

#include <string>

#include "log/log_file.h"
#include "log/text.h"
#include "platform/platform.h"

namespace korvant {

void FatalExit(TResult code, std::string_view message) {
  const std::string errorLine = "Fehler " + IntToStr(code) + ": " + ResultText(code);
  ConsoleLine(errorLine);
  ConsoleLines(message);
  ConsoleLine("Programm wird abgebrochen !\a");
  Log().WriteLog(0, errorLine + '\r' + std::string(message));
  Log().CloseLog();
  ExitProcess(code);
}

}  // namespace korvant
