// What the program tells the sysop while it runs: a line on the console and the same entry in the
// log, kept or left out by the run's log level. Lower layers do not report; they return what
// happened, and the layer that knows what it means for the run says it here.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvant {

// Entries of a level above this one are left out (the configured LOGLEVEL; 1 until it is known).
void SetReportLevel(std::uint8_t level);
std::uint8_t ReportLevel();
bool Reports(std::uint8_t level);   // whether an entry of this level is kept

// Console and log together, when the level is kept. A CR in text starts a new line.
void Report(std::uint8_t level, std::string_view text);
// The log alone, when the level is kept: for entries the console shows in another form or not at
// all.
void ReportToLog(std::uint8_t level, std::string_view text);
// A warning reaches the console and the log (at level 1) whatever the log level.
void Warn(std::string_view text);

}  // namespace korvant
