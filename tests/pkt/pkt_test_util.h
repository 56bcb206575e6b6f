// Test helpers for the packet code: a file system that counts what reaches the files and fails
// chosen calls, and a guard that gives the memory budget back.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pass_through_file_system.h"
#include "pkt/pkt_msg.h"
#include "platform/platform.h"

namespace korvant::pkttest {

// Wraps the system's file layer. Counts every call on the files it opened and fails the n-th
// call of a kind (counted from 1; 0 never) with EIO. While installed it is FileSystem().
class TFaultFileSystem final : public testing::TPassThroughFileSystem {
 public:
  TFaultFileSystem() { SetFileSystem(this); }
  ~TFaultFileSystem() override { SetFileSystem(nullptr); }
  TFaultFileSystem(const TFaultFileSystem&) = delete;
  TFaultFileSystem& operator=(const TFaultFileSystem&) = delete;

  int Reads = 0, Writes = 0, Seeks = 0, Closes = 0;
  int FailRead = 0, FailWrite = 0, FailSeek = 0, FailClose = 0;
  bool ReadOnly = false;   // every mode but TOpenMode::Read is refused (EACCES)
  std::vector<TOpenMode> OpenModes;

  int FileCalls() const { return Reads + Writes + Seeks; }

  TSysError Open(const std::string& name, TOpenMode mode, std::unique_ptr<TFile>& file) override {
    OpenModes.push_back(mode);
    if (ReadOnly && mode != TOpenMode::Read) return EACCES;
    std::unique_ptr<TFile> inner;
    const TSysError error = SystemFileSystem().Open(name, mode, inner);
    if (error != 0) return error;
    file = std::make_unique<TFaultFile>(std::move(inner), *this);
    return 0;
  }

 private:
  class TFaultFile final : public TFile {
   public:
    TFaultFile(std::unique_ptr<TFile> inner, TFaultFileSystem& fs)
        : Inner_(std::move(inner)), Fs_(fs) {}
    TSysError Read(void* dest, std::size_t count, std::size_t& got) override {
      got = 0;
      if (++Fs_.Reads == Fs_.FailRead) return EIO;
      return Inner_->Read(dest, count, got);
    }
    TSysError Write(const void* src, std::size_t count, std::size_t& put) override {
      put = 0;
      if (++Fs_.Writes == Fs_.FailWrite) return EIO;
      return Inner_->Write(src, count, put);
    }
    TSysError Seek(std::uint64_t pos) override {
      if (++Fs_.Seeks == Fs_.FailSeek) return EIO;
      return Inner_->Seek(pos);
    }
    TSysError Sync() override { return Inner_->Sync(); }
    TSysError Close() override {
      const TSysError error = Inner_->Close();
      if (++Fs_.Closes == Fs_.FailClose) return EIO;
      return error;
    }

   private:
    std::unique_ptr<TFile> Inner_;
    TFaultFileSystem& Fs_;
  };
};

// Restores the memory budget that was in force when it was made.
class TBudgetGuard {
 public:
  TBudgetGuard() : Saved_(MemoryBudget()) {}
  ~TBudgetGuard() { SetMemoryBudget(Saved_); }
  TBudgetGuard(const TBudgetGuard&) = delete;
  TBudgetGuard& operator=(const TBudgetGuard&) = delete;
  // A budget that leaves exactly `free` bytes besides what is held now.
  void LeaveFree(std::int64_t free) { SetMemoryBudget(MemHeld() + free); }
  void Restore() { SetMemoryBudget(Saved_); }

 private:
  std::int64_t Saved_;
};

// The message bytes, block after block, as a writer puts them out.
inline std::string Bytes(const TPKTMsg& msg) {
  std::string bytes;
  for (const TMsgBlock& block : msg.BlockTable()) {
    if (block.Len > 0) bytes.append(block.Data.get(), block.Len);
  }
  return bytes;
}

}  // namespace korvant::pkttest
