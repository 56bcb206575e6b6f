// One batch leaves the program as a run of new packets. Each packet starts from the batch's
// header with the clock's date and time, takes the messages in sorted order until a limit on
// messages or kilobytes is reached, and ends with the terminator. The batch's MsgCount and
// ByteCount are lowered by what a closed packet took whenever a further one begins, so that they
// tell what is still to be written when the next packet is announced.
//
// New packets are named from the packed date and time. Two packets begun within the same two
// seconds, or a name left over from an earlier run, would collide; the number is raised until
// neither the temporary nor the final name is taken, and the file is created exclusively, so a
// name that appears meanwhile is skipped too and an existing file is never emptied.
#include "writer/packet_writer.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "config/config.h"
#include "log/fatal_exit.h"
#include "log/report.h"
#include "platform/platform.h"
#include "writer/msg_split.h"

namespace korvant {
namespace {

// Below this the stream buffer of an output packet is not worth having.
constexpr std::int64_t MinOutBufSize = 4096;
// What stays free when the buffer is made to fit the largest free block.
constexpr std::int64_t OutBufReserve = 2048;

std::string OutName(std::uint32_t number, const char* ext) {
  return Config().Outbound + HexStr(number, 8) + ext;
}

bool NameTaken(const std::string& name) {
  // Anything under the name counts, a directory or a hidden file as much as a packet.
  return FileSystem().Kind(name) != TEntryKind::Missing;
}

std::uint32_t FreeNumber(std::uint32_t number) {
  while (NameTaken(OutName(number, ".$KT")) || NameTaken(OutName(number, ".PKT"))) ++number;
  return number;
}

void SizeBuffer(TPKTFile& file) {
  const std::int64_t maxAvail = MaxAvail();
  if (maxAvail >= file.GetBufSize()) return;
  if (maxAvail < MinOutBufSize) {
    FatalExit(ErrBufferFit, "Zu wenig Speicher f\x81r Datei-Puffer [" + IntToStr(maxAvail) +
                                "] !");
  }
  file.SetBufSize(static_cast<std::uint16_t>(maxAvail - OutBufReserve));
}

std::string MemoryFigures() {
  return "MaxAvail: " + IntToStr(MaxAvail()) + "/" + "MemAvail: " + IntToStr(MemAvail());
}

[[noreturn]] void WriteFailed(const TPKTFile& file) {
  FatalExit(file.StreamError(), "Fehler beim Schreiben in Datei [" + file.GetFileName() + "] !");
}

void StampHeader(TPKTMem& batch) {
  TPKTHeader header = batch.GetHeader();
  // A 2.2 header keeps its points where the others keep the date: it goes out as it came in.
  if (IsType22(header)) return;
  const TDateTime now = Clock().Now();
  header.Hour = static_cast<std::uint16_t>(now.Hour);
  header.Minute = static_cast<std::uint16_t>(now.Minute);
  header.Second = static_cast<std::uint16_t>(now.Second);
  header.Year = static_cast<std::uint16_t>(now.Year);
  header.Month = static_cast<std::uint16_t>(now.Month - 1);   // the header counts from 0
  header.Day = static_cast<std::uint16_t>(now.Day);
  batch.SetHeader(header);
}

void AnnounceBatch(const TPKTMem& batch) {
  const TPKTHeader& header = batch.GetHeader();
  // A batch holds only the 58 header bytes, so it always reads as a plain header.
  const std::string route = "zu schreiben: " + IntToStr(header.QOrigZone) + ":" +
                            IntToStr(header.OrigNet) + "/" + IntToStr(header.OrigNode) + " -> " +
                            IntToStr(header.QDestZone) + ":" + IntToStr(header.DestNet) + "/" +
                            IntToStr(header.DestNode) + "=";
  const std::string amount =
      IntToStr(batch.MsgCount) + " Msgs mit " + IntToStr(batch.ByteCount) + " Bytes";
  ConsoleText(route);
  ReportToLog(3, route);
  ConsoleLine(amount);
  ReportToLog(3, std::string(14, ' ') + amount);
}

// Writes one message, in parts when it reaches the split size. A message that cannot be split
// is written whole after a warning that shows at any log level.
void WriteOneMsg(TPKTFile& file, TPKTMsg& msg, std::uint32_t msgNo) {
  const std::uint16_t splitSize = Config().SplitSize;
  if (splitSize != 0 && msg.GetSize() >= splitSize) {
    const TResult split = WriteMsgSplit(msg, msgNo, splitSize, file);
    if (split != ErrTooManyLines && split != ErrNoSplit) return;
    Warn(split == ErrTooManyLines ? "Warnung: Zuviele Kludges in Nachricht vorhanden!"
                                  : "Warnung: Nachricht kann nicht geteilt werden!");
    Warn("MsgNr: " + IntToStr(msgNo) + "  Datum: " + msg.GetDateKey());
    // The key keeps the subject's NUL for sorting; a text line shows what stands before it.
    const std::string& key = msg.SubjectKey();
    Warn("Subject: " + key.substr(0, key.find('\0')));
  }
  static_cast<void>(file.WriteMsg(msg));
}

struct TOutCounts {
  std::int32_t Msgs = 0;
  std::int32_t Bytes = 0;
};

void CloseOutPkt(TPKTFile& file, const TPKTMem& batch, const TOutCounts& counts,
                 std::vector<std::unique_ptr<TPKTFile>>& made) {
  if (file.WritePKTTail() != ErrOk) {
    FatalExit(file.StreamError(),
              "Fehler bei WritePKTTail in Datei [" + file.GetFileName() + "] !");
  }
  // The system starts writing the packet to disk now; the run waits for all of them at once
  // before anything is renamed.
  if (file.StartSync() != ErrOk || file.Close() != ErrOk) {
    FatalExit(file.StreamError(),
              "Fehler beim Schlie\xE1" "en von Datei [" + file.GetFileName() + "] !");
  }
  auto entry = std::make_unique<TPKTFile>(file.GetFileName(), 0, Config().IgnoreRe);
  entry->SetHeader(batch.GetHeader());
  made.push_back(std::move(entry));

  if (Reports(3)) ConsoleLine("");   // the last progress line stays visible
  Report(0, "Geschrieben " + NameAndExt(file.GetFileName()) + ": " + IntToStr(counts.Msgs) +
                " Msgs " + IntToStr(counts.Bytes) + " Bytes");
  Report(0, "");
}

bool PacketFull(const TOutCounts& counts) {
  const TConfig& config = Config();
  return (config.MaxOutPktCount != 0 && counts.Msgs >= config.MaxOutPktCount) ||
         (config.MaxOutPktSize != 0 && counts.Bytes / 1024 >= config.MaxOutPktSize);
}

}  // namespace

void CreateOutPkt(TPKTFile& file, TPKTMem& batch, std::uint32_t* nextNumber) {
  // The numbers below the next one of this run are taken already: the search goes on from there
  // instead of testing them all again for every new packet.
  std::uint32_t number = PackedNow();
  if (nextNumber != nullptr && *nextNumber > number) number = *nextNumber;
  for (;;) {
    number = FreeNumber(number);
    const std::string name = OutName(number, ".$KT");
    file.SetFileName(name);
    SizeBuffer(file);
    const TResult opened = file.OpenWrite(true);
    Report(9, "StreamBufSize: " + IntToStr(file.GetBufSize()) + "  " + MemoryFigures());
    if (opened == ErrOk) {
      if (nextNumber != nullptr) *nextNumber = number + 1;
      break;
    }
    Report(9, "Create: " + MemoryFigures());
    // Another program took the name between the test and the create: try the next one.
    if (opened == ErrFileAccess && NameTaken(name)) {
      ++number;
      continue;
    }
    FatalExit(opened == ErrFileAccess ? file.StreamError() : opened,
              "Fehler beim Erzeugen der Datei [" + name + "] !");
  }

  StampHeader(batch);
  file.SetHeader(batch.GetHeader());
  if (file.WriteHeader() != ErrOk) WriteFailed(file);

  if (Reports(3)) AnnounceBatch(batch);
}

std::uint32_t WriteBatch(TPKTMem& batch, std::uint32_t msgNoBase,
                         std::vector<std::unique_ptr<TPKTFile>>& made, std::uint32_t* nextNumber) {
  std::uint32_t localNext = 0;
  if (nextNumber == nullptr) nextNumber = &localNext;
  TPKTFile file("", OutBufSize, Config().IgnoreRe);
  TMsgList* const messages = batch.Messages();
  if (messages == nullptr) {
    Report(1, "Keine Nachrichten vorhanden! Leeres PKT???");
    Report(1, "");
    return 0;
  }

  CreateOutPkt(file, batch, nextNumber);
  TOutCounts counts;
  const std::int32_t count = messages->Count();
  for (std::int32_t j = 0; j < count; ++j) {
    TPKTMsg& msg = messages->At(j);
    WriteOneMsg(file, msg, msgNoBase + static_cast<std::uint32_t>(j));
    if (file.Result() != ErrOk) WriteFailed(file);
    counts.Msgs += 1;
    counts.Bytes += static_cast<std::int32_t>(msg.GetSize());
    if (Reports(3)) {
      ConsoleText(file.GetFileName() + ":" + IntToStr(counts.Msgs) + " Msgs " +
                  IntToStr(counts.Bytes) + " Bytes\r");
    }
    // The last message never begins a packet of its own: that one would stay empty.
    if (j != count - 1 && PacketFull(counts)) {
      CloseOutPkt(file, batch, counts, made);
      batch.MsgCount -= counts.Msgs;
      batch.ByteCount -= counts.Bytes;
      CreateOutPkt(file, batch, nextNumber);
      counts = TOutCounts{};
    }
  }
  CloseOutPkt(file, batch, counts, made);
  return static_cast<std::uint32_t>(count);
}

}  // namespace korvant
