/*
 * Runs each file operation past a list of faults before, or in a few cases after, handing it to
 * the real system. Opens wrap the real handle in TFailingFile, whose calls report back to the
 * TFailingFileSystem that made it, so files and file system share one set of counters and faults.
 * Step is the point where a call is counted by kind and a fault may decide it. Wrapped files hold
 * a plain reference, so the file system must outlive them.
 */
#include "failing_file_system.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace korvant::testing {
namespace {

// A file of the system's, with every call counted and asked about first.
class TFailingFile final : public TFile {
 public:
  // The name is fixed at opening: after a Rename, faults and counts for this handle still go by
  // the name it was opened with.
  TFailingFile(std::unique_ptr<TFile> inner, TFailingFileSystem& fs, std::string name)
      : Inner_(std::move(inner)), Fs_(fs), Name_(std::move(name)) {}

  TSysError Read(void* dest, std::size_t count, std::size_t& got) override {
    got = 0;
    Fs_.NoteCall();
    // The end comes from the bytes asked for, not those the file has: asking for 4096 at position
    // 0 of a 100-byte file counts as reaching byte 500.
    if (TSysError error = Fs_.Step(OpRead, Name_, Pos_ + count)) return error;
    const TSysError error = Inner_->Read(dest, count, got);
    // Advances by what was really read, so a short read keeps Pos_ in step with the real file
    // position.
    Pos_ += got;
    return error;
  }
  TSysError ReadAt(std::uint64_t pos, void* dest, std::size_t count, std::size_t& got) override {
    got = 0;
    Fs_.NoteCall();
    // Judged by its own offset; Pos_ is neither used nor moved, so a ReadAt between two Reads does
    // not shift where the second is taken to start.
    if (TSysError error = Fs_.Step(OpRead, Name_, pos + count)) return error;
    return Inner_->ReadAt(pos, dest, count, got);
  }
  TSysError Write(const void* src, std::size_t count, std::size_t& put) override {
    put = 0;
    Fs_.NoteCall();
    const TFsFault* fault = nullptr;
    if (TSysError error = Fs_.Step(OpWrite, Name_, 0, &fault)) {
      // Step sets the fault pointer whenever it returns an error, so it is not null here. With 100
      // bytes to write and BytesBeforeFailing 30, 30 go to the file and put reports them beside
      // the error; a larger setting is capped at count.
      const std::size_t part = std::min(count, fault->BytesBeforeFailing);
      if (part > 0) Inner_->Write(src, part, put);
      return error;
    }
    return Inner_->Write(src, count, put);
  }
  // One gathered write is one write: it fails or goes through as a whole call.
  TSysError WriteGather(const TIoSlice* slices, std::size_t count, std::size_t& put) override {
    put = 0;
    Fs_.NoteCall();
    if (TSysError error = Fs_.Step(OpWrite, Name_)) return error;
    return Inner_->WriteGather(slices, count, put);
  }
  TSysError Seek(std::uint64_t pos) override {
    Fs_.NoteCall();
    if (TSysError error = Fs_.Step(OpSeek, Name_)) return error;
    Pos_ = pos;
    return Inner_->Seek(pos);
  }
  TSysError Sync() override {
    Fs_.NoteCall();
    if (TSysError error = Fs_.Step(OpSync, Name_)) return error;
    return Inner_->Sync();
  }
  TSysError StartSync() override {
    Fs_.NoteCall();
    // No fault is asked here. A file whose sync started is noted by name, and its OpSync fault
    // shows up later, in FinishStartedSyncs.
    const TSysError error = Inner_->StartSync();
    if (error == 0) Fs_.NoteStarted(Name_);
    return error;
  }
  TSysError Close() override {
    Fs_.NoteCall();
    // The real close comes first so that a fault cannot leak the handle; the fault's error then
    // takes the place of the real answer.
    const TSysError error = Inner_->Close();
    if (TSysError fault = Fs_.Step(OpClose, Name_)) return fault;
    return error;
  }
  // A look at the file, as Identify by its name is, counted only where the file tells it (else
  // the caller looks at the name, which counts there): a fault set for it makes the caller look
  // at the name, where it meets the fault again.
  bool Identity(TFileIdentity& identity) const override {
    Fs_.NoteCall();
    if (!Inner_->Identity(identity)) return false;
    return Fs_.Step(OpIdentify, Name_) == 0;
  }
  long Owner() const override {
    Fs_.NoteCall();
    return Inner_->Owner();
  }
  TSysError Size(std::uint64_t& size) override {
    Fs_.NoteCall();
    return Inner_->Size(size);
  }
  TSysError Truncate(std::uint64_t size) override {
    Fs_.NoteCall();
    return Inner_->Truncate(size);
  }

 private:
  std::unique_ptr<TFile> Inner_;
  TFailingFileSystem& Fs_;
  std::string Name_;
  // Where the next read starts: the last seek plus what was read since (the files whose reads
  // are watched for a bad sector are only read).
  std::uint64_t Pos_ = 0;
};

}  // namespace

TFsFault& TFailingFileSystem::Add(TFsFault fault) {
  // A deque's push_back leaves references to its elements valid, which the returned reference
  // relies on; a vector could move the faults as it grows.
  Faults_.push_back(std::move(fault));
  return Faults_.back();
}

// Seen starts at 0 in the new fault, so calls made before this one do not count towards n. Times
// stays 1: with n = 3, the third watched call fails and the fourth goes through.
TFsFault& TFailingFileSystem::FailNth(TFsOps ops, std::uint64_t n, TSysError error) {
  TFsFault fault;
  fault.Ops = ops;
  fault.From = n;
  fault.Error = error;
  return Add(std::move(fault));
}

TFsFault& TFailingFileSystem::FailEvery(TFsOps ops, TSysError error) {
  TFsFault fault;
  fault.Ops = ops;
  fault.Times = Forever;
  fault.Error = error;
  return Add(std::move(fault));
}

std::uint64_t TFailingFileSystem::Count(TFsOps ops) const {
  std::uint64_t sum = 0;
  // The bound matches the size of Counts_. OpOpen, for example, adds up the slots of bits 0 and 1.
  for (unsigned bit = 0; bit < 16; ++bit) {
    if (ops & (1u << bit)) sum += Counts_[bit];
  }
  return sum;
}

TSysError TFailingFileSystem::Step(TFsOp op, const std::string& name, std::uint64_t end,
                                   const TFsFault** failed) {
  // The slot is the position of the lowest set bit, so op must be a single kind: OpSync, 1u << 5,
  // lands in slot 5. Counting comes before the faults, so failed calls are included.
  ++Counts_[std::countr_zero(static_cast<unsigned>(op))];
  for (TFsFault& fault : Faults_) {
    if ((fault.Ops & op) == 0) continue;
    if (fault.WholeName ? name != fault.Name : name.find(fault.Name) == std::string::npos) continue;
    // End is one past the last byte: for ReachingByte 4608, a read of 512 at 4096 ends at 4608 and
    // is passed over, while one of 513 is watched. Reads passed over do not add to Seen.
    if (op == OpRead && fault.ReachingByte && end <= *fault.ReachingByte) continue;
    const std::uint64_t seen = ++fault.Seen;
    // With From 3 and Times 2, calls 3 and 4 fail, and 5 does not, as 5 - 3 reaches 2. Testing
    // seen < From first keeps the subtraction from wrapping, and subtracting avoids the overflow
    // that From + Times would have with Forever.
    if (fault.From == 0 || seen < fault.From || seen - fault.From >= fault.Times) continue;
    const TSysError error = fault.Action ? fault.Action() : fault.Error;
    // An action that answers 0 has still used up one of this fault's calls, and the later faults
    // are then asked about the same call.
    if (error != 0) {
      if (failed != nullptr) *failed = &fault;
      return error;
    }
  }
  return 0;
}

TSysError TFailingFileSystem::Open(const std::string& name, TOpenMode mode,
                                   std::unique_ptr<TFile>& file) {
  ++Calls_;
  // Recorded before the faults are asked, so refused opens appear in the list too.
  OpenModes_.push_back(mode);
  const bool reading = mode == TOpenMode::Read || mode == TOpenMode::ReadOwn;
  if (TSysError error = Step(reading ? OpOpenRead : OpOpenWrite, name)) {
    return error;
  }
  std::unique_ptr<TFile> inner;
  const TSysError error = Target().Open(name, mode, inner);
  if (error == 0) file = std::make_unique<TFailingFile>(std::move(inner), *this, name);
  return error;
}

TSysError TFailingFileSystem::Rename(const std::string& from, const std::string& to) {
  ++Calls_;
  if (TSysError error = Step(OpRename, from)) return error;
  return Target().Rename(from, to);
}

TSysError TFailingFileSystem::Delete(const std::string& name) {
  ++Calls_;
  if (TSysError error = Step(OpDelete, name)) return error;
  return Target().Delete(name);
}

TSysError TFailingFileSystem::ListDir(const std::string& dir, std::vector<std::string>& names) {
  ++Calls_;
  if (TSysError error = Step(OpListDir, dir)) return error;
  return Target().ListDir(dir, names);
}

TEntryKind TFailingFileSystem::Kind(const std::string& name) {
  ++Calls_;
  // The return type has no room for an error, so any failing fault, whatever its number, reads as
  // a missing name.
  if (Step(OpKind, name) != 0) return TEntryKind::Missing;
  return Target().Kind(name);
}

TEntryKind TFailingFileSystem::NameKind(const std::string& name) {
  ++Calls_;
  if (Step(OpKind, name) != 0) return TEntryKind::Missing;
  return Target().NameKind(name);
}

TSysError TFailingFileSystem::SyncDir(const std::string& dir) {
  ++Calls_;
  if (TSysError error = Step(OpSyncDir, dir)) return error;
  return Target().SyncDir(dir);
}

TSysError TFailingFileSystem::Identify(const std::string& name, TFileIdentity& identity) {
  ++Calls_;
  if (TSysError error = Step(OpIdentify, name)) return error;
  return Target().Identify(name, identity);
}

TSysError TFailingFileSystem::FinishStartedSyncs(std::string& failedName) {
  ++Calls_;
  std::vector<std::string> started;
  // Emptied before anything can fail, so a name is asked about in one finish only, even when that
  // finish returns an error.
  started.swap(Started_);
  // The real syncs are finished before any fault is asked, so a fault changes the answer but
  // leaves no started sync pending. A real error wins, and then no OpSync is counted.
  const TSysError real = Target().FinishStartedSyncs(failedName);
  if (real != 0) return real;
  for (const std::string& name : started) {
    // The first fault ends the loop: of three started files with a fault on the second, two OpSync
    // calls are counted and the third name is dropped.
    if (TSysError error = Step(OpSync, name)) {
      failedName = name;
      return error;
    }
  }
  return 0;
}

TSysError TFailingFileSystem::Examine(const std::string& name, TEntryKind& kind,
                                      TFileIdentity& identity) {
  ++Calls_;
  if (TSysError error = Step(OpIdentify, name)) {
    kind = TEntryKind::Missing;
    return error;
  }
  return Target().Examine(name, kind, identity);
}

TSysError TFailingFileSystem::OpenUnlessWritten(const std::string& name,
                                                std::unique_ptr<TFile>& file, bool& writing) {
  ++Calls_;
  writing = false;
  OpenModes_.push_back(TOpenMode::Read);
  if (TSysError error = Step(OpOpenRead, name)) return error;
  std::unique_ptr<TFile> inner;
  const TSysError error = Target().OpenUnlessWritten(name, inner, writing);
  // Success may come without a file; then the caller's pointer is left as it was instead of
  // getting a wrapper around nothing.
  if (error == 0 && inner) file = std::make_unique<TFailingFile>(std::move(inner), *this, name);
  return error;
}

TSysError TFailingFileSystem::OpenLog(const std::string& name, std::unique_ptr<TFile>& file,
                                      TLogRefusal& refusal) {
  ++Calls_;
  refusal = TLogRefusal::None;
  OpenModes_.push_back(TOpenMode::Append);
  if (TSysError error = Step(OpOpenWrite, name)) return error;
  std::unique_ptr<TFile> inner;
  const TSysError error = Target().OpenLog(name, inner, refusal);
  if (error == 0) file = std::make_unique<TFailingFile>(std::move(inner), *this, name);
  return error;
}

TSysError TFailingFileSystem::OpenFound(const std::string& name, std::unique_ptr<TFile>& file,
                                        TEntryKind& kind, TFileIdentity& identity, bool& writing) {
  ++Calls_;
  // Set up front so that a fault at either step below leaves defined answers.
  kind = TEntryKind::Missing;
  writing = false;
  OpenModes_.push_back(TOpenMode::Read);
  if (TSysError error = Step(OpOpenRead, name)) return error;
  // Reached only when the open step passes, so a call refused as OpOpenRead adds nothing to the
  // OpIdentify count.
  if (TSysError error = Step(OpIdentify, name)) return error;
  std::unique_ptr<TFile> inner;
  const TSysError error = Target().OpenFound(name, inner, kind, identity, writing);
  if (error == 0 && inner) file = std::make_unique<TFailingFile>(std::move(inner), *this, name);
  return error;
}

TSysError TFailingFileSystem::Lock(const std::string& name, std::unique_ptr<TFileLock>& lock) {
  ++Calls_;
  // The lock is passed back unwrapped, so what is done with it afterwards does not show in
  // Calls().
  return Target().Lock(name, lock);
}

bool TFailingFileSystem::OpenForWriting(const std::string& name) {
  ++Calls_;
  return Target().OpenForWriting(name);
}

}  // namespace korvant::testing
