#include "pkt/pkt_file.h"

#include <array>
#include <string_view>

#include "platform/platform.h"

namespace korvant {

TPKTFile::TPKTFile(TFileSystem& files, TMemoryBudget& memory, TMsgArena* arena,
                   std::string fileName, std::uint16_t bufSize, bool ignoreRe)
    : Files_(files),
      Memory_(memory),
      Arena_(arena),
      FileName_(std::move(fileName)),
      BufSize_(bufSize),
      IgnoreRe_(ignoreRe) {}

TPKTFile::~TPKTFile() = default;   // the stream's destructor closes quietly

TStatus TPKTFile::FileAccess(TStatus stream) {
  if (!stream) return stream;
  stream.Cause = stream.Code;
  stream.Code = ErrFileAccess;
  return stream;
}

TStatus TPKTFile::Open(bool forWriting, bool exclusive) {
  if (Stream_) {
    // Already open: the stream refuses, and its code tells why.
    return FileAccess(forWriting ? Stream_->Rewrite(exclusive) : Stream_->Reset());
  }
  if (Memory_.MaxAvail() < std::int64_t{BufSize_} + 2) return Failed(ErrBufferFit);
  Stream_.emplace(Files_, Memory_, Arena_, FileName_, BufSize_);
  TStatus status = forWriting ? Stream_->Rewrite(exclusive) : Stream_->Reset();
  // Nothing is open after a failure; the buffer goes back at once.
  if (status) Stream_.reset();
  return FileAccess(std::move(status));
}

TStatus TPKTFile::OpenRead() { return Open(false, false); }

TStatus TPKTFile::OpenWrite(bool exclusive) { return Open(true, exclusive); }

TStatus TPKTFile::Close() {
  if (!Stream_) return {};
  TStatus status = Stream_->IsOpen() ? Stream_->Close() : TStatus{};
  Stream_.reset();
  return FileAccess(std::move(status));
}

TStatus TPKTFile::Sync() {
  if (!Stream_) return NotOpen();
  return FileAccess(Stream_->Sync());
}

TStatus TPKTFile::StartSync() {
  if (!Stream_) return NotOpen();
  return FileAccess(Stream_->StartSync());
}

TStatus TPKTFile::ReadHeader() {
  if (!Stream_) return NotOpen();
  if (TStatus status = Stream_->Seek(0)) return FileAccess(std::move(status));
  std::array<char, PKTHeaderSize> raw;
  std::size_t got = 0;
  if (TStatus status = Stream_->ReadBlock(raw, got)) return FileAccess(std::move(status));
  if (got != raw.size()) return Failed(ErrFileAccess);
  return TakeHeader(std::string_view(raw.data(), raw.size()));
}

TStatus TPKTFile::TakeHeader(std::string_view raw) {
  Header_ = DecodePKTHeader(raw);
  Kind_ = DecodeHeaderKind(Header_);
  MakeGroupKey();
  if (Header_.PktVer != 2) return Failed(ErrNotPkt);
  return {};
}

TStatus TPKTFile::SeekFirstMsg() {
  if (!Stream_) return NotOpen();
  return FileAccess(Stream_->Seek(PKTHeaderSize));
}

TStatus TPKTFile::CheckPointMail() const {
  // A 2.2 header names its points, as a 2+ header does, so it is never point mail.
  if (IsPointMail(Header_, Kind_)) return Failed(ErrPointMail);
  return {};
}

TStatus TPKTFile::WriteHeader() {
  if (!Stream_) return NotOpen();
  if (TStatus status = Stream_->Seek(0)) return FileAccess(std::move(status));
  return FileAccess(Stream_->WriteBlock(EncodePKTHeader(Header_)));
}

TStatus TPKTFile::WritePKTTail() {
  if (!Stream_) return NotOpen();
  constexpr std::array<char, 2> terminator{};
  return FileAccess(Stream_->WriteBlock(terminator));
}

TStatus TPKTFile::WriteMsg(const TPKTMsg& msg) {
  if (!Stream_) return NotOpen();
  // Only the blocks in use are looked at.
  for (std::size_t i = 0; i < msg.BlockCount(); ++i) {
    const TMsgBlock& block = msg.Block(i);
    if (block.Len == 0) continue;
    // The message outlives the file's writing: its bytes go out from where they are.
    if (TStatus status = Stream_->WriteKept(std::span<const char>(block.Data.get(), block.Len)))
      return FileAccess(std::move(status));
  }
  return {};
}

}  // namespace korvant
