#include "run/main_sequence.h"

#include "config/config.h"
#include "log/log_file.h"
#include "log/text.h"
#include "platform/platform.h"
#include "run/fatal_exit.h"
#include "run/help_text.h"
#include "run/sort_run.h"

namespace korvant {

std::string VersionText() { return "KORVANT  1.09.2 rev 981201 " + std::string(BuildSuffix()); }

void ShowBanner() {
  ConsoleLine(VersionText());
  ConsoleLine(FillStr('*', 60));
  ConsoleLine("");
}

int MainSequence(const std::vector<std::string>& args) {
  ConsoleInit();
  // Answered before the banner, the configuration and the log: asking leaves no trace.
  switch (FindInfoRequest(args)) {
    case TInfoRequest::Help:
      ShowHelp();
      return 0;
    case TInfoRequest::Version:
      ConsoleLine(VersionText());
      return 0;
    case TInfoRequest::None:
      break;
  }
  ShowBanner();
  // The log has a name before the configuration is read, so that its errors can be logged.
  Log().SetLogName(DefaultLogName);
  TConfig& config = Config();
  config.LoadConfig(args, ExecutablePath());
  if (config.ErrorCode != 0) {
    Log().OpenLog();
    FatalExit(config.ErrorCode, "Konfigurationsfehler\r" + config.ErrorText);
  }
  SetMemoryBudget(static_cast<std::int64_t>(config.MemoryLimit) * 1024);
  Log().SetLogName(config.LogFileName);
  Log().OpenLog();
  Log().WriteLog(0, VersionText());
  Log().WriteLog(0, OsLine());
  // The configuration was read before the log had its name; which file it came from is told
  // now, so that a sysop can see whether the node's file or a stray one was taken.
  if (config.GetLogLevel() >= 2) {
    Log().WriteLog(2, config.ConfigFileRead.empty()
                          ? std::string("Keine Konfigurationsdatei gelesen")
                          : "Konfiguration gelesen aus " + config.ConfigFileRead);
  }
  SortRun();
  Log().CloseLog();
  return 0;
}

}  // namespace korvant
