/*
 * Filters texts by one process-wide threshold before they go out; at threshold 1, level 2 is
 * dropped, while warnings skip the test.
 */
#include "log/report.h"

#include "log/log_file.h"
#include "platform/platform.h"

namespace korvant {
namespace {

std::uint8_t Level = 1;

}  // namespace

void SetReportLevel(std::uint8_t level) { Level = level; }

std::uint8_t ReportLevel() { return Level; }

bool Reports(std::uint8_t level) { return level <= Level; }

void Report(std::uint8_t level, std::string_view text) {
  if (!Reports(level)) return;
  // The console comes first because a failing log write ends the program.
  ConsoleLines(text);
  Log().WriteLog(level, text);
}

void ReportToLog(std::uint8_t level, std::string_view text) {
  if (Reports(level)) Log().WriteLog(level, text);
}

void Warn(std::string_view text) {
  ConsoleLines(text);
  Log().WriteLog(1, text);
}

}  // namespace korvant
