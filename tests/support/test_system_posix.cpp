/*
 * Provides the process, directory and file services of the tests through plain POSIX calls, most
 * of them a single call with its outcome turned into a bool or a value.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "test_system.h"

namespace korvant::testing {

bool IsWindowsBuild() { return false; }

std::string BuildName() { return "Linux"; }
std::string SystemName() { return "Linux"; }

int ProcessId() { return static_cast<int>(::getpid()); }

std::string MakeTempDir(const std::string& prefix) {
  // mkdtemp replaces the six X's in place and creates the directory, so the pattern holds the
  // final path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern + "/";
}

void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

// usleep counts in microseconds, hence the factor of 1000.
void SleepMilliseconds(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

void KillThisProcess() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

bool MakeReadOnly(const std::string& path) { return ::chmod(path.c_str(), 0444) == 0; }

bool HasModeBits() { return true; }
bool SetMode(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}
bool IsSuperUser() { return ::geteuid() == 0; }
unsigned FileOwner(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so the owner is that of the target; 0 is also the answer when
  // stat fails.
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : 0;
}

}  // namespace korvant::testing
