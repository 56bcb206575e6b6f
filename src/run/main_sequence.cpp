#include "run/main_sequence.h"

#include "config/config.h"
#include "log/log_file.h"
#include "log/text.h"
#include "platform/platform.h"
#include "run/fatal_exit.h"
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
  SortRun();
  Log().CloseLog();
  return 0;
}

}  // namespace korvant
