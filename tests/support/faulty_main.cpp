// korvant-faulty: the program with the fault-injecting file system, for the crash tests. When
// KORVANT_FAULT_COUNT names a file, the number of counted operations is written there at exit.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "platform/platform.h"
#include "run/main_sequence.h"

namespace {
korvant::testing::TFaultFileSystem* Faults = nullptr;

void WriteCount() {
  if (const char* path = std::getenv("KORVANT_FAULT_COUNT")) {
    if (std::FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%llu\n", static_cast<unsigned long long>(Faults->Operations()));
      std::fclose(f);
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  Faults = korvant::testing::InstallFaultFileSystemFromEnvironment();
  std::atexit(WriteCount);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  korvant::ExitProcess(korvant::MainSequence(args));
}
