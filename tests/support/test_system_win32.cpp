#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "test_system.h"

namespace korvant::testing {

bool IsWindowsBuild() { return true; }

std::string BuildName() { return "Win32"; }
std::string SystemName() { return "Windows"; }

// A death test runs its test again in a new process, fixture and all, where Linux forks after
// the fixture's SetUp. So that both processes meet in one directory, ids and directory names come
// from the first test process (its id travels in the environment) and from the test's name.
int ProcessId() {
  static const int id = [] {
    if (const char* root = std::getenv("KORVANT_TEST_ROOT_PID")) return std::atoi(root);
    const int own = static_cast<int>(::GetCurrentProcessId());
    ::_putenv_s("KORVANT_TEST_ROOT_PID", std::to_string(own).c_str());
    return own;
  }();
  return id;
}

std::string MakeTempDir(const std::string& prefix) {
  static std::map<std::string, int> counts;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string testName =
      test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "none";
  const std::string name = prefix + std::to_string(ProcessId()) + "-" +
                           std::to_string(std::hash<std::string>{}(testName) % 1000000) + "-" +
                           std::to_string(counts[testName]++);
  const std::filesystem::path p = std::filesystem::temp_directory_path() / name;
  const bool deathTestChild = ProcessId() != static_cast<int>(::GetCurrentProcessId());
  std::error_code ec;
  if (!deathTestChild) std::filesystem::remove_all(p, ec);
  std::filesystem::create_directories(p, ec);
  if (!std::filesystem::is_directory(p)) return {};
  return p.string() + "\\";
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
