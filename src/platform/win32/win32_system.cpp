// The Windows clock, memory budget, console and process services.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/system_common.h"
#include "platform/win32/wide_names.h"

namespace korvant {
namespace {

// How the code page 437 texts reach the console.
enum class TConsoleMode {
  Unchanged,   // the console shows 437 or 850 (the same letters), or there is no console
  Wide,        // a console window in another code page: written as Unicode
  Converted,   // redirected, with a console in another code page: in that code page
};
TConsoleMode ConsoleMode = TConsoleMode::Unchanged;
UINT ConsoleCodePage = 0;

std::wstring WideFrom437(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (char ch : text) wide += static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(ch)));
  return wide;
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  if (text.empty()) return;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (ConsoleMode == TConsoleMode::Wide) {
    const std::wstring wide = WideFrom437(text);
    DWORD written = 0;
    if (!::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr))
      RunTimeIOError("stdout", static_cast<TSysError>(::GetLastError()));
    return;
  }
  std::string converted;
  if (ConsoleMode == TConsoleMode::Converted) {
    const std::wstring wide = WideFrom437(text);
    const int size = static_cast<int>(wide.size());
    const int count = ::WideCharToMultiByte(ConsoleCodePage, 0, wide.data(), size, nullptr, 0,
                                            nullptr, nullptr);
    converted.assign(static_cast<std::size_t>(count > 0 ? count : 0), '?');
    if (count > 0)
      ::WideCharToMultiByte(ConsoleCodePage, 0, wide.data(), size, converted.data(), count,
                            nullptr, nullptr);
    text = converted;
  }
  // Written straight to the handle: no C library text mode adds CRs, so lines end as on Linux.
  std::size_t put = 0;
  while (put < text.size()) {
    DWORD n = 0;
    if (!::WriteFile(out, text.data() + put, static_cast<DWORD>(text.size() - put), &n, nullptr) ||
        n == 0)
      RunTimeIOError("stdout", static_cast<TSysError>(::GetLastError()));
    put += n;
  }
}

TDateTime SystemLocalTime() {
  SYSTEMTIME local;
  ::GetLocalTime(&local);
  return TDateTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                   local.wSecond, local.wMilliseconds / 10};
}

double SystemMonotonicSeconds() {
  LARGE_INTEGER count, frequency;
  ::QueryPerformanceCounter(&count);
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::int64_t SystemAvailableMemory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status)) return static_cast<std::int64_t>(status.ullAvailPhys);
  return std::int64_t{1} << 31;   // no figure: 2 GB, enough for any batch
}

void* AllocArenaChunk(std::size_t bytes) { return ::_aligned_malloc(bytes, bytes); }
void FreeArenaChunk(void* chunk, std::size_t) { ::_aligned_free(chunk); }
void ExpectArenaChunks(std::size_t, std::size_t) {}

bool ConsoleIsTerminal() {
  return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

void ConsoleInit() {
  ConsoleCodePage = ::GetConsoleOutputCP();   // 0: the process has no console
  ConsoleMode = TConsoleMode::Unchanged;
  if (ConsoleCodePage == 0 || ConsoleCodePage == 437 || ConsoleCodePage == 850) return;
  DWORD mode;
  ConsoleMode = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? TConsoleMode::Wide
                                                                          : TConsoleMode::Converted;
}

std::vector<std::string> ProgramArgs(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (int i = 1; i < count; ++i) args.push_back(Utf8Name(wide[i]));
  ::LocalFree(wide);
  return args;
}

void GiveUpTimeSlice() {
  if (!::SwitchToThread()) ::Sleep(0);
}

std::string_view BuildSuffix() { return "Win32"; }

std::string OsLine() {
  // GetVersionEx answers what the program's manifest claims to know; ntdll tells the truth.
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  std::string version = "?";
  if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    auto get = reinterpret_cast<TRtlGetVersion>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (get != nullptr && get(&info) == 0)
      version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
  }
  return "Betriebssystem: Windows " + version;
}

std::string DefaultSystemConfigDir() {
  // The machine's application data folder (%ProgramData%, C:\\ProgramData), as the system
  // knows it: an environment variable of the caller does not move it.
  PWSTR folder = nullptr;
  std::string dir;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder)))
    dir = Utf8Name(folder) + "\\KORVANT\\";
  ::CoTaskMemFree(folder);
  return dir;
}

bool IsMissingError(TSysError error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return Utf8Name(path);
    }
    path.resize(path.size() * 2);
  }
}

void ExitProcess(int status) {
  std::fflush(stdout);
  std::exit(status & 0xFF);
}

}  // namespace korvant
