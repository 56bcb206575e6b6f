// The log: one per run, code page 437 text with CR LF line ends, or on request the same text
// in UTF-8 with LF line ends, as Linux tools read it. Every entry carries its
// level and a time stamp. A run opens the log once and keeps it open to its end, so that its name
// cannot be given another file in the middle of the run. The entries of the run's log are
// gathered and go to the end of the file together, whole, in one write: at most a tenth of a
// second after the first of them was made, when 16 KB are gathered, when the run says so before
// it goes off to long work (Flush), and when the log is closed, the fatal exit included. A run
// over thousands of packets writes a line for each, and a write apiece cost it more than reading
// some of the packets; the console, when it is no terminal, is written the same way. Other
// programs may read the log between writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korvant {

// How the log's bytes are written: the program's code page 437 texts with CR LF, as the log has
// always been, or converted to UTF-8 with lines ending in LF.
enum class TLogCharset : std::uint8_t { Cp437, Utf8 };

class TLogFile {
 public:
  // The log's name when none was given (the configuration's default is the same name).
  static constexpr std::string_view DefaultName = "KORVANT.LOG";

  // The log is opened in `files`, and every line takes its time stamp from `clock`; both must
  // outlive it.
  TLogFile(TFileSystem& files, TClock& clock) : Files_(files), Clock_(clock) {}
  ~TLogFile();   // writes what is gathered
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Does not touch the file; the name is kept whole. A log held open under the old name is
  // closed.
  void SetLogName(std::string_view name);
  // Takes effect with the next line written, the separator line between runs included.
  void SetCharset(TLogCharset charset) { Charset_ = charset; }
  // Opens the log for the run and keeps it open: a separator line if the file was there, then
  // "Start". When the log cannot be used, it falls silent, and the reason is returned in the
  // sysop's words (empty: the log is open); `error` gets the system's error (0 when what stands
  // at the name was refused). Nothing is ever written under another name instead: the run that
  // gets a reason decides whether it may go on without its log.
  [[nodiscard]] std::string OpenLog(TSysError& error);
  // A CR in text starts a new line with a new prefix. The text is written whole, however long.
  // An entry that cannot be written whole is taken back out of the file, and the program ends
  // with the run-time I/O error. Before OpenLog, each entry opens and closes the file itself;
  // the first entry of a log without a name opens the default one for the run (a log that cannot
  // be used then ends the program with the run-time I/O error).
  void WriteLog(std::uint8_t level, std::string_view text);
  // Writes the entries gathered so far (the program ends with the run-time I/O error when they
  // cannot be written whole, as for a single entry).
  void Flush();
  // From now on nothing reaches the file: WriteLog, OpenLog and CloseLog do nothing. For a
  // check that must change nothing, and for a log that cannot be used.
  void Silence();
  void CloseLog();                          // the "Ende" entry; the file is closed
  const std::string& Name() const { return Name_; }

 private:
  void Append(TFile& file, const std::string& bytes);   // one entry; fatal on failure
  std::string_view LineEnd() const;
  TFileSystem& Files_;
  TClock& Clock_;
  std::string Name_;
  TLogCharset Charset_ = TLogCharset::Cp437;
  bool Assigned_ = false;
  bool Silent_ = false;
  std::unique_ptr<TFile> File_;   // from OpenLog to CloseLog
  std::string Gathered_;          // whole entries of File_ not written yet
  double GatheredSince_ = 0;      // the clock's MonotonicSeconds at the first of them
};

// What stands in the way of a log, in the sysop's words: for what stands at its name a German
// reason ("ist ein Verzeichnis"), else the system's text for the error.
std::string LogRefusalText(TSysError error, TLogRefusal refusal);
// The line that refuses a run its log: "Log [<name>] kann nicht geöffnet werden: <reason>";
// when the system's `error` says the user lacks the right, AccessHint's line follows (CR).
std::string LogUnusableLine(std::string_view name, std::string_view reason, TSysError error = 0);
// Why `name` could not be opened as the log, in the words OpenLog would use, found without
// creating or changing anything; empty when it could. `error` gets the system's error (0 when
// the reason is what stands at the name).
std::string CheckLog(const std::string& name, TSysError& error);
// For a file the run cannot open for want of rights (`error` EACCES or EPERM) and that belongs to
// another user: "Die Datei gehört <owner>; als root beheben: chown <running user>: <name>" (a
// running user without a name: "chown <id> <name>").
// Empty for any other error, a missing file, or a file of the running user's own.
std::string AccessHint(const std::string& name, TSysError error);
// A user as the sysop knows it: the system's name for the id, else "Benutzer <id>".
std::string UserText(long uid);

}  // namespace korvant
