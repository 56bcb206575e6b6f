// The message reader: takes the next packed message out of an input packet into a TPKTMsg.
//
// Each block of the message is read in place, into room for a whole block (MsgBlockSize bytes)
// that is cut to what it holds when the block is complete; only then is it charged to the memory
// budget, and only after the memory test has passed, so every reservation is made once. A
// message that needs more memory than is free is refused with ErrNoMem: the sort run then writes
// out its batch, seeks back to where the message starts and reads it again.
//
// The end of a packet is its terminator, a zero type word where the next message would begin;
// nothing behind it is read. A file that ends anywhere else broke off: inside a message header,
// inside the names or the text, at the place of the next message, or with two bytes there that
// are not zero. Each such break is ErrPktEnd, which the sort run reports and for which it keeps
// the file for the sysop; the message it cut is not taken. A read that fails is
// no end at all: it is ErrFileAccess, and the caller stops before anything is promised.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "base/text.h"
#include "pkt/le_bytes.h"
#include "pkt/pkt_file.h"
#include "platform/platform.h"

namespace korvant {
namespace {

constexpr std::size_t MaxNameLen = 40;          // ToUserName, FromUserName, NUL included
constexpr std::size_t MaxSubjectLen = 72;
constexpr std::int64_t BlockReserve = 2000;     // kept free above the stream buffer
constexpr std::int64_t MinFreeMemory = 64000;

}  // namespace

bool TPKTFile::MemoryFits(std::int64_t reserve) const {
  return MaxAvail() > reserve && MemAvail() >= MinFreeMemory;
}

TResult TPKTFile::ReadMsg(TPKTMsg& msg, bool& endOfPkt) {
  endOfPkt = false;
  Finish(ErrOk);
  if (!Stream_) return NotOpen();
  TPKTStream& stream = *Stream_;

  std::array<char, MsgTypeSize + MsgHeaderSize> head;
  const std::size_t got = stream.ReadBlock(head);
  if (stream.Error() != seOk) return Finish(ErrFileAccess);
  const std::string_view headBytes(head.data(), head.size());
  // The terminator ends the packet however few bytes follow it; two bytes of another value are
  // the start of a message that broke off.
  if (got >= MsgTypeSize && GetLE16(headBytes, 0) == 0) {
    endOfPkt = true;
    return Finish(ErrOk);
  }
  if (got != head.size()) {
    endOfPkt = true;
    return Finish(ErrPktEnd);
  }

  // The block being assembled is read in place: room for a whole block, cut to what it holds
  // when it is closed. Until then it is charged to nothing.
  std::size_t block = 0;
  char* staging = msg.OpenBlock(block);
  std::size_t fill = head.size();           // bytes in the block
  std::copy(head.begin(), head.end(), staging);
  const std::string_view msgHeader = headBytes.substr(MsgTypeSize, MsgHeaderSize);
  msg.SetMsgHeader(DecodeMsgHeader(msgHeader));
  msg.SetDateKey(MakeDateKey(msgHeader.substr(MsgHeaderSize - MsgDateTimeSize)));
  msg.SetToOfs(static_cast<std::uint16_t>(fill + 1));

  // A packet that breaks off behind the message header.
  auto brokeOff = [&]() {
    return Finish(ErrPktEnd);
  };
  // A field without NUL within its limit ends after exactly that many bytes.
  auto readField = [&](std::size_t limit) -> std::size_t {
    return stream.ReadToNul(std::span<char>(staging + fill, limit));
  };
  std::size_t count = readField(MaxNameLen);
  if (stream.Error() != seOk) return Finish(ErrFileAccess);
  if (count == 0) return brokeOff();
  fill += count;
  msg.SetFromOfs(static_cast<std::uint16_t>(fill + 1));
  count = readField(MaxNameLen);
  if (stream.Error() != seOk) return Finish(ErrFileAccess);
  if (count == 0) return brokeOff();
  fill += count;
  msg.SetSubjectOfs(static_cast<std::uint16_t>(fill + 1));
  count = readField(MaxSubjectLen);
  if (stream.Error() != seOk) return Finish(ErrFileAccess);
  if (count == 0) return brokeOff();
  // The subject key is made in the record: upper-cased, and without its reply prefix.
  static_assert(MaxSubjectLen <= SubjectKeyLen);
  char* const subject = msg.SubjectKeyRoom();
  UpCaseInto(std::string_view(staging + fill, count), subject);
  std::size_t subjectLen = count;
  if (IgnoreRe_) {
    const std::string_view stripped = StripReView(std::string_view(subject, count));
    subjectLen = stripped.size();
    std::memmove(subject, stripped.data(), subjectLen);
  }
  msg.SetSubjectLen(subjectLen);
  fill += count;
  msg.SetTextOfs(static_cast<std::uint16_t>(fill + 1));

  // The text, block by block: a full block whose text goes on is closed and the next opened.
  for (;;) {
    count = stream.ReadToNul(std::span<char>(staging + fill, MsgBlockSize - fill));
    fill += count;
    if (stream.Error() != seOk) return Finish(ErrFileAccess);
    // The text that broke off is not taken: the message would leave without its end.
    if (count == 0) return brokeOff();
    if (staging[fill - 1] == '\0') break;
    if (fill == MsgBlockSize) {
      if (!MemoryFits(std::int64_t{BufSize_} + BlockReserve)) return Finish(ErrNoMem);
      msg.CloseBlock(block, fill);
      if (++block == MaxMsgBlocks) return Finish(ErrMsgTooBig);
      staging = msg.OpenBlock(block);
      fill = 0;
    }
  }

  if (!MemoryFits(std::int64_t{BufSize_} + BlockReserve)) return Finish(ErrNoMem);
  msg.CloseBlock(block, fill);
  msg.CalcSize();
  if (!MemoryFits(BufSize_)) return Finish(ErrNoMem);
  const std::string_view area = msg.ExtractAreaView();
  UpCaseInto(area, msg.AreaKeyRoom());
  msg.SetAreaLen(area.size());
  return Finish(ErrOk);
}

}  // namespace korvant
