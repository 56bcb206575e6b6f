// The log: one per process, code page 437 text with CR LF line ends. Every entry carries its
// level and a time stamp. A run opens the log once and keeps it open to its end, so that its name
// cannot be given another file in the middle of the run; every entry goes to the end of the file
// in one write, and other programs may read it between entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korvant {

class TLogFile {
 public:
  // The log's name when none was given (the configuration's default is the same name).
  static constexpr std::string_view DefaultName = "KORVANT.LOG";

  // Does not touch the file; the name is kept whole. A log held open under the old name is
  // closed.
  void SetLogName(std::string_view name);
  // Opens the log for the run and keeps it open: a separator line if the file was there, then
  // "Start". A log that cannot be used ends the program before anything else is touched
  // (ErrLogUnusable, the log silent): there is no other name it would go to instead.
  void OpenLog();
  // OpenLog for a run that must reach its end without the log: when the log cannot be used, it
  // falls silent, and the reason is returned in the sysop's words (empty: the log is open).
  std::string TryOpenLog();
  // A CR in text starts a new line with a new prefix. The text is written whole, however long.
  // An entry that cannot be written whole is taken back out of the file, and the program ends
  // with the run-time I/O error. Before OpenLog, each entry opens and closes the file itself.
  void WriteLog(std::uint8_t level, std::string_view text);
  // From now on nothing reaches the file: WriteLog, OpenLog and CloseLog do nothing. For a
  // check that must change nothing, and for a log that cannot be used.
  void Silence();
  bool Silent() const { return Silent_; }
  void CloseLog();                          // the "Ende" entry; the file is closed
  const std::string& Name() const { return Name_; }
  bool Assigned() const { return Assigned_; }

 private:
  void Append(TFile& file, const std::string& bytes);   // one entry; fatal on failure
  std::string Name_;
  bool Assigned_ = false;
  bool Silent_ = false;
  std::unique_ptr<TFile> File_;   // from OpenLog to CloseLog
};

TLogFile& Log();   // the process-wide log

// What stands in the way of a log, in the sysop's words: for what stands at its name a German
// reason ("ist ein Verzeichnis"), else the system's text for the error.
std::string LogRefusalText(TSysError error, TLogRefusal refusal);
// The line that refuses a run its log: "Log [<name>] kann nicht geöffnet werden: <reason>".
std::string LogUnusableLine(std::string_view name, std::string_view reason);
// Why `name` could not be opened as the log, in the words OpenLog would use, found without
// creating or changing anything; empty when it could.
std::string CheckLog(const std::string& name);

}  // namespace korvant
