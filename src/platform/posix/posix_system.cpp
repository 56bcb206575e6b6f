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

// Code page 437, bytes 128 to 255, as Unicode code points.
constexpr char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 128) {
      out += ch;
      continue;
    }
    char16_t cp = Cp437High[b - 128];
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

void ConsoleLines(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', start)) {
    ConsoleLine(text.substr(start, cr - start));
    start = cr + 1;
  }
  ConsoleLine(text.substr(start));
}

void RunTimeIOError(const std::string& fileName, TSysError error) {
  std::fprintf(stderr, "Laufzeitfehler: E/A-Fehler bei [%s]: %s\n", fileName.c_str(),
               std::strerror(error));
  std::fflush(stderr);
  ExitProcess(error != 0 ? error : 1);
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
