// The packet reader: takes the next packed message out of an input packet into a TPKTMsg.
//
// Each block of the message is read in place, into room for a whole block (MsgBlockSize bytes)
// that is cut to what it holds when the block is complete; only then is it charged to the memory
// budget, and only after the memory test has passed, so every reservation is made once. A
// message that needs more memory than is free is refused with ErrNoMem: the sort run then writes
// out its batch, seeks back to where the message starts and reads it again. The same holds when
// the memory test passes but the system has no memory to give for a block (the arena finds no
// chunk): that too is ErrNoMem, and the message's blocks so far are given back with it.
//
// The end of a packet is its terminator, a zero type word where the next message would begin;
// nothing behind it is read. A file that ends anywhere else broke off: inside a message header,
// inside the names or the text, at the place of the next message, or with two bytes there that
// are not zero. Each such break is ErrPktEnd, which the sort run reports and for which it keeps
// the file for the sysop; the message it cut is not taken. A read that fails is
// no end at all: it is ErrFileAccess, and the caller stops before anything is promised.
#include "pkt/packet_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "base/text.h"
#include "pkt/le_bytes.h"
#include "platform/platform.h"

namespace korvant {
namespace {

constexpr std::size_t MaxNameLen = 40;          // ToUserName, FromUserName, NUL included
constexpr std::size_t MaxSubjectLen = 72;
constexpr std::int64_t BlockReserve = 2000;     // kept free above the stream buffer
constexpr std::int64_t MinFreeMemory = 64000;

}  // namespace

bool TPacketReader::MemoryFits(std::int64_t reserve) const {
  return Memory_.MaxAvail() > reserve && Memory_.MemAvail() >= MinFreeMemory;
}

namespace {

constexpr std::size_t HeadSize = MsgTypeSize + MsgHeaderSize;

// The message header and the date key from the type word and the header.
void TakeHead(TPKTMsg& msg, std::string_view head) {
  const std::string_view msgHeader = head.substr(MsgTypeSize, MsgHeaderSize);
  msg.SetMsgHeader(DecodeMsgHeader(msgHeader));
  msg.SetDateLen(
      MakeDateKeyInto(msgHeader.substr(MsgHeaderSize - MsgDateTimeSize), msg.DateKeyRoom()));
}

// The subject key is made in the record: upper-cased (the batch takes a reply prefix off).
void TakeSubject(TPKTMsg& msg, std::string_view subjectBytes) {
  static_assert(MaxSubjectLen <= SubjectKeyLen);
  UpCaseInto(subjectBytes, msg.SubjectKeyRoom());
  msg.SetSubjectLen(subjectBytes.size());
}

void TakeArea(TPKTMsg& msg) {
  const std::string_view area = msg.ExtractAreaView();
  UpCaseInto(area, msg.AreaKeyRoom());
  msg.SetAreaLen(area.size());
}

// Where the names and the subject end in a message that begins at `bytes`: each field ends
// behind its NUL, or after its limit without one. 0 for a field that `bytes` end in.
struct TFieldEnds {
  std::size_t To = 0, From = 0, Subject = 0;
};
void FieldEnds(std::string_view bytes, TFieldEnds& ends) {
  std::size_t pos = HeadSize;
  auto field = [&](std::size_t limit) -> std::size_t {
    const std::size_t room = std::min(limit, bytes.size() - pos);
    const void* nul = std::memchr(bytes.data() + pos, '\0', room);
    if (nul != nullptr) return static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) + 1;
    return room == limit ? pos + limit : 0;
  };
  if ((ends.To = field(MaxNameLen)) == 0) return;
  pos = ends.To;
  if ((ends.From = field(MaxNameLen)) == 0) return;
  pos = ends.From;
  ends.Subject = field(MaxSubjectLen);
}

// The size of the message that begins at `bytes`, NUL of the text included, and where its fields
// end; 0 when it is not a message that lies whole in `bytes` (the terminator, or a message that
// runs past them).
std::size_t BufferedMsgSize(std::string_view bytes, TFieldEnds& ends) {
  if (bytes.size() < HeadSize || GetLE16(bytes, 0) == 0) return 0;
  FieldEnds(bytes, ends);
  if (ends.Subject == 0) return 0;
  const void* nul = std::memchr(bytes.data() + ends.Subject, '\0', bytes.size() - ends.Subject);
  if (nul == nullptr) return 0;
  return static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) + 1;
}

}  // namespace

TPacketReader::TPacketReader(TFileSystem& files, TMemoryBudget& memory, TMsgArena& arena,
                             std::string fileName, std::uint16_t bufSize)
    : Files_(files), Memory_(memory), Arena_(arena), FileName_(std::move(fileName)),
      BufSize_(bufSize) {}

TPacketReader::~TPacketReader() = default;   // the stream's destructor closes quietly

TStatus TPacketReader::Open(std::unique_ptr<TFile> opened) {
  // Already open: the stream refuses, and its code tells why.
  if (Stream_) return FileAccess(Stream_->Reset());
  if (Memory_.MaxAvail() < std::int64_t{BufSize_} + 2) return Failed(ErrBufferFit);
  Stream_.emplace(Files_, Memory_, Arena_, FileName_, BufSize_);
  TStatus status = Stream_->Reset(std::move(opened));
  // Nothing is open after a failure; the buffer goes back at once.
  if (status) Stream_.reset();
  return FileAccess(std::move(status));
}

TStatus TPacketReader::Close() {
  if (!Stream_) return {};
  TStatus status = Stream_->IsOpen() ? Stream_->Close() : TStatus{};
  Stream_.reset();
  return FileAccess(std::move(status));
}

TStatus TPacketReader::SeekFirstMsg() { return Seek(PKTHeaderSize); }

std::uint32_t TPacketReader::GetPos() const { return Stream_ ? Stream_->GetPos() : 0; }

TStatus TPacketReader::Seek(std::uint32_t pos) {
  if (!Stream_) return NotOpen();
  return FileAccess(Stream_->Seek(pos));
}

// A message that lies whole in the stream's buffer shares its bytes with the buffer: no byte is
// copied. Every test of the memory comes in the same order, with the same charges before it, as
// when the message is read block by block, so a batch ends at the same message either way.
// The terminator is taken here as well. Returns false, having taken nothing and moved nothing,
// when the message is not whole in the buffer (or the buffer is not shared); reading it block by
// block then decides.
bool TPacketReader::ReadBufferedMsg(TPKTMsg& msg, bool& endOfPkt, TStatus& result) {
  TPKTStream& stream = *Stream_;
  TFieldEnds ends;
  const std::size_t size = BufferedMsgSize(stream.Buffered(), ends);
  if (size == 0) {
    // A message that runs past the buffer is loaded again from its start, whole if it fits; the
    // terminator is left to the reading below.
    const std::string_view bytes = stream.Buffered();
    if (bytes.size() >= MsgTypeSize && GetLE16(bytes, 0) == 0) {
      // The terminator, seen in the buffer: nothing behind it is loaded.
      stream.Skip(std::min(bytes.size(), HeadSize));
      endOfPkt = true;
      return true;
    }
    bool loaded = false;
    if (TStatus status = stream.Reload(loaded)) {
      result = FileAccess(std::move(status));
      return true;
    }
    if (!loaded) return false;
    return ReadBufferedMsg(msg, endOfPkt, result);
  }
  const std::string_view bytes = stream.Buffered();
  stream.Skip(size);
  TakeHead(msg, bytes);
  msg.SetToOfs(static_cast<std::uint16_t>(HeadSize + 1));
  msg.SetFromOfs(static_cast<std::uint16_t>(ends.To + 1));
  msg.SetSubjectOfs(static_cast<std::uint16_t>(ends.From + 1));
  msg.SetTextOfs(static_cast<std::uint16_t>(ends.Subject + 1));
  TakeSubject(msg, bytes.substr(ends.From, ends.Subject - ends.From));
  std::size_t block = 0;
  for (std::size_t at = 0; at < size; at += MsgBlockSize, ++block) {
    if (!MemoryFits(std::int64_t{BufSize_} + BlockReserve) ||
        !msg.ShareBlock(block, bytes.data() + at, std::min(MsgBlockSize, size - at))) {
      result = Failed(ErrNoMem);
      return true;
    }
  }
  msg.CalcSize();
  if (!MemoryFits(BufSize_)) {
    result = Failed(ErrNoMem);
    return true;
  }
  TakeArea(msg);
  return true;
}

TStatus TPacketReader::ReadMsg(TPKTMsg& msg, bool& endOfPkt) {
  endOfPkt = false;
  if (!Stream_) return NotOpen();
  if (TStatus result; ReadBufferedMsg(msg, endOfPkt, result)) return result;
  TPKTStream& stream = *Stream_;

  std::array<char, HeadSize> head;
  std::size_t got = 0;
  if (TStatus status = stream.ReadBlock(head, got)) return FileAccess(std::move(status));
  const std::string_view headBytes(head.data(), head.size());
  // The terminator ends the packet however few bytes follow it; two bytes of another value are
  // the start of a message that broke off.
  if (got >= MsgTypeSize && GetLE16(headBytes, 0) == 0) {
    endOfPkt = true;
    return {};
  }
  if (got != head.size()) {
    endOfPkt = true;
    return Failed(ErrPktEnd);
  }

  // The block being assembled is read in place: room for a whole block, cut to what it holds
  // when it is closed. Until then it is charged to nothing.
  std::size_t block = 0;
  char* staging = msg.OpenBlock(block);
  if (staging == nullptr) return Failed(ErrNoMem);
  std::size_t fill = head.size();           // bytes in the block
  std::copy(head.begin(), head.end(), staging);
  TakeHead(msg, headBytes);
  msg.SetToOfs(static_cast<std::uint16_t>(fill + 1));

  // A field without NUL within its limit ends after exactly that many bytes; one that the file
  // ends in front of means the packet broke off behind the message header.
  std::size_t count = 0;
  auto readField = [&](std::size_t limit) -> TStatus {
    if (TStatus status = stream.ReadToNul(std::span<char>(staging + fill, limit), count))
      return FileAccess(std::move(status));
    if (count == 0) return Failed(ErrPktEnd);
    return {};
  };
  if (TStatus status = readField(MaxNameLen)) return status;
  fill += count;
  msg.SetFromOfs(static_cast<std::uint16_t>(fill + 1));
  if (TStatus status = readField(MaxNameLen)) return status;
  fill += count;
  msg.SetSubjectOfs(static_cast<std::uint16_t>(fill + 1));
  if (TStatus status = readField(MaxSubjectLen)) return status;
  TakeSubject(msg, std::string_view(staging + fill, count));
  fill += count;
  msg.SetTextOfs(static_cast<std::uint16_t>(fill + 1));

  // The text, block by block: a full block whose text goes on is closed and the next opened.
  for (;;) {
    TStatus status = stream.ReadToNul(std::span<char>(staging + fill, MsgBlockSize - fill), count);
    fill += count;
    if (status) return FileAccess(std::move(status));
    // The text that broke off is not taken: the message would leave without its end.
    if (count == 0) return Failed(ErrPktEnd);
    if (staging[fill - 1] == '\0') break;
    if (fill == MsgBlockSize) {
      if (!MemoryFits(std::int64_t{BufSize_} + BlockReserve)) return Failed(ErrNoMem);
      msg.CloseBlock(block, fill);
      if (++block == MaxMsgBlocks) return Failed(ErrMsgTooBig);
      staging = msg.OpenBlock(block);
      if (staging == nullptr) return Failed(ErrNoMem);
      fill = 0;
    }
  }

  if (!MemoryFits(std::int64_t{BufSize_} + BlockReserve)) return Failed(ErrNoMem);
  msg.CloseBlock(block, fill);
  msg.CalcSize();
  if (!MemoryFits(BufSize_)) return Failed(ErrNoMem);
  TakeArea(msg);
  return {};
}

}  // namespace korvant
