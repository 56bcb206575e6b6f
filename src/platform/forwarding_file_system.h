// A file system that passes every call on to another one, as it is: the base for a file system
// of the tests' own that changes one call or a few (fails, counts or records them) and leaves
// the rest to the one below, usually SystemFileSystem(). Such a one derives from this class and
// overrides only the calls it changes; every other call reaches the target unchanged.
//
// A file system that must not reach the target for any call (the fuzzers' one in memory) does
// not derive from this class but from TFileSystem itself, where the compiler asks for every call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvant {

class TForwardingFileSystem : public TFileSystem {
 public:
  // The target is not owned and must outlive this object.
  explicit TForwardingFileSystem(TFileSystem& target) : Target_(target) {}

  TFileSystem& Target() const { return Target_; }

  TSysError Open(const std::string& name, TOpenMode mode, std::unique_ptr<TFile>& file) override;
  TSysError Rename(const std::string& from, const std::string& to) override;
  TSysError Delete(const std::string& name) override;
  TSysError ListDir(const std::string& dir, std::vector<std::string>& names) override;
  TEntryKind Kind(const std::string& name) override;
  TEntryKind NameKind(const std::string& name) override;
  TSysError SyncDir(const std::string& dir) override;
  TSysError Lock(const std::string& name, std::unique_ptr<TFileLock>& lock) override;
  TSysError Identify(const std::string& name, TFileIdentity& identity) override;
  TSysError FinishStartedSyncs(std::string& failedName) override;
  bool OpenForWriting(const std::string& name) override;
  TSysError Examine(const std::string& name, TEntryKind& kind, TFileIdentity& identity) override;
  TSysError OpenUnlessWritten(const std::string& name, std::unique_ptr<TFile>& file,
                              bool& writing) override;
  TSysError OpenFound(const std::string& name, std::unique_ptr<TFile>& file, TEntryKind& kind,
                      TFileIdentity& identity, bool& writing) override;
  TSysError OpenLog(const std::string& name, std::unique_ptr<TFile>& file,
                    TLogRefusal& refusal) override;

 private:
  TFileSystem& Target_;
};

}  // namespace korvant
