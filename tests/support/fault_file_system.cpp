/*
 * Sends file calls to the system and lets one of them, picked by its number, fail, pause or end
 * the process. Calls on names and the writes and syncs of an open TFaultFile meet in Step and
 * share its counter. Bad sectors take another path: Open decides whether a file has one, and its
 * Read checks the position without counting. The environment supplies the settings, some of them
 * read once and kept, others looked up at each call.
 */
#include "fault_file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "test_system.h"

namespace korvant::testing {
namespace {

// The bad sector of KORVANT_FAULT_READ: reads of a file whose name holds `Text` fail from `At` on.
struct TBadSector {
  std::string Text;
  std::uint64_t At = 0;
};

// Reads the variable at the first call and keeps the result, so later changes to the environment
// have no effect. "4096:data" gives At 4096 and Text "data"; null means the variable is not set or
// has no colon right after the number.
const TBadSector* BadSector() {
  static const TBadSector* sector = []() -> const TBadSector* {
    const char* form = std::getenv("KORVANT_FAULT_READ");
    if (form == nullptr) return nullptr;
    char* rest = nullptr;
    const unsigned long long at = std::strtoull(form, &rest, 10);
    if (rest == nullptr || *rest != ':') return nullptr;
    // Static, because the pointer to it is handed out for the rest of the run.
    static TBadSector bad{rest + 1, at};
    return &bad;
  }();
  return sector;
}

class TFaultFile final : public TFile {
 public:
  TFaultFile(std::unique_ptr<TFile> inner, TFaultFileSystem& fs, std::string name,
             bool badSector)
      : Inner_(std::move(inner)), Fs_(fs), Name_(std::move(name)), BadSector_(badSector) {}
  TSysError Read(void* dest, std::size_t count, std::size_t& got) override {
    got = 0;
    // BadSector_ is true only if BadSector() is not null. With At 4096 and position 4000, a read
    // of 96 bytes passes and one of 97 fails as a whole, giving none of the bytes before the
    // sector.
    if (BadSector_ && Pos_ + count > BadSector()->At) return EIO;
    const TSysError error = Inner_->Read(dest, count, got);
    Pos_ += got;
    return error;
  }
  TSysError Write(const void* src, std::size_t count, std::size_t& put) override {
    put = 0;
    if (TSysError error = Fs_.Step(Name_)) return error;
    return Inner_->Write(src, count, put);
  }
  TSysError Seek(std::uint64_t pos) override {
    // Seeks are not counted, but Read's check needs the position they set.
    Pos_ = pos;
    return Inner_->Seek(pos);
  }
  TSysError Sync() override {
    if (TSysError error = Fs_.Step(Name_)) return error;
    return Inner_->Sync();
  }
  TSysError Close() override { return Inner_->Close(); }

 private:
  std::unique_ptr<TFile> Inner_;
  TFaultFileSystem& Fs_;
  std::string Name_;
  // Settled by Open from the file's name, so Read need not search it again.
  bool BadSector_;
  std::uint64_t Pos_ = 0;
};

TFileSystem& Real() { return SystemFileSystem(); }

}  // namespace

namespace {

// Uses the current directory when KORVANT_PAUSE_DIR is not set. The wait is at most 6000 sleeps of
// 10 ms, about a minute, after which the run goes on as if resumed.
void PauseHere() {
  const char* dir = std::getenv("KORVANT_PAUSE_DIR");
  const std::string base = dir ? std::string(dir) + "/" : std::string();
  if (std::FILE* f = std::fopen((base + "paused").c_str(), "w")) std::fclose(f);
  // Bounded, so that a test that forgets to resume cannot hang the suite.
  for (int i = 0; i < 6000 && !std::filesystem::exists(base + "resume"); ++i) SleepMilliseconds(10);
}

}  // namespace

TSysError TFaultFileSystem::Step(const std::string& name) {
  const char* only = std::getenv("KORVANT_FAULT_NAME");
  // Names that do not match return before the count, so they do not shift which operation is the
  // n-th.
  if (only != nullptr && name.find(only) == std::string::npos) return 0;
  // Equality picks a single operation: with FailAt_ 3 the third is hit, and the fourth passes.
  // Count_ is at least 1 here, so a FailAt_ of 0 hits none while counting goes on.
  if (++Count_ != FailAt_) return 0;
  switch (Action_) {
    case TFaultAction::None: return 0;
    case TFaultAction::Eio: return EIO;
    case TFaultAction::Enospc: return ENOSPC;
    case TFaultAction::Crash:
      // Has no break and relies on KillThisProcess not returning; otherwise control would run on
      // into the pause.
      KillThisProcess();
    case TFaultAction::Pause:
      PauseHere();
      // The paused operation then goes through to the system.
      return 0;
  }
  return 0;
}

TSysError TFaultFileSystem::Open(const std::string& name, TOpenMode mode,
                                 std::unique_ptr<TFile>& file) {
  if (const char* text = std::getenv("KORVANT_PAUSE_AT_OPEN")) {
    if (!Paused_ && name.find(text) != std::string::npos) {
      // One pause for the whole run, taken before the file is opened and whatever the mode.
      Paused_ = true;
      PauseHere();
    }
  }
  // Opening for reading is not an operation, so it never moves the count.
  if (mode != TOpenMode::Read) {
    if (TSysError error = Step(name)) return error;
  }
  std::unique_ptr<TFile> inner;
  TSysError error = Real().Open(name, mode, inner);
  // BadSector() is tested for null before its Text is used.
  const bool badSector = BadSector() != nullptr && name.find(BadSector()->Text) != std::string::npos;
  if (error == 0) file = std::make_unique<TFaultFile>(std::move(inner), *this, name, badSector);
  return error;
}

TSysError TFaultFileSystem::Rename(const std::string& from, const std::string& to) {
  if (TSysError error = Step(from)) return error;
  return Real().Rename(from, to);
}

TSysError TFaultFileSystem::Delete(const std::string& name) {
  if (TSysError error = Step(name)) return error;
  return Real().Delete(name);
}

TSysError TFaultFileSystem::ListDir(const std::string& dir, std::vector<std::string>& names) {
  if (TSysError error = Step(dir)) return error;
  return Real().ListDir(dir, names);
}

// Not counted, and no fault can reach it.
TEntryKind TFaultFileSystem::Kind(const std::string& name) { return Real().Kind(name); }

TSysError TFaultFileSystem::SyncDir(const std::string& dir) {
  if (TSysError error = Step(dir)) return error;
  return Real().SyncDir(dir);
}

TSysError TFaultFileSystem::Identify(const std::string& name, TFileIdentity& identity) {
  if (TSysError error = Step(name)) return error;
  return Real().Identify(name, identity);
}

TFaultFileSystem* InstallFaultFileSystemFromEnvironment() {
  const char* form = std::getenv("KORVANT_FAULT");
  std::uint64_t failAt = 0;
  TFaultAction action = TFaultAction::None;
  if (form != nullptr) {
    char word[16] = "";
    unsigned long long n = 0;
    // %15s leaves room for the closing zero in word[16]. Both parts must be there: "3:eio" gives
    // failAt 3 and Eio, while "3" alone leaves no fault. An unknown word keeps None, so operations
    // are counted and none fails.
    if (std::sscanf(form, "%llu:%15s", &n, word) == 2) {
      failAt = n;
      if (std::strcmp(word, "eio") == 0) action = TFaultAction::Eio;
      if (std::strcmp(word, "enospc") == 0) action = TFaultAction::Enospc;
      if (std::strcmp(word, "crash") == 0) action = TFaultAction::Crash;
      if (std::strcmp(word, "pause") == 0) action = TFaultAction::Pause;
    }
  }
  // Built at the first call only; later calls install and return the same object with its first
  // settings and running count.
  static TFaultFileSystem fs(failAt, action);
  SetFileSystem(&fs);
  return &fs;
}

}  // namespace korvant::testing
