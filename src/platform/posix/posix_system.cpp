// The Linux clock, memory budget, console and process services.
#include <langinfo.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/cp437.h"
#include "platform/platform.h"

namespace korvant {
namespace {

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
    if (FixedClock(when)) return when;
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    ::localtime_r(&ts.tv_sec, &local);
    return TDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 10000000)};
  }

  double MonotonicSeconds() override {
    // A clock that stands still measures no time either, so that runs repeat to the byte.
    TDateTime when;
    if (FixedClock(when)) return 0.0;
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
};

TSystemClock SystemClock;
TClock* CurrentClock = &SystemClock;

std::int64_t Budget = -1;   // -1: not yet decided; the system's figure on first use
std::int64_t Held = 0;

bool ConsoleUtf8 = false;

std::string ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 128) {
      out += ch;
      continue;
    }
    char16_t cp = Cp437ToUnicode(b);
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

void ConsoleWrite(std::string_view text) {
  std::string converted;
  if (ConsoleUtf8) {
    converted = ToUtf8(text);
    text = converted;
  }
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    RunTimeIOError("stdout", errno);
  if (std::fflush(stdout) != 0) RunTimeIOError("stdout", errno);
}

}  // namespace

TClock& Clock() { return *CurrentClock; }
void SetClock(TClock* clock) { CurrentClock = clock ? clock : &SystemClock; }

std::int64_t SystemAvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::int64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  return std::int64_t{1} << 31;   // no figure: 2 GB, enough for any batch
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

void ConsoleInit() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  ConsoleUtf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  std::setlocale(LC_CTYPE, "C");
}

void ConsoleText(std::string_view text) { ConsoleWrite(text); }
void ConsoleLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  ConsoleWrite(line);
}

void RunTimeIOError(const std::string& fileName, TSysError error) {
  std::fprintf(stderr, "Laufzeitfehler: E/A-Fehler bei [%s]: %s\n", fileName.c_str(),
               std::strerror(error));
  std::fflush(stderr);
  ExitProcess(error != 0 ? error : 1);
}

std::vector<std::string> ProgramArgs(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void GiveUpTimeSlice() { ::sched_yield(); }

std::string_view BuildSuffix() { return "Linux"; }

std::string OsLine() {
  struct utsname name;
  std::string release = ::uname(&name) == 0 ? name.release : "?";
  return "Betriebssystem: Linux " + release;
}

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void ExitProcess(int status) {
  std::fflush(stdout);
  std::exit(status & 0xFF);
}

}  // namespace korvant
