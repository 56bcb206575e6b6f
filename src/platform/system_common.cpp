// What the Linux and the Windows layer do alike: the clock and its fixed test form, the memory budget's
// bookkeeping, console lines and the run-time I/O error. Each layer brings what its system
// answers: the clock, the available memory, the console write and the error texts.
#include "platform/system_common.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/platform.h"

namespace korvant {
namespace {


bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : days[month - 1];
}

// KORVANT_CLOCK="YYYY-MM-DD HH:MM:SS" stops the clock at that moment.
bool FixedClock(TDateTime& when) {
  const std::string text = ClockSetting();
  return !text.empty() && ParseClockSetting(text, when);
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

TSystemClock TheSystemClock;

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

std::string ClockSetting() {
  const char* text = std::getenv("KORVANT_CLOCK");
  return text != nullptr ? std::string(text) : std::string();
}

bool ParseClockSetting(std::string_view text, TDateTime& when) {
  // Every "9" of the form stands for a digit, everything else for itself.
  constexpr std::string_view form = "9999-99-99 99:99:99";
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (form[i] == '9' ? !digit : text[i] != form[i]) return false;
  }
  auto number = [&](std::size_t at, std::size_t len) {
    int value = 0;
    for (std::size_t i = at; i < at + len; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const TDateTime moment{number(0, 4), number(5, 2), number(8, 2), number(11, 2),
                         number(14, 2), number(17, 2), 0};
  if (moment.Month < 1 || moment.Month > 12 || moment.Day < 1 ||
      moment.Day > DaysInMonth(moment.Year, moment.Month) || moment.Hour > 23 ||
      moment.Minute > 59 || moment.Second > 59)
    return false;
  when = moment;
  return true;
}

TClock& SystemClock() { return TheSystemClock; }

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

void TMemoryBudget::SetBudget(std::int64_t bytes) {
  Budget_ = bytes > 0 ? bytes : SystemAvailableMemory();
}

std::int64_t TMemoryBudget::Budget() {
  if (Budget_ < 0) Budget_ = SystemAvailableMemory();
  return Budget_;
}

std::string SystemConfigDir() {
  const char* dir = std::getenv("KORVANT_CONFIG_DIR");
  if (dir == nullptr || *dir == '\0') return DefaultSystemConfigDir();
  std::string named(dir);
  if (!IsDirSeparator(named.back())) named += DirSeparator();
  return named;
}

// Nothing but the program's own line ends reaches the console as a control byte: whatever came
// from outside with a name or a subject cannot move the cursor, retitle the terminal, ring the
// bell or end a line. A progress line's own CR stays.
void ConsoleText(std::string_view text) { ConsoleWrite(CaretEscaped(text, true)); }
void ConsoleLine(std::string_view text) {
  std::string line = CaretEscaped(text);
  line += '\n';
  ConsoleWrite(line);
}

void ConsoleAlarmLine(std::string_view text) {
  std::string line = CaretEscaped(text);
  if (ConsoleIsTerminal()) line += '\a';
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
