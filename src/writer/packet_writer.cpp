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
#include "log/report.h"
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

TStatus SizeBuffer(TPKTFile& file, TBatchWritten& written) {
  const std::int64_t maxAvail = MaxAvail();
  if (maxAvail >= file.BufSize()) return {};
  if (maxAvail < MinOutBufSize) {
    written.FailedAt = TWriteStep::Buffer;
    written.FreeBytes = maxAvail;
    return {ErrBufferFit};
  }
  file.SetBufSize(static_cast<std::uint16_t>(maxAvail - OutBufReserve));
  return {};
}

std::string MemoryFigures() {
  return "MaxAvail: " + IntToStr(MaxAvail()) + "/" + "MemAvail: " + IntToStr(MemAvail());
}

// A packet that could not be written whole (a full disk, most often) is removed before the run
// ends: the old packets still hold its messages, and the disk is needed by the mailer and the
// tosser until the next start. The status is that of the step that failed.
TStatus Discard(TPKTFile& file, TStatus failed, TWriteStep step, TBatchWritten& written) {
  static_cast<void>(file.Close());
  written.FailedAt = step;
  written.Removed = FileSystem().Delete(file.FileName()) == 0;
  failed.File = file.FileName();
  return failed;
}

TPKTHeader StampedHeader(TPKTHeader header) {
  // A 2.2 header keeps its points where the others keep the date: it goes out as it came in.
  // The batch keeps the header without its kind, so the kind is decoded from the header here.
  if (DecodeHeaderKind(header) == THeaderKind::Type22) return header;
  const TDateTime now = Clock().Now();
  header.Hour = static_cast<std::uint16_t>(now.Hour);
  header.Minute = static_cast<std::uint16_t>(now.Minute);
  header.Second = static_cast<std::uint16_t>(now.Second);
  header.Year = static_cast<std::uint16_t>(now.Year);
  header.Month = static_cast<std::uint16_t>(now.Month - 1);   // the header counts from 0
  header.Day = static_cast<std::uint16_t>(now.Day);
  return header;
}

struct TOutCounts {
  std::int64_t Msgs = 0;
  std::int64_t Bytes = 0;
};

void AnnounceBatch(const TPKTHeader& header, const TOutCounts& left) {
  // A batch holds only the 58 header bytes and no kind of its own, so its addresses are named in
  // the plain form, whatever kind the header is.
  const std::string route = "zu schreiben: " + RouteText(header, THeaderKind::Plain) + "=";
  const std::string amount =
      IntToStr(left.Msgs) + " Msgs mit " + IntToStr(left.Bytes) + " Bytes";
  ConsoleText(route);
  ReportToLog(3, route);
  ConsoleLine(amount);
  ReportToLog(3, std::string(14, ' ') + amount);
}

// Writes one message, in parts when it reaches the split size. A message that cannot be split
// is written whole after a warning that shows at any log level.
TStatus WriteOneMsg(TPKTFile& file, TPKTMsg& msg, std::uint32_t msgNo, std::uint16_t splitSize) {
  if (splitSize != 0 && msg.Size() >= splitSize) {
    TStatus split = WriteMsgSplit(msg, msgNo, splitSize, file);
    if (split.Code == ErrSplitPart) return file.WriteMsg(msg);
    if (split.Code != ErrTooManyLines && split.Code != ErrNoSplit) return split;
    Warn(split.Code == ErrTooManyLines ? "Warnung: Zuviele Kludges in Nachricht vorhanden!"
                                       : "Warnung: Nachricht kann nicht geteilt werden!");
    Warn("MsgNr: " + IntToStr(msgNo) + "  Datum: " + Shown(msg.DateKey()));
    // The key keeps the subject's NUL for sorting; a text line shows what stands before it.
    const std::string_view key = msg.SubjectKey();
    Warn("Subject: " + Shown(key.substr(0, key.find('\0'))));
  }
  return file.WriteMsg(msg);
}

TStatus CloseOutPkt(TPKTFile& file, const TOutCounts& counts, TBatchWritten& written) {
  if (TStatus status = file.WritePKTTail())
    return Discard(file, std::move(status), TWriteStep::Tail, written);
  // The system starts writing the packet to disk now; the run waits for all of them at once
  // before anything is renamed.
  TStatus status = file.StartSync();
  if (!status) status = file.Close();
  if (status) return Discard(file, std::move(status), TWriteStep::Close, written);
  written.Made.push_back(file.FileName());

  if (Reports(3)) ConsoleLine("");   // the last progress line stays visible
  Report(0, "Geschrieben " + ShownName(file.FileName()) + ": " + IntToStr(counts.Msgs) +
                " Msgs " + IntToStr(counts.Bytes) + " Bytes");
  Report(0, "");
  return {};
}

bool PacketFull(const TOutCounts& counts, const TWriterSettings& settings) {
  return (settings.MaxOutPktCount != 0 && counts.Msgs >= settings.MaxOutPktCount) ||
         (settings.MaxOutPktSize != 0 && counts.Bytes / 1024 >= settings.MaxOutPktSize);
}

// Creates the next output packet: a free name (from the clock's number, or from `nextNumber`
// when that is later), the buffer, the file opened exclusively, the header written.
TStatus CreateOutPkt(TPKTFile& file, const TPKTHeader& header, const std::string& outbound,
                     std::uint32_t& nextNumber, TBatchWritten& written) {
  // The numbers below the next one of this run are taken already: the search goes on from there
  // instead of testing them all again for every new packet.
  std::uint32_t number = std::max(PackedNow(), nextNumber);
  for (;;) {
    number = FreePacketNumber(outbound, number);
    const std::string name = OutName(outbound, number, ".$KT");
    file.SetFileName(name);
    if (TStatus status = SizeBuffer(file, written)) return status;
    TStatus opened = file.OpenWrite(true);
    Report(9, "StreamBufSize: " + IntToStr(file.BufSize()) + "  " + MemoryFigures());
    if (!opened) {
      nextNumber = number + 1;
      break;
    }
    Report(9, "Create: " + MemoryFigures());
    // Another program took the name between the test and the create: try the next one.
    if (opened.Code == ErrFileAccess && NameTaken(name)) {
      ++number;
      continue;
    }
    written.FailedAt = TWriteStep::Create;
    opened.File = name;
    return opened;
  }

  file.SetHeader(StampedHeader(header));
  if (TStatus status = file.WriteHeader())
    return Discard(file, std::move(status), TWriteStep::Write, written);
  return {};
}

}  // namespace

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

TStatus WriteBatch(TPKTMem& batch, const TWriterSettings& settings, std::uint32_t msgNoBase,
                   std::uint32_t& nextNumber, TBatchWritten& written) {
  TPKTFile file("", OutBufSize, true);
  TMsgList* const messages = batch.Messages();
  if (messages == nullptr) {
    Report(1, "Keine Nachrichten vorhanden! Leeres PKT???");
    Report(1, "");
    return {};
  }

  TOutCounts left{batch.MsgCount, batch.ByteCount};
  if (TStatus status = CreateOutPkt(file, batch.Header(), settings.Outbound, nextNumber, written))
    return status;
  if (Reports(3)) AnnounceBatch(batch.Header(), left);
  TOutCounts counts;
  const std::int32_t count = messages->Count();
  for (std::int32_t j = 0; j < count; ++j) {
    TPKTMsg& msg = messages->At(j);
    // The records lie in the order they were read, not in this one.
    messages->Prefetch(j + TMsgList::PrefetchAhead);
    if (TStatus status =
            WriteOneMsg(file, msg, msgNoBase + static_cast<std::uint32_t>(j), settings.SplitSize))
      return Discard(file, std::move(status), TWriteStep::Write, written);
    counts.Msgs += 1;
    counts.Bytes += static_cast<std::int32_t>(msg.Size());
    if (Reports(3)) {
      ConsoleText(Shown(file.FileName()) + ":" + IntToStr(counts.Msgs) + " Msgs " +
                  IntToStr(counts.Bytes) + " Bytes\r");
    }
    // The last message never begins a packet of its own: that one would stay empty.
    if (j != count - 1 && PacketFull(counts, settings)) {
      if (TStatus status = CloseOutPkt(file, counts, written)) return status;
      left.Msgs -= counts.Msgs;
      left.Bytes -= counts.Bytes;
      if (TStatus status =
              CreateOutPkt(file, batch.Header(), settings.Outbound, nextNumber, written))
        return status;
      if (Reports(3)) AnnounceBatch(batch.Header(), left);
      counts = TOutCounts{};
    }
  }
  if (TStatus status = CloseOutPkt(file, counts, written)) return status;
  written.Msgs = static_cast<std::uint32_t>(count);
  return {};
}

}  // namespace korvant
