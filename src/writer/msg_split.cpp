// Splitting a big message. Every part is a complete packed message of its own: the header and
// names of the message, its subject behind a "[i of n] " prefix, the head lines (the "AREA:" line
// and the kludges), a split kludge line naming the part, one slice of the body and the tail lines
// (tear line, origin, SEEN-BY and everything behind the first of them). The slices are cut at
// byte positions, not at line ends, and each ends with one added CR; laid end to end without
// those CRs they give back the body byte for byte.
//
// Before anything is written the whole split is planned: a message whose lines do not fit the
// line lists, or whose head and tail leave too little room for body bytes, is not split at all,
// and the caller writes it unchanged.
#include "writer/msg_split.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/text.h"
#include "pkt/pkt_format.h"
#include "writer/line_list.h"

namespace korvant {
namespace {

// Below this many body bytes per part, every part would repeat its header, names, head and
// tail lines for a handful of body bytes, and a big message would scatter over hundreds of
// parts that readers have to put together again.
constexpr std::uint32_t MinPartShare = 256;

// Part numbers of up to three digits keep the subject prefix ("[999 of 999] ", 13 bytes) short
// enough that at least 58 bytes of the subject survive in its 72-byte field. A message that
// would need more parts is better passed on whole.
constexpr std::uint32_t MaxPartCount = 999;

constexpr std::size_t SubjectFieldSize = 72;                       // NUL included
constexpr std::size_t MsgFixedSize = MsgTypeSize + MsgHeaderSize;  // type word and TMsgHeader
constexpr std::size_t AttributeLowByte = 10;   // within the fixed bytes
constexpr char FileAttachedBit = 0x10;         // travels with the first part only
constexpr char KludgeMark = '\x01';

// Everything that stays the same from part to part.
struct TSplitPlan {
  std::uint32_t PartShare = 0;   // body bytes one part may carry
  std::uint32_t PartCount = 0;
  std::uint32_t BodyStart = 0;   // position of the first body byte
  std::uint32_t BodyEnd = 0;     // position behind the last body byte
  std::string Subject;           // the stored subject without its NUL
  std::array<bool, MaxLines> FirstPartOnly{};   // MSGID and EID among the head lines
};

// Position behind the last byte of the text: the text's NUL is not part of it.
std::uint32_t TextEnd(const TPKTMsg& msg) {
  const std::uint32_t size = msg.Size();
  const std::string last = MsgBytes(msg, size, 1);
  return !last.empty() && last.front() == '\0' ? size : size + 1;
}

TResult PlanSplit(const TPKTMsg& msg, std::uint16_t splitSize, const TLineList& head,
                  const TLineList& tail, TSplitPlan& plan) {
  // Head and tail lines stand in every part, so they must leave room for body bytes; 32 bits
  // here, since lines of any length are carried whole.
  const std::uint32_t lineBytes = head.LineBytes + tail.LineBytes;
  if (lineBytes >= splitSize) return ErrNoSplit;
  plan.PartShare = splitSize - lineBytes;
  if (plan.PartShare < MinPartShare) return ErrNoSplit;

  if (head.LineCount > 0) {
    const TLineItem& last = head.Lines[head.LineCount - 1];
    plan.BodyStart = last.LinePos + last.LineLen + 1;
  } else {
    plan.BodyStart = msg.TextOfs();
  }
  plan.BodyEnd = tail.LineCount > 0 ? tail.FirstPos : TextEnd(msg);
  plan.BodyEnd = std::max(plan.BodyEnd, plan.BodyStart);

  // Only the body bytes count: every part but the last is full and none is empty. A message
  // whose body is empty still makes one part.
  const std::uint32_t body = plan.BodyEnd - plan.BodyStart;
  plan.PartCount = std::max<std::uint32_t>(1, (body + plan.PartShare - 1) / plan.PartShare);
  if (plan.PartCount > MaxPartCount) return ErrNoSplit;

  const std::uint32_t subjectLen =
      msg.TextOfs() > msg.SubjectOfs() ? msg.TextOfs() - msg.SubjectOfs() : 0;
  plan.Subject = MsgBytes(msg, msg.SubjectOfs(), subjectLen);
  plan.Subject.resize(std::min(plan.Subject.size(), plan.Subject.find('\0')));

  for (std::size_t i = 0; i < head.LineCount; ++i) {
    const std::string start = MsgBytes(msg, head.Lines[i].LinePos + 2, 5);
    plan.FirstPartOnly[i] = start.starts_with("MSGID") || start.starts_with("EID");
  }
  return ErrOk;
}

// Puts bytes at the end of the file; the first failure is kept as the writer's status, and every
// later call is refused.
class TPartWriter {
 public:
  explicit TPartWriter(TPKTFile& file) : File_(file) {}

  bool Put(std::string_view bytes) {
    if (Status_) return false;
    if (bytes.empty()) return true;
    Status_ = File_.WriteBlock(bytes);
    return !Status_;
  }

  // The stored bytes of `msg` from `pos` on, written straight from its blocks.
  bool PutMsgBytes(const TPKTMsg& msg, std::uint32_t pos, std::uint32_t count) {
    while (count > 0) {
      const std::span<const char> piece = MsgPiece(msg, pos, count);
      if (piece.empty()) break;
      if (!Put(std::string_view(piece.data(), piece.size()))) return false;
      pos += static_cast<std::uint32_t>(piece.size());
      count -= static_cast<std::uint32_t>(piece.size());
    }
    return !Status_;
  }

  bool PutLine(const TPKTMsg& msg, const TLineItem& line) {
    return PutMsgBytes(msg, line.LinePos + 1, line.LineLen);
  }

  // What the first failed write met; success while none failed.
  TStatus TakeStatus() { return std::move(Status_); }

 private:
  TPKTFile& File_;
  TStatus Status_;
};

std::string SplitKludge(const TPKTMsg& msg, std::uint32_t msgNo, std::uint32_t part,
                        std::uint32_t partCount, TClock& clock) {
  const TMsgHeader& header = msg.Header();
  std::string line(1, KludgeMark);
  line += "SPLIT: ";
  line += MsgDateText(clock.Now());
  line += " @";
  line += PadRight(IntToStr(header.DestNet) + "/" + IntToStr(header.DestNode), ' ', 12);
  line += PadRight(IntToStr(msgNo), ' ', 6);
  line += PadLeft(IntToStr(part), '0', 2) + "/" + PadLeft(IntToStr(partCount), '0', 2);
  line += " +++++++++++\r";
  return line;
}

// Writes part `part` (from 1), taking its slice of the body from `textPos` on and moving
// `textPos` behind it. False after a failed write.
bool WriteMsgPart(const TPKTMsg& msg, std::uint32_t msgNo, std::uint32_t part,
                  const TSplitPlan& plan, std::uint32_t& textPos, const TLineList& head,
                  const TLineList& tail, TPartWriter& out, TClock& clock) {
  std::string fixed = MsgBytes(msg, 1, MsgFixedSize);
  if (part > 1 && fixed.size() > AttributeLowByte) {
    fixed[AttributeLowByte] = static_cast<char>(fixed[AttributeLowByte] & ~FileAttachedBit);
  }
  if (!out.Put(fixed)) return false;

  // Both names as stored, each with its NUL (or without one where it filled its field).
  const std::uint32_t namesLen =
      msg.SubjectOfs() > msg.ToOfs() ? msg.SubjectOfs() - msg.ToOfs() : 0;
  if (!out.PutMsgBytes(msg, msg.ToOfs(), namesLen)) return false;

  // The prefix, as much of the subject as still fits, and always a NUL within the field.
  std::string subject = "[" + IntToStr(part) + " of " + IntToStr(plan.PartCount) + "] ";
  subject += std::string_view(plan.Subject).substr(0, SubjectFieldSize - 1 - subject.size());
  subject += '\0';
  if (!out.Put(subject)) return false;

  for (std::size_t i = 0; i < head.LineCount; ++i) {
    if (part > 1 && plan.FirstPartOnly[i]) continue;
    if (!out.PutLine(msg, head.Lines[i])) return false;
  }
  if (!out.Put(SplitKludge(msg, msgNo, part, plan.PartCount, clock))) return false;

  const std::uint32_t slice = std::min(plan.PartShare, plan.BodyEnd - textPos);
  if (slice > 0) {
    if (!out.PutMsgBytes(msg, textPos, slice) || !out.Put("\r")) return false;
    textPos += slice;
  }

  for (std::size_t i = 0; i < tail.LineCount; ++i) {
    if (!out.PutLine(msg, tail.Lines[i])) return false;
  }
  return out.Put(std::string_view("\0", 1));
}

TResult ScanAndPlan(TPKTMsg& msg, std::uint16_t splitSize, TLineList& head, TLineList& tail,
                    TSplitPlan& plan) {
  if (const TResult scanned = ScanLines(msg, head, tail); scanned != ErrOk) return scanned;
  for (std::size_t i = 0; i < head.LineCount; ++i) {
    if (MsgBytes(msg, head.Lines[i].LinePos + 2, 6) == "SPLIT:") return ErrSplitPart;
  }
  return PlanSplit(msg, splitSize, head, tail, plan);
}

}  // namespace

TResult PlanMsgSplit(TPKTMsg& msg, std::uint16_t splitSize) {
  TLineList head;
  TLineList tail;
  TSplitPlan plan;
  return ScanAndPlan(msg, splitSize, head, tail, plan);
}

TStatus WriteMsgSplit(TPKTMsg& msg, std::uint32_t msgNo, std::uint16_t splitSize, TPKTFile& file,
                      TClock& clock) {
  TLineList head;
  TLineList tail;
  TSplitPlan plan;
  if (const TResult planned = ScanAndPlan(msg, splitSize, head, tail, plan); planned != ErrOk) {
    return {planned, 0, file.FileName()};
  }
  if (!file.IsOpen()) return {ErrFileAccess, 0, file.FileName(), seNotOpen};

  TPartWriter out(file);
  std::uint32_t textPos = plan.BodyStart;
  for (std::uint32_t part = 1; part <= plan.PartCount; ++part) {
    if (!WriteMsgPart(msg, msgNo, part, plan, textPos, head, tail, out, clock)) break;
  }
  return out.TakeStatus();
}

}  // namespace korvant
