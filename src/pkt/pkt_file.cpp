#include "pkt/pkt_file.h"

#include <array>
#include <string_view>

#include "platform/platform.h"

namespace korvant {

TPKTFile::TPKTFile(std::string fileName, std::uint16_t bufSize, bool ignoreRe)
    : FileName_(std::move(fileName)), BufSize_(bufSize), IgnoreRe_(ignoreRe) {}

TPKTFile::~TPKTFile() = default;   // the stream's destructor closes quietly

TResult TPKTFile::Open(bool forWriting, bool exclusive) {
  if (Stream_) {
    // Already open: the stream refuses, and says so in StreamError().
    static_cast<void>(forWriting ? Stream_->Rewrite(exclusive) : Stream_->Reset());
    return Finish(ErrFileAccess);
  }
  if (MaxAvail() < std::int64_t{BufSize_} + 2) return Finish(ErrBufferFit);
  Stream_.emplace(FileName_, BufSize_);
  const TStreamError error = forWriting ? Stream_->Rewrite(exclusive) : Stream_->Reset();
  if (error != seOk) {
    // Nothing is open; the buffer goes back at once.
    LastStreamError_ = error;
    LastSysError_ = Stream_->SysError();
    Stream_.reset();
    return Finish(ErrFileAccess);
  }
  return Finish(ErrOk);
}

TResult TPKTFile::OpenRead() { return Open(false, false); }

TResult TPKTFile::OpenWrite(bool exclusive) { return Open(true, exclusive); }

TResult TPKTFile::Close() {
  if (!Stream_) {
    LastStreamError_ = seOk;
    return Finish(ErrOk);
  }
  LastStreamError_ = Stream_->IsOpen() ? Stream_->Close() : seOk;
  LastSysError_ = LastStreamError_ != seOk ? Stream_->SysError() : 0;
  Stream_.reset();
  return Finish(LastStreamError_ == seOk ? ErrOk : ErrFileAccess);
}

TResult TPKTFile::Sync() {
  if (!Stream_) return NotOpen();
  return Finish(Stream_->Sync() == seOk ? ErrOk : ErrFileAccess);
}

TResult TPKTFile::StartSync() {
  if (!Stream_) return NotOpen();
  return Finish(Stream_->StartSync() == seOk ? ErrOk : ErrFileAccess);
}

TSysError TPKTFile::StreamSysError() const {
  return Stream_ ? Stream_->SysError() : LastSysError_;
}

TResult TPKTFile::NotOpen() {
  LastStreamError_ = seNotOpen;
  LastSysError_ = 0;
  return Finish(ErrFileAccess);
}

TStreamError TPKTFile::StreamError() const {
  return Stream_ ? Stream_->Error() : LastStreamError_;
}

TResult TPKTFile::ReadHeader() {
  if (!Stream_) return NotOpen();
  if (Stream_->Seek(0) != seOk) return Finish(ErrFileAccess);
  std::array<char, PKTHeaderSize> raw;
  const std::size_t got = Stream_->ReadBlock(raw);
  if (Stream_->Error() != seOk || got != raw.size()) return Finish(ErrFileAccess);
  return TakeHeader(std::string_view(raw.data(), raw.size()));
}

TResult TPKTFile::TakeHeader(std::string_view raw) {
  Header_ = DecodePKTHeader(raw);
  Kind_ = DecodeHeaderKind(Header_);
  MakeGroupKey();
  return Finish(Header_.PktVer == 2 ? ErrOk : ErrNotPkt);
}

TResult TPKTFile::SeekFirstMsg() {
  if (!Stream_) return NotOpen();
  return Finish(Stream_->Seek(PKTHeaderSize) == seOk ? ErrOk : ErrFileAccess);
}

TResult TPKTFile::CheckPointMail() {
  // A 2.2 header names its points, as a 2+ header does, so it is never point mail.
  return Finish(IsPointMail(Header_, Kind_) ? ErrPointMail : ErrOk);
}

TResult TPKTFile::WriteHeader() {
  if (!Stream_) return NotOpen();
  if (Stream_->Seek(0) != seOk) return Finish(ErrFileAccess);
  const std::string raw = EncodePKTHeader(Header_);
  const std::size_t put = Stream_->WriteBlock(raw);
  return Finish(Stream_->Error() == seOk && put == raw.size() ? ErrOk : ErrFileAccess);
}

TResult TPKTFile::WritePKTTail() {
  if (!Stream_) return NotOpen();
  constexpr std::array<char, 2> terminator{};
  const std::size_t put = Stream_->WriteBlock(terminator);
  return Finish(Stream_->Error() == seOk && put == terminator.size() ? ErrOk : ErrFileAccess);
}

TResult TPKTFile::WriteMsg(const TPKTMsg& msg) {
  if (!Stream_) return NotOpen();
  // Only the blocks in use are looked at.
  for (std::size_t i = 0; i < msg.BlockCount(); ++i) {
    const TMsgBlock& block = msg.Block(i);
    if (block.Len == 0) continue;
    // The message outlives the file's writing: its bytes go out from where they are.
    const std::size_t put = Stream_->WriteKept(std::span<const char>(block.Data.get(), block.Len));
    if (Stream_->Error() != seOk || put != block.Len) return Finish(ErrFileAccess);
  }
  return Finish(ErrOk);
}

}  // namespace korvant
