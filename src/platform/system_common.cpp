// What the Linux and the Windows layer do alike: the clock and its fixed test form, the memory budget's
// bookkeeping, console lines and the run-time I/O error. Each layer brings what its system
// answers: the clock, the available memory, the console write and the error texts.
#include "platform/system_common.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace korvant {
namespace {

TSysError LastFileError_ = 0;
std::int64_t Budget = -1;   // -1: not yet decided; the system's figure on first use
std::int64_t Held = 0;

// KORVANT_CLOCK="YYYY-MM-DD HH:MM:SS" stops the clock at that moment.
bool FixedClock(TDateTime& when) {
  const char* text = std::getenv("KORVANT_CLOCK");
  if (text == nullptr) return false;
  int y, mo, d, h, mi, s;
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return false;
  when = TDateTime{y, mo, d, h, mi, s, 0};
  return true;
}

class TSystemClock final : public TClock {
 public:
  TDateTime Now() override {
    TDateTime when;
    return FixedClock(when) ? when : SystemLocalTime();
  }

  double MonotonicSeconds() override {
    // A clock that stands still measures no time either, so that runs repeat to the byte.
    TDateTime when;
    return FixedClock(when) ? 0.0 : SystemMonotonicSeconds();
  }
};

TSystemClock SystemClock;
TClock* CurrentClock = &SystemClock;

}  // namespace

TSysError TFile::WriteGather(const TIoSlice* slices, std::size_t count, std::size_t& put) {
  put = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t part = 0;
    const TSysError error = Write(slices[i].Data, slices[i].Len, part);
    put += part;
    if (error != 0 || part != slices[i].Len) return error;
  }
  return 0;
}

// The system's own file system opens the log by its rules; a file system of the tests' own keeps
// it among its files.
TSysError TFileSystem::OpenLog(const std::string& name, std::unique_ptr<TFile>& file,
                               TLogRefusal& refusal) {
  refusal = TLogRefusal::None;
  return Open(name, TOpenMode::Append, file);
}

void NoteFileError(TSysError error) { LastFileError_ = error; }
TSysError LastFileError() { return LastFileError_; }

TClock& Clock() { return *CurrentClock; }
void SetClock(TClock* clock) { CurrentClock = clock ? clock : &SystemClock; }

std::int64_t EpochSeconds(const TDateTime& local) {
  std::tm tm{};
  tm.tm_year = local.Year - 1900;
  tm.tm_mon = local.Month - 1;
  tm.tm_mday = local.Day;
  tm.tm_hour = local.Hour;
  tm.tm_min = local.Minute;
  tm.tm_sec = local.Second;
  tm.tm_isdst = -1;   // the rules of that day decide
  return static_cast<std::int64_t>(std::mktime(&tm));
}

void SetMemoryBudget(std::int64_t bytes) { Budget = bytes > 0 ? bytes : SystemAvailableMemory(); }
std::int64_t MemoryBudget() {
  if (Budget < 0) Budget = SystemAvailableMemory();
  return Budget;
}
std::int64_t MemAvail() { return MemoryBudget() - Held; }
std::int64_t MaxAvail() { return MemAvail(); }
void MemTake(std::int64_t bytes) { Held += bytes; }
void MemGive(std::int64_t bytes) { Held -= bytes; }
std::int64_t MemHeld() { return Held; }

std::string SystemConfigDir() {
  const char* dir = std::getenv("KORVANT_CONFIG_DIR");
  if (dir == nullptr || *dir == '\0') return DefaultSystemConfigDir();
  std::string named(dir);
  if (!IsDirSeparator(named.back())) named += DirSeparator();
  return named;
}

void ConsoleText(std::string_view text) { ConsoleWrite(text); }
void ConsoleLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  ConsoleWrite(line);
}

void ConsoleLines(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', start)) {
    ConsoleLine(text.substr(start, cr - start));
    start = cr + 1;
  }
  ConsoleLine(text.substr(start));
}

void RunTimeIOError(const std::string& fileName, TSysError error) {
  if (fileName != "stdout") std::fflush(stdout);   // what the console holds comes first
  std::fprintf(stderr, "Laufzeitfehler: E/A-Fehler bei [%s]: %s\n", fileName.c_str(),
               SysErrorText(error).c_str());
  std::fflush(stderr);
  ExitProcess(error != 0 ? error : 1);
}

}  // namespace korvant
