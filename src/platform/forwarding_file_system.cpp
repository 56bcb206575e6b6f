/*
 * Hands each file system call to the target given at construction, with the same arguments, and
 * returns its answer untouched. Output parameters are filled by the target directly, so their
 * state after an error is whatever the target leaves. No call here is built from another one of
 * this class, so overriding one method does not alter what the others do.
 */
#include "platform/forwarding_file_system.h"

namespace korvant {

TSysError TForwardingFileSystem::Open(const std::string& name, TOpenMode mode,
                                      std::unique_ptr<TFile>& file) {
  // The file object comes straight from the target: later reads, writes and syncs on it do not
  // pass through this class. A derived class that wants to change those has to wrap the file here.
  return Target_.Open(name, mode, file);
}

TSysError TForwardingFileSystem::Rename(const std::string& from, const std::string& to) {
  return Target_.Rename(from, to);
}

TSysError TForwardingFileSystem::Delete(const std::string& name) { return Target_.Delete(name); }

TSysError TForwardingFileSystem::ListDir(const std::string& dir, std::vector<std::string>& names) {
  return Target_.ListDir(dir, names);
}

TEntryKind TForwardingFileSystem::Kind(const std::string& name) { return Target_.Kind(name); }

TEntryKind TForwardingFileSystem::NameKind(const std::string& name) {
  return Target_.NameKind(name);
}

TSysError TForwardingFileSystem::SyncDir(const std::string& dir) { return Target_.SyncDir(dir); }

TSysError TForwardingFileSystem::Lock(const std::string& name, std::unique_ptr<TFileLock>& lock) {
  return Target_.Lock(name, lock);
}

TSysError TForwardingFileSystem::Identify(const std::string& name, TFileIdentity& identity) {
  return Target_.Identify(name, identity);
}

TSysError TForwardingFileSystem::FinishStartedSyncs(std::string& failedName) {
  return Target_.FinishStartedSyncs(failedName);
}

bool TForwardingFileSystem::OpenForWriting(const std::string& name) {
  return Target_.OpenForWriting(name);
}

TSysError TForwardingFileSystem::Examine(const std::string& name, TEntryKind& kind,
                                         TFileIdentity& identity) {
  return Target_.Examine(name, kind, identity);
}

TSysError TForwardingFileSystem::OpenUnlessWritten(const std::string& name,
                                                   std::unique_ptr<TFile>& file, bool& writing) {
  // Goes to the target's combined call, not to Open and OpenForWriting of this object, so a
  // derived class that overrides only those two does not affect files opened this way.
  return Target_.OpenUnlessWritten(name, file, writing);
}

TSysError TForwardingFileSystem::OpenFound(const std::string& name, std::unique_ptr<TFile>& file,
                                           TEntryKind& kind, TFileIdentity& identity,
                                           bool& writing) {
  return Target_.OpenFound(name, file, kind, identity, writing);
}

TSysError TForwardingFileSystem::OpenLog(const std::string& name, std::unique_ptr<TFile>& file,
                                         TLogRefusal& refusal) {
  return Target_.OpenLog(name, file, refusal);
}

}  // namespace korvant
