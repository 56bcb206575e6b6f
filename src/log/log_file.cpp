// Each entry is built whole first, and entries go to the file whole in one write, so that an entry
// is never left half-written by a failure between lines; a write that stops in the middle (a full
// disk) is taken back. A log that cannot be written ends the program at once: a run without its log
// would leave no trace of what it did to the packets. A log that cannot be opened is never
// replaced by another file: the sysop looks in the log that was named.
#include "log/log_file.h"

#include <cerrno>

#include "base/result_codes.h"
#include "base/text.h"
#include "platform/cp437.h"
#include "platform/platform.h"

namespace korvant {
namespace {

// How long and how much the entries of the run's log are gathered before they are written.
constexpr double GatherSeconds = 0.1;
constexpr std::size_t GatherBytes = 16384;

}  // namespace

TLogFile::~TLogFile() { Flush(); }

void TLogFile::Flush() {
  if (Gathered_.empty() || !File_) return;
  std::string bytes;
  bytes.swap(Gathered_);
  Append(*File_, bytes);
}

void TLogFile::SetLogName(std::string_view name) {
  Flush();
  File_.reset();
  Name_ = std::string(name);
  Assigned_ = true;
}

void TLogFile::Silence() {
  Flush();
  Silent_ = true;
  File_.reset();
}

std::string TLogFile::OpenLog(TSysError& error) {
  error = 0;
  if (Silent_) return {};
  if (!Assigned_) SetLogName(DefaultName);
  Flush();
  File_.reset();
  // Runs are separated by one empty line without a prefix, where the file was there before.
  const bool existed = FileExists(Files_, Name_);
  TLogRefusal refusal = TLogRefusal::None;
  const TSysError openError = Files_.OpenLog(Name_, File_, refusal);
  if (openError != 0) {
    File_.reset();
    Silence();
    if (refusal == TLogRefusal::None) error = openError;
    return LogRefusalText(openError, refusal);
  }
  if (existed) Append(*File_, std::string(LineEnd()));
  WriteLog(1, "Start");
  return {};
}

void TLogFile::WriteLog(std::uint8_t level, std::string_view text) {
  if (Silent_) return;
  if (!Assigned_) {
    TSysError error = 0;
    if (!OpenLog(error).empty()) RunTimeIOError(Name_, error != 0 ? error : EIO);
  }
  const std::string levelText = IntToStr(level) + ' ';
  // A CR is the program's own line separator; every other control byte is shown, never written,
  // so that nothing can end, begin or forge a line of the log.
  const std::string shown = CaretEscaped(text, true);
  std::string entry;
  entry.reserve(shown.size() + 32);
  for (std::size_t start = 0;;) {
    // The stamp is taken again for every line, so each shows when it was begun.
    entry += levelText;
    AppendLogTimeStamp(entry, Clock_.Now());
    const std::size_t cr = shown.find('\r', start);
    entry.append(shown, start, cr == std::string::npos ? std::string::npos : cr - start);
    entry += LineEnd();
    if (cr == std::string::npos) break;
    start = cr + 1;
  }
  // The texts stay code page 437 inside the program; only the bytes of the file change.
  if (Charset_ == TLogCharset::Utf8 && HasHighBytes(entry)) entry = Cp437ToUtf8(entry);
  if (File_) {
    const double now = Clock_.MonotonicSeconds();
    if (Gathered_.empty()) GatheredSince_ = now;
    Gathered_ += entry;
    if (Gathered_.size() >= GatherBytes || now - GatheredSince_ >= GatherSeconds) Flush();
    return;
  }
  // No run holds the log open: the entry opens it for itself.
  std::unique_ptr<TFile> file;
  TLogRefusal refusal = TLogRefusal::None;
  TSysError error = Files_.OpenLog(Name_, file, refusal);
  if (error != 0) RunTimeIOError(Name_, error);
  Append(*file, entry);
  error = file->Close();
  if (error != 0) RunTimeIOError(Name_, error);
}

void TLogFile::CloseLog() {
  WriteLog(1, "Ende");
  if (!File_) return;
  Flush();
  const TSysError error = File_->Close();
  File_.reset();
  if (error != 0) RunTimeIOError(Name_, error);
}

void TLogFile::Append(TFile& file, const std::string& bytes) {
  std::size_t put = 0;
  TSysError error = file.Write(bytes.data(), bytes.size(), put);
  if (error == 0 && put == bytes.size()) return;
  // Some file layers report a short write without an error number; it is still an I/O failure.
  if (error == 0) error = EIO;
  // The log is appended to, so what went through of the entry ends where the file ends now: it
  // is cut back to where the entry began. A file that cannot tell its size keeps the part.
  std::uint64_t size = 0;
  if (put > 0 && file.Size(size) == 0 && size >= put) file.Truncate(size - put);
  RunTimeIOError(Name_, error);
}

std::string_view TLogFile::LineEnd() const {
  return Charset_ == TLogCharset::Utf8 ? "\n" : "\r\n";
}

std::string LogRefusalText(TSysError error, TLogRefusal refusal) {
  switch (refusal) {
    case TLogRefusal::None: break;
    case TLogRefusal::NotRegular: return "ist keine gew\x94hnliche Datei";
    case TLogRefusal::Directory: return "ist ein Verzeichnis";
    case TLogRefusal::ForeignLink: return "ist ein symbolischer Verweis eines anderen Benutzers";
    case TLogRefusal::Link: return "ist ein symbolischer Verweis";
  }
  return SysErrorText(error);
}

std::string LogUnusableLine(std::string_view name, std::string_view reason, TSysError error) {
  std::string line =
      "Log [" + Shown(name) + "] kann nicht ge\x94" "ffnet werden: " + std::string(reason);
  if (const std::string hint = AccessHint(std::string(name), error); !hint.empty())
    line += '\r' + hint;
  return line;
}

std::string CheckLog(const std::string& name, TSysError& error) {
  TLogRefusal refusal = TLogRefusal::None;
  error = ProbeLog(name, refusal);
  if (error == 0) return {};
  const std::string reason = LogRefusalText(error, refusal);
  if (refusal != TLogRefusal::None) error = 0;
  return reason;
}

std::string UserText(long uid) {
  const std::string name = UserName(uid);
  return name.empty() ? "Benutzer " + IntToStr(uid) : name;
}

std::string AccessHint(const std::string& name, TSysError error) {
  if (error == 0 || !IsAccessError(error)) return {};
  const long owner = FileOwnerId(name);
  const long runner = RunningUserId();
  // A file that is not there, or is the user's own, is not mended by a change of owner.
  if (owner < 0 || runner < 0 || owner == runner) return {};
  // "chown ftn:" gives the file the user's login group too; a user without a name has none.
  const std::string runnerName = UserName(runner);
  return "Die Datei geh\x94rt " + UserText(owner) + "; als root beheben: chown " +
         (runnerName.empty() ? IntToStr(runner) : runnerName + ":") + " " + Shown(name);
}

}  // namespace korvant
