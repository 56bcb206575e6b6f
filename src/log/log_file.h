// The log: one per process, code page 437 text with CR LF line ends. Every entry carries its
// level and a time stamp; the file is opened and closed for every entry, so that it is complete
// on disk after each one and other programs may read it between entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korvant {

class TLogFile {
 public:
  // Where the log goes when no name was given or the given one cannot be created. (The
  // configuration's own default is the same name.)
  static constexpr std::string_view FallbackName = "KORVANT.LOG";

  void SetLogName(std::string_view name);   // does not touch the file; the name is kept whole
  void OpenLog();                           // separator line if present, then "Start"
  // A CR in text starts a new line with a new prefix. The text is written whole, however long.
  // A failure to open or write the file ends the program with the run-time I/O error.
  void WriteLog(std::uint8_t level, std::string_view text);
  // OpenLog for a run that must reach its end without the log: when the log cannot be opened
  // (nor its fallback), the log falls silent instead of ending the program, and the system's
  // error number is returned (0: the log is open).
  TSysError TryOpenLog();
  // From now on nothing reaches the file: WriteLog, OpenLog and CloseLog do nothing. For a
  // check that must change nothing, and for a log that cannot be opened at a configuration error.
  void Silence() { Silent_ = true; }
  bool Silent() const { return Silent_; }
  void CloseLog();                          // the "Ende" entry
  const std::string& Name() const { return Name_; }
  bool Assigned() const { return Assigned_; }

 private:
  void AppendToFile(const std::string& bytes);   // open, write, close; fatal on failure
  std::string Name_;
  bool Assigned_ = false;
  bool Silent_ = false;
};

TLogFile& Log();   // the process-wide log

}  // namespace korvant
