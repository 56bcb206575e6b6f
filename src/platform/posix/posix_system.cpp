// The Linux clock, memory budget, console and process services.
#include <fcntl.h>
#include <langinfo.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/posix/meminfo.h"
#include "platform/system_common.h"

namespace korvant {
namespace {

bool ConsoleUtf8 = false;
// A terminal shows every text at once (the progress lines end in CR). A pipe or a file gets it at
// most a tenth of a second late: a run over thousands of packets writes a few lines for each,
// and a write apiece cost it more than reading some of the packets.
bool ConsoleInteractive = true;
constexpr double ConsoleLatency = 0.1;
double LastConsoleFlush = 0.0;
bool ConsoleBroken = false;   // a write failed: the error is told, nothing more is tried

[[noreturn]] void ConsoleFailed(int error) {
  ConsoleBroken = true;
  RunTimeIOError("stdout", error);
}

double MonotonicNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  std::string converted;
  if (ConsoleUtf8 && HasHighBytes(text)) {
    converted = Cp437ToUtf8(text);
    text = converted;
  }
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    ConsoleFailed(errno);
  if (!ConsoleInteractive) {
    const double now = MonotonicNow();
    if (now - LastConsoleFlush < ConsoleLatency) return;
    LastConsoleFlush = now;
  }
  if (std::fflush(stdout) != 0) ConsoleFailed(errno);
}

TDateTime SystemLocalTime() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  ::localtime_r(&ts.tv_sec, &local);
  return TDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 10000000)};
}

double SystemMonotonicSeconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::int64_t MemAvailableIn(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  for (std::size_t at = 0; at < meminfo.size();) {
    std::size_t end = meminfo.find('\n', at);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::int64_t kb = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kb);
    if (error != std::errc{} || rest == line.data() || kb < 0) return -1;
    return kb * 1024;
  }
  return -1;
}

std::int64_t SystemAvailableMemory() {
  // One read of the file: the stream library would cost a start-up of its own (half a
  // millisecond here, more than the rest of reading the configuration) for these few lines.
  char text[16384];
  std::size_t size = 0;
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    for (;;) {
      const ssize_t got = ::read(fd, text + size, sizeof text - size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
      if (size == sizeof text) break;
    }
    ::close(fd);
  }
  const std::int64_t available = MemAvailableIn(std::string_view(text, size));
  return available >= 0 ? available : std::int64_t{1} << 31;   // no figure: 2 GB, enough for any batch
}

bool ConsoleIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void ConsoleInit() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  ConsoleUtf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  std::setlocale(LC_CTYPE, "C");
  ConsoleInteractive = ::isatty(STDOUT_FILENO) == 1;
  if (!ConsoleInteractive) {
    static char buffer[16384];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    LastConsoleFlush = MonotonicNow();
  }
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

std::string DefaultSystemConfigDir() { return "/etc/korvant/"; }

bool IsMissingError(TSysError error) { return error == ENOENT || error == ENOTDIR; }

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void ExitProcess(int status) {
  // What the console still holds goes out now; a console that cannot take it is the run-time I/O
  // error, whose report ends up here again and then exits at once.
  if (!ConsoleBroken && std::fflush(stdout) != 0) ConsoleFailed(errno);
  std::exit(status & 0xFF);
}

}  // namespace korvant
