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
  return {static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) + 1, true};
}

// A gathered write goes to the system at StreamGatherLimit bytes, or at this many slices.
constexpr std::size_t GatherSlices = 1024;

}  // namespace

TPKTStream::TPKTStream(TFileSystem& files, TMemoryBudget& memory, TMsgArena* arena,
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

TStatus TPKTStream::Reset() {
  if (Name_.empty()) return Fail(seNoName);
  if (IsOpen_) return Fail(seAlreadyOpen);
  if (!Buffer_) return Fail(seNoMem);
  const TSysError error = Files_.Open(Name_, TOpenMode::Read, File_);
  if (error != 0) {
    File_.reset();
    return Fail(seOpenClose, error);
  }
  Shared_.reset();
  Sharing_ = Arena_ != nullptr;
  Buf_ = Buffer_.get();
  BufStart_ = 0;
  BufPos_ = 0;
  BufFill_ = 0;
  IsOpen_ = true;
  EndKnown_ = false;
  FilePos_ = 0;
  return FillBuffer();
}

TStatus TPKTStream::Rewrite(bool exclusive) {
  if (Name_.empty()) return Fail(seNoName);
  if (IsOpen_) return Fail(seAlreadyOpen);
  if (!Buffer_) return Fail(seNoMem);
  const TOpenMode mode = exclusive ? TOpenMode::CreateExclusive : TOpenMode::CreateTruncate;
  if (const TSysError error = Files_.Open(Name_, mode, File_); error != 0) {
    File_.reset();
    return Fail(seOpenClose, error);
  }
  Shared_.reset();
  Sharing_ = false;
  Buf_ = Buffer_.get();
  BufStart_ = 0;
  BufPos_ = 0;
  BufFill_ = 0;
  IsOpen_ = true;
  // Everything the file holds from now on comes through this stream.
  EndKnown_ = true;
  FileEnd_ = 0;
  FilePos_ = 0;
  return {};
}

TStatus TPKTStream::Close() {
  if (!IsOpen_) return Fail(seNotOpen);
  if (TStatus status = FlushGathered()) return status;
  if (Dirty_) {
    if (TStatus status = Flush()) return status;
  }
  const TSysError error = File_->Close();
  File_.reset();
  IsOpen_ = false;
  if (error != 0) return Fail(seOpenClose, error);
  return {};
}

TStatus TPKTStream::Sync() { return ToDisk(true); }

TStatus TPKTStream::StartSync() { return ToDisk(false); }

TStatus TPKTStream::ToDisk(bool wait) {
  if (!IsOpen_) return Fail(seNotOpen);
  if (TStatus status = FlushGathered()) return status;
  if (Dirty_) {
    if (TStatus status = Flush()) return status;
  }
  if (const TSysError error = wait ? File_->Sync() : File_->StartSync(); error != 0)
    return Fail(seWrite, error);
  return {};
}

std::uint32_t TPKTStream::GetPos() const {
  if (Gathering_) return GatherStart_ + static_cast<std::uint32_t>(GatheredBytes_);
  return BufStart_ + BufPos_;
}

TStatus TPKTStream::Seek(std::uint32_t pos) {
  if (!IsOpen_) return Fail(seNotOpen);
  if (TStatus status = FlushGathered()) return status;
  if (pos >= BufStart_ && pos - BufStart_ < BufFill_) {
    BufPos_ = pos - BufStart_;   // still inside the buffer: the file is not touched
    return {};
  }
  if (Dirty_) {
    if (TStatus status = Flush()) return status;
  }
  BufStart_ = pos;
  return FillBuffer();
}

TStatus TPKTStream::ReadBlock(std::span<char> dest, std::size_t& got) {
  got = 0;
  if (!IsOpen_) return Fail(seNotOpen);
  const std::size_t count = dest.size();
  if (count == 0) return Fail(seRead);
  if (TStatus status = FlushGathered()) return status;
  char* const buffer = Buf_;
  if (BufPos_ + count <= BufFill_) {
    std::memcpy(dest.data(), buffer + BufPos_, count);
    BufPos_ += static_cast<std::uint32_t>(count);
    got = count;
    return {};
  }
  if (BufFill_ == 0) return {};
  std::size_t copied = BufFill_ - BufPos_;
  std::memcpy(dest.data(), buffer + BufPos_, copied);
  BufPos_ = BufFill_;
  got = copied;
  while (copied < count) {
    if (Dirty_) {
      if (TStatus status = Flush()) return status;
    }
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
  if (TStatus status = FlushGathered()) return status;
  char* const buffer = Buf_;
  if (BufPos_ + count <= BufFill_) {
    const std::size_t taken = ScanNul(buffer + BufPos_, count).first;
    std::memcpy(dest.data(), buffer + BufPos_, taken);
    BufPos_ += static_cast<std::uint32_t>(taken);
    got = taken;
    return {};
  }
  if (BufFill_ == 0) return {};
  auto [copied, found] = ScanNul(buffer + BufPos_, BufFill_ - BufPos_);
  std::memcpy(dest.data(), buffer + BufPos_, copied);
  BufPos_ += static_cast<std::uint32_t>(copied);
  got = copied;
  while (!found && copied < count) {
    if (Dirty_) {
      if (TStatus status = Flush()) return status;
    }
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

TStatus TPKTStream::WriteBlock(std::span<const char> src) {
  if (!IsOpen_) return Fail(seNotOpen);
  const std::size_t count = src.size();
  if (count == 0 || !AtWriteEnd()) return Fail(seWrite);
  if (Gathering_) {
    // Copied into the buffer, which the gathered slices use up to BufFill_.
    std::size_t copied = 0;
    while (copied < count) {
      if (BufFill_ == BufSize_) {
        if (TStatus status = FlushGathered()) return status;
        StartGathering();
      }
      const std::size_t part = std::min<std::size_t>(count - copied, BufSize_ - BufFill_);
      char* const to = Buf_ + BufFill_;
      std::memcpy(to, src.data() + copied, part);
      Gather(to, part);
      BufFill_ = static_cast<std::uint16_t>(BufFill_ + part);
      BufPos_ = BufFill_;
      copied += part;
    }
    return {};
  }
  // At the end of the file the buffer takes what it can; a full one goes to the file, and the
  // buffer follows on behind it, where the file holds nothing yet.
  std::size_t copied = 0;
  while (copied < count) {
    if (BufPos_ == BufSize_) {
      if (TStatus status = Flush()) return status;
      BufStart_ += BufSize_;
      BufFill_ = 0;
      BufPos_ = 0;
    }
    const std::size_t part = std::min<std::size_t>(count - copied, BufSize_ - BufPos_);
    std::memcpy(Buf_ + BufPos_, src.data() + copied, part);
    Dirty_ = true;
    BufPos_ += static_cast<std::uint32_t>(part);
    BufFill_ = static_cast<std::uint16_t>(BufPos_);
    copied += part;
  }
  return {};
}

bool TPKTStream::AtWriteEnd() const {
  if (Sharing_) return false;
  if (Gathering_) return true;   // it gathers only at the end
  return EndKnown_ && BufPos_ == BufFill_ && BufStart_ + BufFill_ >= FileEnd_;
}

std::string_view TPKTStream::Buffered() const {
  if (!Sharing_ || !Shared_ || !IsOpen_) return {};
  return {Buf_ + BufPos_, std::size_t{BufFill_} - BufPos_};
}

void TPKTStream::Skip(std::size_t count) {
  BufPos_ += static_cast<std::uint32_t>(std::min<std::size_t>(count, BufFill_ - BufPos_));
  LentEnd_ = std::max(LentEnd_, BufPos_);
}

TStatus TPKTStream::Reload(bool& loaded) {
  loaded = false;
  if (!IsOpen_ || !Sharing_ || !Shared_ || BufPos_ == 0 || BufFill_ != BufSize_) return {};
  // The bytes not yet read go to the front of the fresh buffer, by way of the stream's own (the
  // fresh one may take the room they leave), and the file goes on behind them: no seek, and
  // nothing is read twice.
  const std::uint32_t kept = BufFill_ - BufPos_;
  std::memcpy(Buffer_.get(), Buf_ + BufPos_, kept);
  BufStart_ += BufPos_;
  loaded = true;
  return FillBuffer(kept);
}

TStatus TPKTStream::WriteKept(std::span<const char> src) {
  if (!IsOpen_) return Fail(seNotOpen);
  if (src.empty() || !AtWriteEnd()) return Fail(seWrite);
  if (!Gathering_) StartGathering();
  Gather(src.data(), src.size());
  if (GatheredBytes_ >= StreamGatherLimit || Gathered_.size() >= GatherSlices) {
    if (TStatus status = FlushGathered()) return status;
    StartGathering();
  }
  return {};
}

void TPKTStream::StartGathering() {
  // At the end of the file the stream made (AtWriteEnd): nothing behind the position needs keeping.
  Gathered_.clear();
  GatheredBytes_ = 0;
  if (!Dirty_) {
    // What the buffer holds is in the file already: the gathering starts behind it.
    BufStart_ += BufFill_;
    BufFill_ = 0;
    BufPos_ = 0;
  }
  GatherStart_ = BufStart_;
  Gathering_ = true;
  if (BufFill_ > 0) Gather(Buf_, BufFill_);
}

void TPKTStream::Gather(const char* bytes, std::size_t count) {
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

TStatus TPKTStream::FlushGathered() {
  if (!Gathering_) return {};
  Gathering_ = false;
  const std::uint32_t end = GatherStart_ + static_cast<std::uint32_t>(GatheredBytes_);
  const std::size_t count = GatheredBytes_;
  std::vector<TIoSlice> slices;
  slices.swap(Gathered_);
  GatheredBytes_ = 0;
  BufStart_ = end;
  BufFill_ = 0;
  BufPos_ = 0;
  Dirty_ = false;
  if (count == 0) return {};
  if (FilePos_ != GatherStart_) {
    if (const TSysError error = File_->Seek(GatherStart_); error != 0) {
      FilePos_ = UnknownPos;
      return Fail(seSeek, error);
    }
  }
  std::size_t put = 0;
  const TSysError error = File_->WriteGather(slices.data(), slices.size(), put);
  slices.clear();
  Gathered_.swap(slices);   // the room is used again
  if (error != 0 || put != count) {
    FilePos_ = UnknownPos;
    return Fail(seWrite, error);
  }
  FilePos_ = end;
  FileEnd_ = std::max(FileEnd_, end);
  return {};
}

TStatus TPKTStream::FillBuffer(std::uint32_t kept) {
  if (!IsOpen_) return Fail(seNotOpen);
  BufPos_ = 0;
  Dirty_ = false;
  // Behind the end of a file this stream wrote itself there is nothing to read.
  if (EndKnown_ && BufStart_ >= FileEnd_) {
    BufFill_ = 0;
    return {};
  }
  const std::uint64_t from = std::uint64_t{BufStart_} + kept;
  if (FilePos_ != from) {
    if (const TSysError error = File_->Seek(from); error != 0) {
      BufFill_ = 0;
      FilePos_ = UnknownPos;
      return Fail(seSeek, error);
    }
  }
  if (Sharing_) {
    // Blocks may still share the last stretch: the new one goes into fresh room, and of the old
    // one only what was lent out keeps its room (where nothing came behind it in the arena).
    // Without room in the arena the stretch goes into the stream's own buffer, which lends
    // nothing: the reader then copies each message into blocks, and finds as soon as it needs
    // one whether the arena has room again.
    if (Shared_) Arena_->Shrink(Buf_, BufFill_, std::max<std::uint32_t>(LentEnd_, 1));
    Shared_.reset(Arena_->Alloc(BufSize_));
    LentEnd_ = 0;
    if (Shared_) {
      if (kept > 0) std::memcpy(Shared_.get(), Buffer_.get(), kept);
      Buf_ = Shared_.get();
    } else {
      Buf_ = Buffer_.get();   // the kept bytes are there already
    }
  }
  std::size_t got = 0;
  const TSysError error = File_->Read(Buf_ + kept, BufSize_ - kept, got);
  if (Shared_) Arena_->Shrink(Buf_, BufSize_, std::max<std::size_t>(kept + got, 1));
  if (error != 0) {
    BufFill_ = 0;   // what arrived before the failure is not trusted
    FilePos_ = UnknownPos;
    return Fail(seRead, error);
  }
  BufFill_ = static_cast<std::uint16_t>(kept + got);
  FilePos_ = from + got;
  return {};
}

TStatus TPKTStream::Flush() {
  if (!IsOpen_) return Fail(seNotOpen);
  if (FilePos_ != BufStart_) {
    if (const TSysError error = File_->Seek(BufStart_); error != 0) {
      FilePos_ = UnknownPos;
      return Fail(seSeek, error);
    }
    FilePos_ = BufStart_;
  }
  if (BufFill_ > 0) {
    std::size_t put = 0;
    const TSysError error = File_->Write(Buf_, BufFill_, put);
    if (error != 0 || put != BufFill_) {
      FilePos_ = UnknownPos;
      return Fail(seWrite, error);
    }
    FilePos_ = std::uint64_t{BufStart_} + put;
    FileEnd_ = std::max<std::uint32_t>(FileEnd_, BufStart_ + BufFill_);
  }
  Dirty_ = false;
  return {};
}

}  // namespace korvant
