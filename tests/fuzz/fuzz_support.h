// What the fuzz targets share: a file system held in memory, so that every input costs no disk
// access, a fixed clock and a large memory budget, which the targets hand to the objects they
// build, and the check that stops a run at the first broken promise.
//
// Each target is one source file with LLVMFuzzerTestOneInput and LLVMFuzzerInitialize. In the
// libFuzzer programs they keep those names; the replay test links all three into one program,
// compiled with KORVANT_FUZZ_REPLAY, under which each file renames its two functions (to
// FuzzPacketReader and FuzzPacketReaderInit, and so on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// A failed check names itself on stderr and traps, which libFuzzer and the replay test both
// report as a crash with the input that caused it.
#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #condition, __FILE__,       \
                   __LINE__);                                                             \
      std::fflush(stderr);                                                                \
      __builtin_trap();                                                                   \
    }                                                                                     \
  } while (false)


namespace korvant::fuzz {

// Files as byte strings in a map. Names are taken as they are: no directories, no case folding.
// Open modes behave as the system's do: Read refuses writes, Append writes at the end,
// CreateExclusive refuses an existing name, CreateTruncate empties one.
//
// Every call is answered from the map, none reaches the disk: it derives from TFileSystem itself,
// not from TForwardingFileSystem, so that a call it left out would not compile. No other process
// shares the map, so no file is ever open for writing elsewhere and no lock is ever held by
// another; nothing waits to be synced.
class TMemFileSystem final : public TFileSystem {
 public:
  TSysError Open(const std::string& name, TOpenMode mode, std::unique_ptr<TFile>& file) override;
  TSysError Rename(const std::string& from, const std::string& to) override;
  TSysError Delete(const std::string& name) override;
  TSysError ListDir(const std::string& dir, std::vector<std::string>& names) override;
  TEntryKind Kind(const std::string& name) override;
  TEntryKind NameKind(const std::string& name) override { return Kind(name); }
  TSysError SyncDir(const std::string&) override { return 0; }
  // Creates the lock file when it is missing, as the system does, and grants the lock.
  TSysError Lock(const std::string& name, std::unique_ptr<TFileLock>& lock) override;
  TSysError Identify(const std::string& name, TFileIdentity& identity) override;
  TSysError FinishStartedSyncs(std::string& failedName) override;
  bool OpenForWriting(const std::string&) override { return false; }
  TSysError Examine(const std::string& name, TEntryKind& kind, TFileIdentity& identity) override;
  // An Open for reading: no file is written by anyone else.
  TSysError OpenFound(const std::string& name, std::unique_ptr<TFile>& file, TEntryKind& kind,
                      TFileIdentity& identity, bool& writing) override;
  TSysError OpenUnlessWritten(const std::string& name, std::unique_ptr<TFile>& file,
                              bool& writing) override;
  // An Open for appending: the log lies among the other files, in memory.
  TSysError OpenLog(const std::string& name, std::unique_ptr<TFile>& file,
                    TLogRefusal& refusal) override;

  void Put(const std::string& name, std::string_view bytes);
  std::string Get(const std::string& name) const;   // empty when missing
  bool Has(const std::string& name) const { return Files_.count(name) != 0; }
  void Clear() { Files_.clear(); }

 private:
  std::map<std::string, std::shared_ptr<std::string>> Files_;
};

// The clock stands at 5 March 1999, 09:07:03, so split kludges are the same on every run.
inline constexpr TDateTime FuzzNow{1999, 3, 5, 9, 7, 3, 0};

// Far more than any one input needs; a reader that reports memory short under it has lost
// count of what it holds.
inline constexpr std::int64_t FuzzBudget = std::int64_t{1} << 30;

// The memory file system, made once; the budget is set back to FuzzBudget at every call.
TMemFileSystem& FuzzSetup();
TClock& FuzzClock();           // stands at FuzzNow
TMemoryBudget& FuzzMemory();   // FuzzBudget, less what the targets hold
// What the targets hold now: the budget less what is free.
inline std::int64_t FuzzHeld() { return FuzzMemory().Budget() - FuzzMemory().MemAvail(); }

// With KORVANT_FUZZ_TRACE set in the environment, the targets tell on standard error what each
// input came to (results, part counts), to see which corner a seed reaches.
bool Tracing();
#define FUZZ_TRACE(...)                          \
  do {                                           \
    if (::korvant::fuzz::Tracing()) {            \
      std::fprintf(stderr, "  " __VA_ARGS__);    \
      std::fputc('\n', stderr);                  \
    }                                            \
  } while (false)

// Sends standard output (the program's console) to /dev/null for good: some inputs make the
// program echo what it read, and libFuzzer's own reports go to standard error.
void SilenceConsole();

}  // namespace korvant::fuzz
