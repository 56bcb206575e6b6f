// The few system services the tests need beyond the standard library, for Linux and for Windows
// alike (test_system_posix.cpp, test_system_win32.cpp).
#pragma once

#include <string>

namespace korvant::testing {

// The Windows build: "\\" ends a directory there and names match in any letter case.
bool IsWindowsBuild();

// What the program calls itself and its system: "Linux" and "Linux", or "Win32" and "Windows".
std::string BuildName();
std::string SystemName();

int ProcessId();
// A fresh directory below the system's temporary directory whose name starts with `prefix`;
// the path ends in a separator.
std::string MakeTempDir(const std::string& prefix);
void SetEnv(const std::string& name, const std::string& value);
void SleepMilliseconds(int ms);
// Ends this process at once, as a power cut or a kill would: no destructor, no flush.
[[noreturn]] void KillThisProcess();
// Takes the write permission off a file (chmod 0444; the read-only attribute on Windows).
bool MakeReadOnly(const std::string& path);

// POSIX mode bits and the user behind them. Windows has neither: there SetMode does nothing and
// says so, and the tests that need a mode to bind skip themselves.
bool HasModeBits();
bool SetMode(const std::string& path, unsigned mode);
bool IsSuperUser();   // root, for whom mode bits do not bind
unsigned FileOwner(const std::string& path);

}  // namespace korvant::testing
