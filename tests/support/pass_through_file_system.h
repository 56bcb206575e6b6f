// The base of the tests' own failing file systems: every call goes to the system's file system,
// and a test overrides only the calls it makes fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvant::testing {

class TPassThroughFileSystem : public TFileSystem {
 public:
  TSysError Open(const std::string& name, TOpenMode mode, std::unique_ptr<TFile>& file) override {
    return SystemFileSystem().Open(name, mode, file);
  }
  TSysError Rename(const std::string& from, const std::string& to) override {
    return SystemFileSystem().Rename(from, to);
  }
  TSysError Delete(const std::string& name) override { return SystemFileSystem().Delete(name); }
  TSysError ListDir(const std::string& dir, std::vector<std::string>& names) override {
    return SystemFileSystem().ListDir(dir, names);
  }
  TEntryKind Kind(const std::string& name) override { return SystemFileSystem().Kind(name); }
  TSysError SyncDir(const std::string& dir) override { return SystemFileSystem().SyncDir(dir); }
};

}  // namespace korvant::testing
