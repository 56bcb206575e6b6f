#include "pkt/pkt_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace korvant {
namespace {

// A gathered write goes to the system at StreamGatherLimit bytes, or at this many slices.
constexpr std::size_t GatherSlices = 1024;

}  // namespace

TPKTFile::TPKTFile(TFileSystem& files, TMemoryBudget& memory, std::string fileName,
                   std::uint16_t bufSize)
    : Files_(files), Memory_(memory), FileName_(std::move(fileName)), BufSize_(bufSize) {}

TPKTFile::~TPKTFile() {
  if (IsOpen()) static_cast<void>(Close());
}

TStatus TPKTFile::OpenWrite(bool exclusive) {
  if (IsOpen()) return Fail(seAlreadyOpen);
  if (Memory_.MaxAvail() < std::int64_t{BufSize_} + 2) return {ErrBufferFit, 0, FileName_};
  if (FileName_.empty()) return Fail(seNoName);
  Size_ = static_cast<std::uint16_t>(std::clamp<std::size_t>(BufSize_, 1, MaxStreamBufSize));
  Buffer_.reset(new (std::nothrow) char[Size_]);
  if (!Buffer_) return Fail(seNoMem);
  const TOpenMode mode = exclusive ? TOpenMode::CreateExclusive : TOpenMode::CreateTruncate;
  if (const TSysError error = Files_.Open(FileName_, mode, File_); error != 0) {
    File_.reset();
    Buffer_.reset();
    return Fail(seOpenClose, error);
  }
  Memory_.Take(static_cast<std::int64_t>(ChargedBytes()));
  BufFill_ = 0;
  Written_ = 0;
  Gathering_ = false;
  GatheredBytes_ = 0;
  Gathered_.clear();
  return {};
}

TStatus TPKTFile::Close() {
  if (!IsOpen()) return {};
  TStatus status = FlushGathered();
  if (!status) status = FlushBuffer();
  // Closed whatever became of the last bytes: a file that could not be written whole is the
  // caller's to remove.
  const TSysError error = File_->Close();
  File_.reset();
  Buffer_.reset();
  Memory_.Give(static_cast<std::int64_t>(ChargedBytes()));
  if (status) return status;
  if (error != 0) return Fail(seOpenClose, error);
  return {};
}

TStatus TPKTFile::Sync() { return ToDisk(true); }

TStatus TPKTFile::StartSync() { return ToDisk(false); }

TStatus TPKTFile::ToDisk(bool wait) {
  if (!IsOpen()) return Fail(seNotOpen);
  if (TStatus status = FlushGathered()) return status;
  if (TStatus status = FlushBuffer()) return status;
  if (const TSysError error = wait ? File_->Sync() : File_->StartSync(); error != 0)
    return Fail(seWrite, error);
  return {};
}

TStatus TPKTFile::WriteHeader() {
  if (!IsOpen()) return Fail(seNotOpen);
  // The header is the file's beginning; the bytes behind it are never written over.
  if (GetPos() != 0) return Fail(seWrite);
  return WriteBlock(EncodePKTHeader(Header_));
}

TStatus TPKTFile::WritePKTTail() {
  constexpr std::array<char, 2> terminator{};
  return WriteBlock(terminator);
}

TStatus TPKTFile::WriteMsg(const TPKTMsg& msg) {
  if (!IsOpen()) return Fail(seNotOpen);
  // Only the blocks in use are looked at; their bytes go out from where they are.
  for (std::size_t i = 0; i < msg.BlockCount(); ++i) {
    const TMsgBlock& block = msg.Block(i);
    if (block.Len == 0) continue;
    if (!Gathering_) StartGathering();
    Gather(block.Data.get(), block.Len);
    if (GatheredBytes_ >= StreamGatherLimit || Gathered_.size() >= GatherSlices) {
      if (TStatus status = FlushGathered()) return status;
      StartGathering();
    }
  }
  return {};
}

TStatus TPKTFile::WriteBlock(std::span<const char> bytes) {
  if (!IsOpen()) return Fail(seNotOpen);
  const std::size_t count = bytes.size();
  if (count == 0) return Fail(seWrite);
  std::size_t copied = 0;
  while (copied < count) {
    // A full buffer goes to the system, and the buffer takes what follows from its start.
    if (BufFill_ == Size_) {
      if (Gathering_) {
        if (TStatus status = FlushGathered()) return status;
        StartGathering();
      } else if (TStatus status = FlushBuffer()) {
        return status;
      }
    }
    const std::size_t part = std::min<std::size_t>(count - copied, Size_ - BufFill_);
    char* const to = Buffer_.get() + BufFill_;
    std::memcpy(to, bytes.data() + copied, part);
    if (Gathering_) Gather(to, part);   // the buffer's bytes go out among the slices
    BufFill_ = static_cast<std::uint16_t>(BufFill_ + part);
    copied += part;
  }
  return {};
}

TStatus TPKTFile::FlushBuffer() {
  if (Gathering_ || BufFill_ == 0) return {};
  std::size_t put = 0;
  const TSysError error = File_->Write(Buffer_.get(), BufFill_, put);
  if (error != 0 || put != BufFill_) return Fail(seWrite, error);
  Written_ += BufFill_;
  BufFill_ = 0;
  return {};
}

void TPKTFile::StartGathering() {
  Gathered_.clear();
  GatheredBytes_ = 0;
  Gathering_ = true;
  if (BufFill_ > 0) Gather(Buffer_.get(), BufFill_);
}

void TPKTFile::Gather(const char* bytes, std::size_t count) {
  if (!Gathered_.empty()) {
    TIoSlice& last = Gathered_.back();
    if (static_cast<const char*>(last.Data) + last.Len == bytes) {
      last.Len += count;
      GatheredBytes_ += count;
      return;
    }
  }
  Gathered_.push_back({bytes, count});
  GatheredBytes_ += count;
}

TStatus TPKTFile::FlushGathered() {
  if (!Gathering_) return {};
  Gathering_ = false;
  const std::size_t count = GatheredBytes_;
  GatheredBytes_ = 0;
  BufFill_ = 0;
  if (count == 0) return {};
  std::size_t put = 0;
  const TSysError error = File_->WriteGather(Gathered_.data(), Gathered_.size(), put);
  Gathered_.clear();   // the room is used again
  if (error != 0 || put != count) return Fail(seWrite, error);
  Written_ += static_cast<std::uint32_t>(count);
  return {};
}

}  // namespace korvant
