// What the program tells the sysop while it runs: a line on the console and the same entry in the
// log, kept or left out by the run's log level. One reporter serves a run; it holds the log and
// the level, and the layers that report are handed it. Lower layers do not report; they return
// what happened, and the layer that knows what it means for the run says it here. The writer is
// the one lower layer that reports, because what it writes happens inside a batch.
#pragma once

#include <cstdint>
#include <string_view>

#include "log/log_file.h"
#include "platform/platform.h"

namespace korvant {

class TReporter {
 public:
  // The log is opened in `files` and stamped from `clock`; both must outlive the reporter.
  TReporter(TFileSystem& files, TClock& clock) : Log_(files, clock) {}
  TReporter(const TReporter&) = delete;
  TReporter& operator=(const TReporter&) = delete;

  TLogFile& Log() { return Log_; }

  // Entries of a level above this one are left out (the configured LOGLEVEL; 1 until it is
  // known).
  void SetLevel(std::uint8_t level) { Level_ = level; }
  bool Reports(std::uint8_t level) const { return level <= Level_; }   // whether it is kept

  // Report(level, text): console and log together, when the level is kept. A CR in text starts
  // a new line.
  void operator()(std::uint8_t level, std::string_view text);
  // The log alone, when the level is kept: for entries the console shows in another form or not
  // at all.
  void ToLog(std::uint8_t level, std::string_view text);
  // A warning reaches the console and the log (at level 1) whatever the log level.
  void Warn(std::string_view text);
  // The console alone, whatever the level: a progress text without line end (a CR at its end
  // lets the next one overwrite it), and a line.
  void Console(std::string_view text) { ConsoleText(text); }
  void ConsoleLine(std::string_view text) { korvant::ConsoleLine(text); }

 private:
  TLogFile Log_;
  std::uint8_t Level_ = 1;
};

}  // namespace korvant
