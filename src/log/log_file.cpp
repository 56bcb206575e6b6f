// The log is opened, written and closed for every entry. Each entry is built whole first and
// goes to the file in one write, so an entry is never left half-written by a failure between
// lines. A log that cannot be written ends the program at once: a run without its log would
// leave no trace of what it did to the packets.
#include "log/log_file.h"

#include <cerrno>
#include <memory>

#include "base/text.h"
#include "platform/platform.h"

namespace korvant {
namespace {

constexpr std::string_view LineEnd = "\r\n";

// Some file layers report a short write without an error number; it is still an I/O failure.
TSysError WriteAll(TFile& file, const std::string& bytes) {
  if (bytes.empty()) return 0;
  std::size_t put = 0;
  const TSysError error = file.Write(bytes.data(), bytes.size(), put);
  if (error != 0) return error;
  return put == bytes.size() ? 0 : EIO;
}

}  // namespace

void TLogFile::SetLogName(std::string_view name) {
  Name_ = std::string(name);
  Assigned_ = true;
}

void TLogFile::OpenLog() {
  if (Silent_) return;
  if (!Assigned_) SetLogName(FallbackName);
  if (FileExists(Name_)) {
    // Runs are separated by one empty line without a prefix.
    AppendToFile(std::string(LineEnd));
  } else {
    // Append mode creates the file but never empties one that exists unseen (a hidden name).
    std::unique_ptr<TFile> file;
    TSysError error = FileSystem().Open(Name_, TOpenMode::Append, file);
    if (error != 0) {
      // A log in a directory that is missing or closed to us must not stop the run.
      SetLogName(FallbackName);
      error = FileSystem().Open(Name_, TOpenMode::Append, file);
      if (error != 0) RunTimeIOError(Name_, error);
    }
    error = file->Close();
    if (error != 0) RunTimeIOError(Name_, error);
  }
  WriteLog(1, "Start");
}

TSysError TLogFile::TryOpenLog() {
  if (Silent_) return 0;
  if (!Assigned_) SetLogName(FallbackName);
  // The same tries as OpenLog, without ending the program when both fail.
  for (;;) {
    const bool existed = FileExists(Name_);
    std::unique_ptr<TFile> file;
    TSysError error = FileSystem().Open(Name_, TOpenMode::Append, file);
    if (error == 0) error = file->Close();
    if (error == 0) {
      if (existed) AppendToFile(std::string(LineEnd));
      WriteLog(1, "Start");
      return 0;
    }
    if (Name_ == FallbackName) {
      Silence();
      return error;
    }
    SetLogName(FallbackName);
  }
}

void TLogFile::WriteLog(std::uint8_t level, std::string_view text) {
  if (Silent_) return;
  if (!Assigned_) OpenLog();
  const std::string levelText = IntToStr(level) + ' ';
  // The stamp is taken again for every line, so each shows when it was begun.
  std::string entry = levelText + LogTimeStamp();
  for (char ch : text) {
    if (ch == '\r') {
      entry += LineEnd;
      entry += levelText + LogTimeStamp();
    } else {
      entry += ch;
    }
  }
  entry += LineEnd;
  AppendToFile(entry);
}

void TLogFile::CloseLog() { WriteLog(1, "Ende"); }

void TLogFile::AppendToFile(const std::string& bytes) {
  std::unique_ptr<TFile> file;
  TSysError error = FileSystem().Open(Name_, TOpenMode::Append, file);
  if (error != 0) RunTimeIOError(Name_, error);
  error = WriteAll(*file, bytes);
  if (error != 0) RunTimeIOError(Name_, error);
  error = file->Close();
  if (error != 0) RunTimeIOError(Name_, error);
}

TLogFile& Log() {
  static TLogFile log;
  return log;
}

}  // namespace korvant
