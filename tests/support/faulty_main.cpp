// korvant-faulty: the program on the tests' failing file system, for the crash tests. The
// environment says what fails:
//
//   KORVANT_FAULT="<n>:eio|enospc|crash|pause"  the n-th write, flush, create, rename, delete,
//       directory operation or identity check fails with EIO or ENOSPC, or ends the process on
//       the spot as a power cut or a kill would, or pauses (below). Opening for reading, reads,
//       seeks and closes are not counted. No fault when it is not set.
//   KORVANT_FAULT_NAME="<text>"  only the operations on names that hold the text are counted.
//   KORVANT_FAULT_COUNT="<file>"  the number of counted operations is written there at exit.
//   KORVANT_CALL_COUNT="<file>"  the number of every call of the file system and of its files
//       (TFailingFileSystem::Calls) is written there at exit.
//   KORVANT_FAULT_READ="<offset>:<text>"  every read of a file whose name holds the text fails
//       with EIO once it would reach the byte at that offset, as a bad sector there would.
//   KORVANT_PAUSE_AT_OPEN="<text>"  pause at the first opening of a file whose name holds it.
//   KORVANT_ARENA_CHUNKS="<n>"  the message arena gets n chunks of the system's memory, then none,
//       as on a system whose memory has run out.
//
// A pause creates the file "paused" in $KORVANT_PAUSE_DIR and waits until a file "resume"
// appears there, so that a test can act while the run holds its locks.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "failing_arena.h"
#include "failing_file_system.h"
#include "platform/platform.h"
#include "run/main_sequence.h"
#include "test_system.h"

namespace {

using korvant::testing::TFsFault;

const korvant::testing::TFsFault* Counted = nullptr;
const korvant::testing::TFailingFileSystem* Files = nullptr;

void WriteNumber(const char* variable, std::uint64_t number) {
  if (const char* path = std::getenv(variable)) {
    if (std::FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%llu\n", static_cast<unsigned long long>(number));
      std::fclose(f);
    }
  }
}

void WriteCount() {
  WriteNumber("KORVANT_FAULT_COUNT", Counted->Seen);
  WriteNumber("KORVANT_CALL_COUNT", Files->Calls());
}

korvant::TSysError PauseHere() {
  const char* dir = std::getenv("KORVANT_PAUSE_DIR");
  const std::string base = dir ? std::string(dir) + "/" : std::string();
  if (std::FILE* f = std::fopen((base + "paused").c_str(), "w")) std::fclose(f);
  // Bounded, so that a test that forgets to resume cannot hang the suite.
  for (int i = 0; i < 6000 && !std::filesystem::exists(base + "resume"); ++i) {
    korvant::testing::SleepMilliseconds(10);
  }
  return 0;
}

// The counted operations of KORVANT_FAULT, and what happens at the n-th.
TFsFault CountedFault() {
  using namespace korvant::testing;
  TFsFault fault;
  fault.Ops = OpOpenWrite | OpWrite | OpSync | OpRename | OpDelete | OpListDir | OpSyncDir |
              OpIdentify;
  if (const char* only = std::getenv("KORVANT_FAULT_NAME")) fault.Name = only;
  fault.From = 0;
  const char* form = std::getenv("KORVANT_FAULT");
  char word[16] = "";
  unsigned long long n = 0;
  if (form == nullptr || std::sscanf(form, "%llu:%15s", &n, word) != 2) return fault;
  if (std::strcmp(word, "eio") == 0) {
    fault.Error = EIO;
  } else if (std::strcmp(word, "enospc") == 0) {
    fault.Error = ENOSPC;
  } else if (std::strcmp(word, "crash") == 0) {
    fault.Action = []() -> korvant::TSysError { KillThisProcess(); };
  } else if (std::strcmp(word, "pause") == 0) {
    fault.Action = PauseHere;
  } else {
    return fault;   // an unknown word: counted, never failed
  }
  fault.From = n;
  return fault;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvant::testing;
  // Lives until the process ends, as the system's own would.
  auto& fs = *new TFailingFileSystem;
  Files = &fs;
  if (const char* text = std::getenv("KORVANT_PAUSE_AT_OPEN")) {
    TFsFault pause;
    pause.Ops = OpOpen;
    pause.Name = text;
    pause.Action = PauseHere;
    fs.Add(pause);
  }
  Counted = &fs.Add(CountedFault());
  if (const char* form = std::getenv("KORVANT_FAULT_READ")) {
    char* rest = nullptr;
    const unsigned long long at = std::strtoull(form, &rest, 10);
    if (rest != nullptr && *rest == ':') {
      TFsFault& bad = fs.FailEvery(OpRead, EIO);
      bad.Name = rest + 1;
      bad.ReachingByte = at;
    }
  }
  TFailingArenaChunks* chunks = nullptr;
  if (const char* count = std::getenv("KORVANT_ARENA_CHUNKS")) {
    chunks = new TFailingArenaChunks(std::strtoull(count, nullptr, 10));   // lives as fs does
  }
  std::atexit(WriteCount);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  korvant::ExitProcess(korvant::MainSequence(args, {fs, korvant::SystemClock(), chunks}));
}
