#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "test_system.h"

namespace korvant::testing {

int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::string MakeTempDir(const std::string& prefix) {
  static std::mt19937_64 random{std::random_device{}() ^ ::GetCurrentProcessId()};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                    (prefix + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) return p.string() + "\\";
  }
  return {};
}

void SetEnv(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

void SleepMilliseconds(int ms) { ::Sleep(static_cast<DWORD>(ms)); }

void KillThisProcess() {
  ::TerminateProcess(::GetCurrentProcess(), 137);
  std::_Exit(137);
}

bool MakeReadOnly(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         ::SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
}

bool HasModeBits() { return false; }
bool SetMode(const std::string&, unsigned) { return false; }
bool IsSuperUser() { return false; }
unsigned FileOwner(const std::string&) { return 0; }

}  // namespace korvant::testing
