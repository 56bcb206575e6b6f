// The tests' one file system that fails on request. It forwards to the system's own file system
// (TForwardingFileSystem), counts the calls of each kind, and fails those a test describes with a
// fault: which kinds of call it watches, on which names, the how-many-th of them, with which error
// number, or with an action of its own (end the process, wait for the test) in place of an error.
// Lock and OpenForWriting are not among its kinds and reach the system unasked; so do a file's
// StartSync, Size, Truncate and Owner.
// OpenUnlessWritten counts as an Open for reading, Examine as an Identify, OpenFound as both (an
// Open for reading first), OpenLog as an Open for writing (in the mode Append), a file's ReadAt
// as a Read. Beside the kinds, Calls() counts every call of the file system and of its files,
// those of no kind included: what a run asks of the system.
//
// A test hands it to the objects it builds, in place of the system's own (SystemFileSystem()).
#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/forwarding_file_system.h"
#include "platform/platform.h"

namespace korvant::testing {

// The kinds of call, as bits, so that a fault can watch several.
enum TFsOp : unsigned {
  OpOpenRead = 1u << 0,    // Open with TOpenMode::Read or ReadOwn, and OpenUnlessWritten
  OpOpenWrite = 1u << 1,   // Open with any other mode
  OpRead = 1u << 2,
  OpWrite = 1u << 3,
  OpSeek = 1u << 4,
  OpSync = 1u << 5,
  OpClose = 1u << 6,       // the file is closed in any case; a fault changes only the answer
  OpRename = 1u << 7,      // the name is the old one
  OpDelete = 1u << 8,
  OpListDir = 1u << 9,
  OpKind = 1u << 10,       // Kind and NameKind; a fault makes the name look missing
  OpSyncDir = 1u << 11,
  OpIdentify = 1u << 12,   // Identify, and Examine (a fault: the name could not be looked at)
  OpOpen = OpOpenRead | OpOpenWrite,
  OpFileData = OpRead | OpWrite | OpSeek | OpSync,
};
using TFsOps = unsigned;

inline constexpr std::uint64_t Forever = std::numeric_limits<std::uint64_t>::max();

struct TFsFault {
  TFsOps Ops = 0;               // the kinds of call it watches
  std::string Name;             // only calls on names that hold this text ("" every name)
  bool WholeName = false;       // the name must be Name itself, not only hold it
  std::uint64_t From = 1;       // the first watched call that fails, counted from 1; 0 none
  std::uint64_t Times = 1;      // how many watched calls fail from there on (Forever: all)
  TSysError Error = 0;          // what a failing call answers
  // Reads only: when set, a read is watched only when it would reach the byte at this offset,
  // as a bad sector there would.
  std::optional<std::uint64_t> ReachingByte;
  // When set, called at a failing call in place of answering Error; its answer is the call's
  // (0: the call goes on to the system).
  std::function<TSysError()> Action;
  // Writes only: a failing write puts this many of its bytes into the file before it answers
  // Error, as a disk that fills up in the middle of a write does.
  std::size_t BytesBeforeFailing = 0;

  std::uint64_t Seen = 0;       // watched calls so far
};

class TFailingFileSystem final : public TForwardingFileSystem {
 public:
  TFailingFileSystem() : TForwardingFileSystem(SystemFileSystem()) {}
  TFailingFileSystem(const TFailingFileSystem&) = delete;
  TFailingFileSystem& operator=(const TFailingFileSystem&) = delete;

  // Adds a fault; the reference stays valid while the file system lives, so that a test can read
  // its count. Faults are asked in the order they were added, and the first that fails a call
  // decides it: those after it do not see that call.
  TFsFault& Add(TFsFault fault);
  // The n-th call from now among `ops` fails (n counted from 1).
  TFsFault& FailNth(TFsOps ops, std::uint64_t n, TSysError error);
  // Every call among `ops` fails.
  TFsFault& FailEvery(TFsOps ops, TSysError error);

  // Calls of one kind so far, failed ones included; with several bits, their sum.
  std::uint64_t Count(TFsOps ops) const;
  // Every call of the file system and of the files it opened so far, each once.
  std::uint64_t Calls() const { return Calls_; }
  void NoteCall() { ++Calls_; }
  // The mode of every Open, in order.
  const std::vector<TOpenMode>& OpenModes() const { return OpenModes_; }

  TSysError Open(const std::string& name, TOpenMode mode, std::unique_ptr<TFile>& file) override;
  TSysError Rename(const std::string& from, const std::string& to) override;
  TSysError Delete(const std::string& name) override;
  TSysError ListDir(const std::string& dir, std::vector<std::string>& names) override;
  TEntryKind Kind(const std::string& name) override;
  TEntryKind NameKind(const std::string& name) override;
  TSysError SyncDir(const std::string& dir) override;
  TSysError Identify(const std::string& name, TFileIdentity& identity) override;
  // One OpSync for every file started (TFile::StartSync) and not yet finished, named by it.
  TSysError FinishStartedSyncs(std::string& failedName) override;
  void NoteStarted(const std::string& name) { Started_.push_back(name); }
  TSysError Examine(const std::string& name, TEntryKind& kind, TFileIdentity& identity) override;
  TSysError OpenUnlessWritten(const std::string& name, std::unique_ptr<TFile>& file,
                              bool& writing) override;
  TSysError OpenFound(const std::string& name, std::unique_ptr<TFile>& file, TEntryKind& kind,
                      TFileIdentity& identity, bool& writing) override;
  TSysError OpenLog(const std::string& name, std::unique_ptr<TFile>& file,
                    TLogRefusal& refusal) override;
  TSysError Lock(const std::string& name, std::unique_ptr<TFileLock>& lock) override;
  bool OpenForWriting(const std::string& name) override;

  // Counts one call and asks the faults about it; non-zero when it is to fail. For a read, `end`
  // is the offset behind its last byte. A failing write's fault is left in `failed`.
  TSysError Step(TFsOp op, const std::string& name, std::uint64_t end = 0,
                 const TFsFault** failed = nullptr);

 private:
  std::deque<TFsFault> Faults_;
  std::uint64_t Counts_[16] = {};
  std::uint64_t Calls_ = 0;
  std::vector<TOpenMode> OpenModes_;
  std::vector<std::string> Started_;
};

}  // namespace korvant::testing
