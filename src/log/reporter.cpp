/*
 * Tests an entry's level once, then feeds console before log; warnings skip the test.
 */
#include "log/reporter.h"

namespace korvant {

void TReporter::operator()(std::uint8_t level, std::string_view text) {
  // At the initial level 1, a level 2 entry stops here.
  if (!Reports(level)) return;
  ConsoleLines(text);
  Log_.WriteLog(level, text);
}

void TReporter::ToLog(std::uint8_t level, std::string_view text) {
  if (Reports(level)) Log_.WriteLog(level, text);
}

void TReporter::Warn(std::string_view text) {
  ConsoleLines(text);
  Log_.WriteLog(1, text);
}

}  // namespace korvant
