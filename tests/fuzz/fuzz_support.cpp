/*
 * Gives the fuzz targets a platform that lives in memory. The map ties each name to a shared byte
 * string; opening a name hands that same string to a file object with its own position, so written
 * bytes show at once through the map and through other handles on the string. Results are errno
 * values, with 0 for success. File system, clock and budget are function-local statics, built on
 * first use and kept from one input to the next.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvant::fuzz {
namespace {

class TMemFile final : public TFile {
 public:
  TMemFile(std::shared_ptr<std::string> bytes, bool writable, bool append)
      : Bytes_(std::move(bytes)), Writable_(writable), Append_(append) {}

  TSysError Read(void* dest, std::size_t count, std::size_t& got) override {
    got = 0;
    if (Closed_) return EBADF;
    if (Append_) return EBADF;   // opened for writing only
    // A position at or past the end reads as end of file: got stays 0 and the result is success.
    // The test also keeps the subtraction below from wrapping.
    if (Pos_ < Bytes_->size()) {
      got = std::min<std::size_t>(count, Bytes_->size() - Pos_);
      std::memcpy(dest, Bytes_->data() + Pos_, got);
      Pos_ += got;
    }
    return 0;
  }

  TSysError Write(const void* src, std::size_t count, std::size_t& put) override {
    put = 0;
    if (Closed_ || !Writable_) return EBADF;
    // Appending moves to the end at every write, so an earlier Seek has no effect on where the
    // bytes go.
    if (Append_) Pos_ = Bytes_->size();
    // Grows but never shrinks. With 3 bytes held, writing 2 at position 5 resizes to 7, and bytes
    // 3 and 4 become NUL.
    if (Bytes_->size() < Pos_ + count) Bytes_->resize(Pos_ + count, '\0');
    std::memcpy(Bytes_->data() + Pos_, src, count);
    Pos_ += count;
    put = count;
    return 0;
  }

  TSysError Seek(std::uint64_t pos) override {
    if (Closed_) return EBADF;
    Pos_ = pos;
    return 0;
  }

  TSysError Sync() override { return Closed_ ? EBADF : 0; }

  TSysError Close() override {
    if (Closed_) return EBADF;
    Closed_ = true;
    return 0;
  }

 private:
  std::shared_ptr<std::string> Bytes_;
  std::uint64_t Pos_ = 0;
  bool Writable_;
  bool Append_;
  bool Closed_ = false;
};

class TMemFileLock final : public TFileLock {};

class TFixedClock final : public TClock {
 public:
  TDateTime Now() override { return FuzzNow; }
  // Two readings never differ, so no interval measured with this clock ever elapses.
  double MonotonicSeconds() override { return 0.0; }
};

}  // namespace

TSysError TMemFileSystem::Open(const std::string& name, TOpenMode mode,
                               std::unique_ptr<TFile>& file) {
  if (name.empty()) return ENOENT;
  auto found = Files_.find(name);
  switch (mode) {
    case TOpenMode::Read:
    case TOpenMode::ReadOwn:
    case TOpenMode::ReadWrite:
      if (found == Files_.end()) return ENOENT;
      break;
    case TOpenMode::CreateExclusive:
      if (found != Files_.end()) return EEXIST;
      [[fallthrough]];
    case TOpenMode::CreateTruncate:
      // A new string replaces the old one instead of being emptied in place, so handles opened
      // earlier keep the old bytes.
      found = Files_.insert_or_assign(name, std::make_shared<std::string>()).first;
      break;
    case TOpenMode::Append:
      if (found == Files_.end()) found = Files_.emplace(name, std::make_shared<std::string>()).first;
      break;
  }
  file = std::make_unique<TMemFile>(found->second,
                                    mode != TOpenMode::Read && mode != TOpenMode::ReadOwn,
                                    mode == TOpenMode::Append);
  return 0;
}

// Refuses a target that exists, which includes renaming a file to its own name.
TSysError TMemFileSystem::Rename(const std::string& from, const std::string& to) {
  auto found = Files_.find(from);
  if (found == Files_.end()) return ENOENT;
  if (Files_.count(to) != 0) return EEXIST;
  // The string itself moves to the new name, so open handles still reach the file and its Inode
  // stays the same.
  Files_.emplace(to, found->second);
  Files_.erase(from);
  return 0;
}

TSysError TMemFileSystem::Delete(const std::string& name) {
  return Files_.erase(name) != 0 ? 0 : ENOENT;
}

TSysError TMemFileSystem::ListDir(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  for (const auto& [name, bytes] : Files_) {
    // The directory is a plain prefix and needs its trailing slash: "in/" lists "in/a" as "a" and
    // skips "in/sub/b". An empty one lists the names without a slash.
    if (name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 &&
        name.find('/', dir.size()) == std::string::npos) {
      names.push_back(name.substr(dir.size()));
    }
  }
  return 0;
}

TEntryKind TMemFileSystem::Kind(const std::string& name) {
  return Files_.count(name) != 0 ? TEntryKind::Regular : TEntryKind::Missing;
}

TSysError TMemFileSystem::Identify(const std::string& name, TFileIdentity& identity) {
  const auto found = Files_.find(name);
  if (found == Files_.end()) return ENOENT;
  identity = TFileIdentity{};
  // The string's address serves as the file number: files present together differ, and replacing a
  // file's content through CreateTruncate or Put changes it.
  identity.Inode = reinterpret_cast<std::uintptr_t>(found->second.get());
  identity.Size = static_cast<std::int64_t>(found->second->size());
  return 0;
}

TSysError TMemFileSystem::Lock(const std::string& name, std::unique_ptr<TFileLock>& lock) {
  if (name.empty()) return ENOENT;
  // Leaves the content of an existing file alone.
  Files_.try_emplace(name, std::make_shared<std::string>());
  lock = std::make_unique<TMemFileLock>();
  return 0;
}

TSysError TMemFileSystem::FinishStartedSyncs(std::string& failedName) {
  failedName.clear();
  return 0;
}

TSysError TMemFileSystem::OpenUnlessWritten(const std::string& name, std::unique_ptr<TFile>& file,
                                            bool& writing) {
  writing = false;
  return Open(name, TOpenMode::Read, file);
}

TSysError TMemFileSystem::OpenFound(const std::string& name, std::unique_ptr<TFile>& file,
                                    TEntryKind& kind, TFileIdentity& identity, bool& writing) {
  writing = false;
  if (const TSysError error = Examine(name, kind, identity)) return error;
  const TSysError error = Open(name, TOpenMode::Read, file);
  // Reached when a file was stored under the empty name, which Examine finds but Open refuses.
  if (error != 0) kind = TEntryKind::Missing;
  return error;
}

TSysError TMemFileSystem::OpenLog(const std::string& name, std::unique_ptr<TFile>& file,
                                  TLogRefusal& refusal) {
  refusal = TLogRefusal::None;
  return Open(name, TOpenMode::Append, file);
}

TSysError TMemFileSystem::Examine(const std::string& name, TEntryKind& kind,
                                  TFileIdentity& identity) {
  const TSysError error = Identify(name, identity);
  kind = error == 0 ? TEntryKind::Regular : TEntryKind::Missing;
  return error;
}

void TMemFileSystem::Put(const std::string& name, std::string_view bytes) {
  Files_.insert_or_assign(name, std::make_shared<std::string>(bytes));
}

std::string TMemFileSystem::Get(const std::string& name) const {
  auto found = Files_.find(name);
  return found == Files_.end() ? std::string() : *found->second;
}

// Files left by the previous input are still there; only the budget is reset.
TMemFileSystem& FuzzSetup() {
  static TMemFileSystem fileSystem;
  FuzzMemory().SetBudget(FuzzBudget);
  return fileSystem;
}

TClock& FuzzClock() {
  static TFixedClock clock;
  return clock;
}

TMemoryBudget& FuzzMemory() {
  static TMemoryBudget memory(FuzzBudget);
  return memory;
}

bool Tracing() {
  // Read once per process; even an empty value turns tracing on.
  static const bool tracing = std::getenv("KORVANT_FUZZ_TRACE") != nullptr;
  return tracing;
}

void SilenceConsole() {
  // Flushed before the switch, so text already buffered still reaches the old output.
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0) return;
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
}

}  // namespace korvant::fuzz
