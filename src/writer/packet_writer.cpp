// One batch leaves the program as a run of new packets. Each packet starts from the batch's
// header with the clock's date and time, takes the messages in sorted order until a limit on
// messages or kilobytes is reached, and ends with the terminator. Each packet is announced with
// what of the batch is still to be written.
//
// New packets are named from the packed date and time. Two packets begun within the same two
// seconds, or a name left over from an earlier run, would collide; the number is raised until
// neither the temporary nor the final name is taken, and the file is created exclusively, so a
// name that appears meanwhile is skipped too and an existing file is never emptied.
#include "writer/packet_writer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/free_name.h"
#include "base/text.h"
#include "log/reporter.h"
#include "platform/platform.h"
#include "writer/msg_split.h"

namespace korvant {
namespace {

// Below this the stream buffer of an output packet is not worth having.
constexpr std::int64_t MinOutBufSize = 4096;
// What stays free when the buffer is made to fit the largest free block.
constexpr std::int64_t OutBufReserve = 2048;

std::string OutName(const std::string& outbound, std::uint32_t number, const char* ext) {
  return outbound + HexStr(number, 8) + ext;
}

struct TOutCounts {
  std::int64_t Msgs = 0;
  std::int64_t Bytes = 0;
};

bool PacketFull(const TOutCounts& counts, const TWriterSettings& settings) {
  return (settings.MaxOutPktCount != 0 && counts.Msgs >= settings.MaxOutPktCount) ||
         (settings.MaxOutPktSize != 0 && counts.Bytes / 1024 >= settings.MaxOutPktSize);
}

}  // namespace

// One call of WriteBatch: the batch, what was written so far, and the output file that takes
// one new packet after the other.
struct TPacketWriter::TWriting {
  TPKTMem& Batch;
  TBatchWritten& Written;
  TPKTFile File;
};

TPacketWriter::TPacketWriter(const TWriterSettings& settings, TFileSystem& files, TClock& clock,
                             TReporter& report, TMemoryBudget& memory)
    : Settings_(settings), Files_(files), Clock_(clock), Report_(report), Memory_(memory) {}

TStatus TPacketWriter::SizeBuffer(TWriting& w) {
  const std::int64_t maxAvail = Memory_.MaxAvail();
  if (maxAvail >= w.File.BufSize()) return {};
  if (maxAvail < MinOutBufSize) {
    w.Written.FailedAt = TWriteStep::Buffer;
    w.Written.FreeBytes = maxAvail;
    return {ErrBufferFit};
  }
  w.File.SetBufSize(static_cast<std::uint16_t>(maxAvail - OutBufReserve));
  return {};
}

std::string TPacketWriter::MemoryFigures() {
  return "MaxAvail: " + IntToStr(Memory_.MaxAvail()) + "/" + "MemAvail: " +
         IntToStr(Memory_.MemAvail());
}

// A packet that could not be written whole (a full disk, most often) is removed before the run
// ends: the old packets still hold its messages, and the disk is needed by the mailer and the
// tosser until the next start. The status is that of the step that failed.
TStatus TPacketWriter::Discard(TWriting& w, TStatus failed, TWriteStep step) {
  static_cast<void>(w.File.Close());
  w.Written.FailedAt = step;
  w.Written.Removed = Files_.Delete(w.File.FileName()) == 0;
  failed.File = w.File.FileName();
  return failed;
}

TPKTHeader TPacketWriter::StampedHeader(TPKTHeader header) {
  // A 2.2 header keeps its points where the others keep the date: it goes out as it came in.
  // The batch keeps the header without its kind, so the kind is decoded from the header here.
  if (DecodeHeaderKind(header) == THeaderKind::Type22) return header;
  const TDateTime now = Clock_.Now();
  header.Hour = static_cast<std::uint16_t>(now.Hour);
  header.Minute = static_cast<std::uint16_t>(now.Minute);
  header.Second = static_cast<std::uint16_t>(now.Second);
  header.Year = static_cast<std::uint16_t>(now.Year);
  header.Month = static_cast<std::uint16_t>(now.Month - 1);   // the header counts from 0
  header.Day = static_cast<std::uint16_t>(now.Day);
  return header;
}

void TPacketWriter::AnnounceBatch(const TPKTHeader& header, std::int64_t msgs,
                                  std::int64_t bytes) {
  // A batch holds only the 58 header bytes and no kind of its own, so its addresses are named in
  // the plain form, whatever kind the header is.
  const std::string route = "zu schreiben: " + RouteText(header, THeaderKind::Plain) + "=";
  const std::string amount = IntToStr(msgs) + " Msgs mit " + IntToStr(bytes) + " Bytes";
  Report_.Console(route);
  Report_.ToLog(3, route);
  Report_.ConsoleLine(amount);
  Report_.ToLog(3, std::string(14, ' ') + amount);
}

// Writes one message, in parts when it reaches the split size. A message that cannot be split
// is written whole after a warning that shows at any log level.
TStatus TPacketWriter::WriteOneMsg(TWriting& w, TPKTMsg& msg, std::uint32_t msgNo) {
  const std::uint16_t splitSize = Settings_.SplitSize;
  if (splitSize != 0 && msg.Size() >= splitSize) {
    TStatus split = WriteMsgSplit(msg, msgNo, splitSize, w.File, Clock_);
    if (split.Code == ErrSplitPart) return w.File.WriteMsg(msg);
    if (split.Code != ErrTooManyLines && split.Code != ErrNoSplit) return split;
    Report_.Warn(split.Code == ErrTooManyLines ? "Warnung: Zuviele Kludges in Nachricht vorhanden!"
                                               : "Warnung: Nachricht kann nicht geteilt werden!");
    Report_.Warn("MsgNr: " + IntToStr(msgNo) + "  Datum: " + Shown(msg.DateKey()));
    // The key keeps the subject's NUL for sorting; a text line shows what stands before it.
    const std::string_view key = msg.SubjectKey();
    Report_.Warn("Subject: " + Shown(key.substr(0, key.find('\0'))));
  }
  return w.File.WriteMsg(msg);
}

TStatus TPacketWriter::CloseOutPkt(TWriting& w, std::int64_t msgs, std::int64_t bytes) {
  if (TStatus status = w.File.WritePKTTail())
    return Discard(w, std::move(status), TWriteStep::Tail);
  // The system starts writing the packet to disk now; the run waits for all of them at once
  // before anything is renamed.
  TStatus status = w.File.StartSync();
  if (!status) status = w.File.Close();
  if (status) return Discard(w, std::move(status), TWriteStep::Close);
  w.Written.Made.push_back(w.File.FileName());

  if (Report_.Reports(3)) Report_.ConsoleLine("");   // the last progress line stays visible
  Report_(0, "Geschrieben " + ShownName(w.File.FileName()) + ": " + IntToStr(msgs) + " Msgs " +
                 IntToStr(bytes) + " Bytes");
  Report_(0, "");
  return {};
}

// Creates the next output packet: a free name (from the clock's number, or from the next number
// of the run when that is later), the buffer, the file opened exclusively, the header written.
TStatus TPacketWriter::CreateOutPkt(TWriting& w) {
  const std::string& outbound = Settings_.Outbound;
  // The numbers below the next one of this run are taken already: the search goes on from there
  // instead of testing them all again for every new packet.
  std::uint32_t number = std::max(PackedDateTime(Clock_.Now()), NextNumber_);
  for (;;) {
    number = FreePacketNumber(Files_, outbound, number);
    const std::string name = OutName(outbound, number, ".$KT");
    w.File.SetFileName(name);
    if (TStatus status = SizeBuffer(w)) return status;
    TStatus opened = w.File.OpenWrite(true);
    Report_(9, "StreamBufSize: " + IntToStr(w.File.BufSize()) + "  " + MemoryFigures());
    if (!opened) {
      NextNumber_ = number + 1;
      break;
    }
    Report_(9, "Create: " + MemoryFigures());
    // Another program took the name between the test and the create: try the next one.
    if (opened.Code == ErrFileAccess && NameTaken(Files_, name)) {
      ++number;
      continue;
    }
    w.Written.FailedAt = TWriteStep::Create;
    opened.File = name;
    return opened;
  }

  w.File.SetHeader(StampedHeader(w.Batch.Header()));
  if (TStatus status = w.File.WriteHeader())
    return Discard(w, std::move(status), TWriteStep::Write);
  return {};
}

TStatus TPacketWriter::WriteBatch(TPKTMem& batch, std::uint32_t msgNoBase,
                                  TBatchWritten& written) {
  TWriting w{batch, written, TPKTFile(Files_, Memory_, "", OutBufSize)};
  TMsgList* const messages = batch.Messages();
  if (messages == nullptr) {
    Report_(1, "Keine Nachrichten vorhanden! Leeres PKT???");
    Report_(1, "");
    return {};
  }

  TOutCounts left{batch.MsgCount, batch.ByteCount};
  if (TStatus status = CreateOutPkt(w)) return status;
  if (Report_.Reports(3)) AnnounceBatch(batch.Header(), left.Msgs, left.Bytes);
  TOutCounts counts;
  const std::int32_t count = messages->Count();
  for (std::int32_t j = 0; j < count; ++j) {
    TPKTMsg& msg = messages->At(j);
    // The records lie in the order they were read, not in this one.
    messages->Prefetch(j + TMsgList::PrefetchAhead);
    if (TStatus status = WriteOneMsg(w, msg, msgNoBase + static_cast<std::uint32_t>(j)))
      return Discard(w, std::move(status), TWriteStep::Write);
    counts.Msgs += 1;
    counts.Bytes += static_cast<std::int32_t>(msg.Size());
    if (Report_.Reports(3)) {
      Report_.Console(Shown(w.File.FileName()) + ":" + IntToStr(counts.Msgs) + " Msgs " +
                      IntToStr(counts.Bytes) + " Bytes\r");
    }
    // The last message never begins a packet of its own: that one would stay empty.
    if (j != count - 1 && PacketFull(counts, Settings_)) {
      if (TStatus status = CloseOutPkt(w, counts.Msgs, counts.Bytes)) return status;
      left.Msgs -= counts.Msgs;
      left.Bytes -= counts.Bytes;
      if (TStatus status = CreateOutPkt(w)) return status;
      if (Report_.Reports(3)) AnnounceBatch(batch.Header(), left.Msgs, left.Bytes);
      counts = TOutCounts{};
    }
  }
  if (TStatus status = CloseOutPkt(w, counts.Msgs, counts.Bytes)) return status;
  written.Msgs = static_cast<std::uint32_t>(count);
  return {};
}

std::string WriteFailureText(const TStatus& status, const TBatchWritten& written) {
  const std::string name = "[" + Shown(status.File) + "] !";
  std::string text;
  switch (written.FailedAt) {
    case TWriteStep::Buffer:
      return "Zu wenig Speicher f\x81r Datei-Puffer [" + IntToStr(written.FreeBytes) + "] !";
    case TWriteStep::Create: return "Fehler beim Erzeugen der Datei " + name;
    case TWriteStep::None:
    case TWriteStep::Write: text = "Fehler beim Schreiben in Datei " + name; break;
    case TWriteStep::Tail: text = "Fehler bei WritePKTTail in Datei " + name; break;
    case TWriteStep::Close: text = "Fehler beim Schlie\xE1" "en von Datei " + name; break;
  }
  if (written.Removed)
    text += "\rDie unvollst\x84ndige Datei ist gel\x94scht; ihre Nachrichten stehen weiter in "
            "den alten PKTs";
  return text;
}

bool WritesAsRead(const TPKTMem& batch, const TWriterSettings& settings,
                  const std::vector<std::int32_t>& packetMsgCounts) {
  const TMsgList* const messages = batch.Messages();
  if (messages == nullptr || !messages->ArrivedInOrder()) return false;
  std::size_t packet = 0;
  TOutCounts counts;
  const std::int32_t count = messages->Count();
  for (std::int32_t j = 0; j < count; ++j) {
    TPKTMsg& msg = messages->At(j);
    const std::uint32_t size = msg.Size();
    if (settings.SplitSize != 0 && size >= settings.SplitSize &&
        PlanMsgSplit(msg, settings.SplitSize) == ErrOk)
      return false;
    counts.Msgs += 1;
    counts.Bytes += size;
    // Where WriteBatch closes a packet: when it is full, and after the last message.
    if (j == count - 1 || PacketFull(counts, settings)) {
      if (packet == packetMsgCounts.size() || counts.Msgs != packetMsgCounts[packet]) return false;
      ++packet;
      counts = TOutCounts{};
    }
  }
  return packet == packetMsgCounts.size();
}

}  // namespace korvant
