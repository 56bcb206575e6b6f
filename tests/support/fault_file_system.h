// A file system for test builds only: it passes every call to the system's own and makes the
// n-th write, flush, create, rename, delete, directory operation or identity check fail (EIO,
// ENOSPC) or end the process on the spot, as a power cut or a kill would. With
// $KORVANT_FAULT_NAME set, only the operations on names that hold its text are counted.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace korvant::testing {

// Pause: at the n-th operation (or at the first opening of a file whose name holds the text of
// $KORVANT_PAUSE_AT_OPEN), create the file "paused" in $KORVANT_PAUSE_DIR and wait until
// a file "resume" appears there, so that a test can act while the run holds its locks.
enum class TFaultAction { None, Eio, Enospc, Crash, Pause };

class TFaultFileSystem final : public TFileSystem {
 public:
  TFaultFileSystem(std::uint64_t failAt, TFaultAction action) : FailAt_(failAt), Action_(action) {}

  TSysError Open(const std::string& name, TOpenMode mode, std::unique_ptr<TFile>& file) override;
  TSysError Rename(const std::string& from, const std::string& to) override;
  TSysError Delete(const std::string& name) override;
  TSysError ListDir(const std::string& dir, std::vector<std::string>& names) override;
  TEntryKind Kind(const std::string& name) override;
  TSysError SyncDir(const std::string& dir) override;
  TSysError Identify(const std::string& name, TFileIdentity& identity) override;

  // Counts one operation on `name`; non-zero when this one is to fail (a crash does not return).
  TSysError Step(const std::string& name);
  std::uint64_t Operations() const { return Count_; }

 private:
  std::uint64_t FailAt_;
  TFaultAction Action_;
  std::uint64_t Count_ = 0;
  bool Paused_ = false;
};

// From KORVANT_FAULT="<n>:eio|enospc|crash|pause"; no fault when it is not set. Besides,
// KORVANT_FAULT_READ="<offset>:<text>" makes every read of a file whose name holds the text fail
// with EIO once it would reach the byte at that offset, as a bad sector there would; reads are
// not counted as operations.
TFaultFileSystem* InstallFaultFileSystemFromEnvironment();

}  // namespace korvant::testing
