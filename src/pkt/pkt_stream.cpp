#include "pkt/pkt_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace korvant {
namespace {

// The first NUL among `count` bytes: its position counted from 1, or `count` when there is none.
std::pair<std::size_t, bool> ScanNul(const char* bytes, std::size_t count) {
  const void* nul = std::memchr(bytes, '\0', count);
  if (nul == nullptr) return {count, false};
  // The added 1 makes the count include the NUL, so "A" followed by NUL gives 2.
  return {static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) + 1, true};
}

}  // namespace

TPKTStream::TPKTStream(TFileSystem& files, TMemoryBudget& memory, TMsgArena& arena,
                       std::string_view fileName, std::size_t bufSize)
    : Files_(files),
      Memory_(memory),
      Arena_(arena),
      Buffer_(new (std::nothrow) char[std::clamp<std::size_t>(bufSize, 1, MaxStreamBufSize)]),
      BufSize_(static_cast<std::uint16_t>(std::clamp<std::size_t>(bufSize, 1, MaxStreamBufSize))) {
  Memory_.Take(static_cast<std::int64_t>(ChargedBytes()));
  if (!fileName.empty()) static_cast<void>(SetName(fileName));
}

TPKTStream::~TPKTStream() {
  if (IsOpen_) static_cast<void>(Close());
  Memory_.Give(static_cast<std::int64_t>(ChargedBytes()));
}

TStatus TPKTStream::SetName(std::string_view name) {
  if (name.empty()) return Fail(seNoName);
  if (IsOpen_) return Fail(seAlreadyOpen);
  Name_ = std::string(name);
  return {};
}

TStatus TPKTStream::Reset(std::unique_ptr<TFile> opened) {
  if (Name_.empty()) return Fail(seNoName);
  if (IsOpen_) return Fail(seAlreadyOpen);
  if (!Buffer_) return Fail(seNoMem);
  const TSysError error = opened ? 0 : Files_.Open(Name_, TOpenMode::Read, File_);
  if (opened) File_ = std::move(opened);
  if (error != 0) {
    File_.reset();
    return Fail(seOpenClose, error);
  }
  Shared_.reset();
  Buf_ = Buffer_.get();
  BufStart_ = 0;
  BufPos_ = 0;
  BufFill_ = 0;
  IsOpen_ = true;
  FilePos_ = 0;
  return FillBuffer();
}

TStatus TPKTStream::Close() {
  if (!IsOpen_) return Fail(seNotOpen);
  const TSysError error = File_->Close();
  File_.reset();
  IsOpen_ = false;
  if (error != 0) return Fail(seOpenClose, error);
  return {};
}

TStatus TPKTStream::Seek(std::uint32_t pos) {
  if (!IsOpen_) return Fail(seNotOpen);
  if (pos >= BufStart_ && pos - BufStart_ < BufFill_) {
    BufPos_ = pos - BufStart_;   // still inside the buffer: the file is not touched
    return {};
  }
  BufStart_ = pos;
  return FillBuffer();
}

TStatus TPKTStream::ReadBlock(std::span<char> dest, std::size_t& got) {
  got = 0;
  if (!IsOpen_) return Fail(seNotOpen);
  const std::size_t count = dest.size();
  if (count == 0) return Fail(seRead);
  if (BufPos_ + count <= BufFill_) {
    std::memcpy(dest.data(), Buf_ + BufPos_, count);
    BufPos_ += static_cast<std::uint32_t>(count);
    got = count;
    return {};
  }
  if (BufFill_ == 0) return {};
  std::size_t copied = BufFill_ - BufPos_;
  std::memcpy(dest.data(), Buf_ + BufPos_, copied);
  BufPos_ = BufFill_;
  got = copied;
  while (copied < count) {
    BufStart_ += BufFill_;
    if (TStatus status = FillBuffer()) return status;
    if (BufFill_ == 0) break;   // 0 bytes: end of the file
    const std::size_t part = std::min<std::size_t>(count - copied, BufFill_);
    std::memcpy(dest.data() + copied, Buf_, part);   // a shared buffer is a fresh one now
    BufPos_ = static_cast<std::uint32_t>(part);
    copied += part;
    got = copied;
  }
  return {};
}

TStatus TPKTStream::ReadToNul(std::span<char> dest, std::size_t& got) {
  got = 0;
  if (!IsOpen_) return Fail(seNotOpen);
  const std::size_t count = dest.size();
  if (count == 0) return {};
  if (BufPos_ + count <= BufFill_) {
    const std::size_t taken = ScanNul(Buf_ + BufPos_, count).first;
    std::memcpy(dest.data(), Buf_ + BufPos_, taken);
    BufPos_ += static_cast<std::uint32_t>(taken);
    got = taken;
    return {};
  }
  if (BufFill_ == 0) return {};
  auto [copied, found] = ScanNul(Buf_ + BufPos_, BufFill_ - BufPos_);
  std::memcpy(dest.data(), Buf_ + BufPos_, copied);
  BufPos_ += static_cast<std::uint32_t>(copied);
  got = copied;
  while (!found && copied < count) {
    BufStart_ += BufFill_;
    if (TStatus status = FillBuffer()) return status;
    if (BufFill_ == 0) break;
    const auto [taken, nul] = ScanNul(Buf_, std::min<std::size_t>(count - copied, BufFill_));
    std::memcpy(dest.data() + copied, Buf_, taken);   // a shared buffer is a fresh one now
    BufPos_ = static_cast<std::uint32_t>(taken);
    copied += taken;
    got = copied;
    found = nul;
  }
  return {};
}

std::string_view TPKTStream::Buffered() const {
  if (!Shared_ || !IsOpen_) return {};
  return {Buf_ + BufPos_, std::size_t{BufFill_} - BufPos_};
}

void TPKTStream::Skip(std::size_t count) {
  BufPos_ += static_cast<std::uint32_t>(std::min<std::size_t>(count, BufFill_ - BufPos_));
  // Only bytes passed here count as lent; ReadBlock copies its bytes out and does not raise
  // LentEnd_.
  LentEnd_ = std::max(LentEnd_, BufPos_);
}

TStatus TPKTStream::Reload(bool& loaded) {
  loaded = false;
  if (!IsOpen_ || !Shared_ || BufPos_ == 0 || BufFill_ != BufSize_) return {};
  // The bytes not yet read go to the front of the fresh buffer, by way of the stream's own (the
  // fresh one may take the room they leave), and the file goes on behind them: no seek, and
  // nothing is read twice.
  const std::uint32_t kept = BufFill_ - BufPos_;
  std::memcpy(Buffer_.get(), Buf_ + BufPos_, kept);
  BufStart_ += BufPos_;
  loaded = true;
  return FillBuffer(kept);
}

TStatus TPKTStream::FillBuffer(std::uint32_t kept) {
  if (!IsOpen_) return Fail(seNotOpen);
  BufPos_ = 0;
  const std::uint64_t from = std::uint64_t{BufStart_} + kept;
  if (FilePos_ != from) {
    if (const TSysError error = File_->Seek(from); error != 0) {
      BufFill_ = 0;
      FilePos_ = UnknownPos;
      return Fail(seSeek, error);
    }
  }
  // Blocks may still share the last stretch: the new one goes into fresh room, and of the old
  // one only what was lent out keeps its room (where nothing came behind it in the arena).
  // Without room in the arena the stretch goes into the stream's own buffer, which lends
  // nothing: the reader then copies each message into blocks, and finds as soon as it needs one
  // whether the arena has room again.
  if (Shared_) Arena_.Shrink(Buf_, BufFill_, std::max<std::uint32_t>(LentEnd_, 1));
  Shared_.reset(Arena_.Alloc(BufSize_));
  LentEnd_ = 0;
  if (Shared_) {
    if (kept > 0) std::memcpy(Shared_.get(), Buffer_.get(), kept);
    Buf_ = Shared_.get();
  } else {
    Buf_ = Buffer_.get();   // the kept bytes are there already
  }
  std::size_t got = 0;
  const TSysError error = File_->Read(Buf_ + kept, BufSize_ - kept, got);
  if (Shared_) Arena_.Shrink(Buf_, BufSize_, std::max<std::size_t>(kept + got, 1));
  if (error != 0) {
    BufFill_ = 0;   // what arrived before the failure is not trusted
    FilePos_ = UnknownPos;
    return Fail(seRead, error);
  }
  BufFill_ = static_cast<std::uint16_t>(kept + got);
  FilePos_ = from + got;
  return {};
}

}  // namespace korvant
