// The sort run reads the input packets in the order of their list, so that the packets of one
// group (same origin and destination) follow each other; the messages of a group are merged into
// one batch, which is written out when the group ends, at a batch limit, or when memory is short.
//
// Nothing of an input packet is changed until every batch has been written: the new packets
// exist under ".$KT" first and are renamed to ".PKT" at the end; only when that worked are the
// old packets deleted or renamed to ".PK$". A packet that broke off, or that holds a message too
// big to take, is never deleted: its messages before the break are sorted like all others, and
// the file is kept under ".PK$" so that the bytes behind the break remain for the sysop.
#include "run/sort_run.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/text.h"
#include "config/config.h"
#include "log/reporter.h"
#include "pkt/packet_reader.h"
#include "platform/platform.h"
#include "prodcodes/product_codes.h"
#include "run/packet_swap.h"
#include "sort/pkt_mem.h"
#include "writer/packet_writer.h"

namespace korvant {
namespace {

// The product and its revision as the header's kind names them; a 2.2 header counts as plain.
std::string ProducerText(const TPKTHeader& header, THeaderKind kind) {
  if (kind != THeaderKind::TwoPlus) {
    return " (" + ProductName(header.ProdCodeLo) + " " + IntToStr(header.ProdRevMajor) + ")";
  }
  return " (" + ProductName(static_cast<std::uint16_t>(header.ProdCodeHi * 256 + header.ProdCodeLo)) +
         " " + IntToStr(header.ProdRevMajor) + "." + IntToStr(header.ProdRevMinor) + " [2+])";
}

class TSortRun {
 public:
  explicit TSortRun(TRunContext& ctx) : Ctx_(ctx) {}
  void Run();

 private:
  [[noreturn]] void FileFatal(const TStatus& status, std::string_view message) {
    FatalExit(Ctx_, FileFailureCode(status), message, status.SysError);
  }
  std::string MemoryFigures() {
    return "MemAvail: " + IntToStr(Ctx_.Memory.MemAvail()) +
           "  MaxAvail: " + IntToStr(Ctx_.Memory.MaxAvail());
  }
  std::unique_ptr<TPKTMem> NewBatch() {
    return std::make_unique<TPKTMem>(Cfg_.SortBy, Cfg_.IgnoreRe, Ctx_.Memory, ListArrays_);
  }
  void ReadPacket(std::size_t index);
  void ReadMessages(TPacketReader& reader, std::size_t index, const std::string& address);
  void ShowReadLine(const std::string& name);
  bool BatchFull() const;
  enum class TWriteOut { NewGroup, SameGroup, Last };
  void WriteOutBatch(TWriteOut next);
  void StartGroup();
  bool LeaveGroupAsIs();
  void TakeOutLeftPackets();
  void Statistics(double seconds);

  TRunContext& Ctx_;
  TReporter& Report_ = Ctx_.Report;
  const TConfig& Cfg_ = Ctx_.Settings;
  const TWriterSettings WriterSettings_{Cfg_.Outbound, Cfg_.SplitSize, Cfg_.MaxOutPktCount,
                                        Cfg_.MaxOutPktSize};
  TPacketWriter Writer_{WriterSettings_, Ctx_.Files, Ctx_.Clock, Ctx_.Report, Ctx_.Memory};
  // The arrays of the batch's list, which each batch's list takes over from the one before.
  TMsgListArrays ListArrays_;
  std::unique_ptr<TPKTFileList> InPKTList_;
  std::vector<TNewPacket> NewPackets_;
  std::unique_ptr<TPKTMem> Batch_;
  TPKTHeader SavedHeader_;
  std::string GroupKey_;   // of the packet being read: the group of the batch being collected
  // Whether a packet of that group was read at all: one whose packets all changed or vanished
  // before they could be read has no batch to write, not even an empty one.
  bool GroupRead_ = false;
  // Whether a batch of the group has been written before its end: the rest of the group is no
  // empty packet then.
  bool GroupWritten_ = false;
  // When the inbound is the outbound, a group whose packets are already what this run would
  // write is left as it is, so that a run over its own output changes nothing. The group being
  // read, for that: its packets, the messages each held, and whether it still qualifies (every
  // packet read whole, with nothing behind its terminator, as one batch).
  const bool InIsOut_ = CanonicalDir(Cfg_.Inbound) == CanonicalDir(Cfg_.Outbound);
  std::vector<std::size_t> GroupPackets_;
  std::vector<std::int32_t> GroupPacketMsgs_;
  bool GroupAsRead_ = true;
  std::vector<std::size_t> LeftAsIs_;   // in the order of the list
  // The messages and bytes read: of the packet being read, and of every packet finished.
  struct TPacketCounts {
    std::int64_t Msgs = 0;
    std::int64_t Bytes = 0;
  };
  TPacketCounts Read_;
  std::int64_t TotalMsgs_ = 0, TotalBytes_ = 0;
  std::uint32_t MsgsWritten_ = 0;   // by the run's earlier batches; numbers split messages
  std::int64_t ReadsBegun_ = 0;     // of a message or the terminator, in every packet of the run
};

void TSortRun::Run() {
  Report_(3, MemoryFigures());
  LockRunDirectories(Ctx_, Cfg_.Inbound, Cfg_.Outbound);
  RecoverInterruptedRun(Ctx_, Cfg_.Outbound);
  std::vector<TSkippedPacket> skipped;
  const TSysError listError =
      FindPackets(Ctx_, Cfg_.Inbound, Cfg_.PointMail, InPKTList_, skipped);
  if (listError != 0) {
    FatalExit(Ctx_, ErrFileAccess,
              "Verzeichnis [" + (Cfg_.Inbound.empty() ? std::string("./") : Shown(Cfg_.Inbound)) +
                  "] kann nicht gelesen werden !\r" + SysErrorText(listError));
  }
  for (const TSkippedPacket& packet : skipped) {
    if (const std::string line = SkippedLine(packet); !line.empty()) Report_.Warn(line);
  }
  if (!InPKTList_) {
    const std::string text = "Keine PKT-Datei oder PointMail in [" + Shown(Cfg_.Inbound) + "]";
    Report_(0, text);
    ConsoleLine("Programm beendet!");
    return;
  }
  Report_(0, "Lese " + IntToStr(static_cast<std::int64_t>(InPKTList_->Count())) + " PKT-Datei(en)");
  if (Report_.Reports(3)) LogPacketList(Report_, *InPKTList_);

  Report_.Log().Flush();   // what discovery found is in the log before the reading begins
  Batch_ = NewBatch();
  RemoveNewPacketsOnFatalExit(Ctx_, Cfg_.Outbound);
  const double start = Ctx_.Clock.MonotonicSeconds();
  for (std::size_t i = 0; i < InPKTList_->Count(); ++i) ReadPacket(i);
  WriteOutBatch(TWriteOut::Last);
  TakeOutLeftPackets();
  Report_.Log().Flush();   // the reading and writing are in the log before the old packets go
  const TSwapResult swap = ReplacePackets(Ctx_, NewPackets_, *InPKTList_);
  Statistics(Ctx_.Clock.MonotonicSeconds() - start);
  // Mail still waits in ".$KT" files or old packets: a tosser started next must not take this
  // for a finished run.
  if (swap == TSwapResult::Unfinished)
    FatalExit(Ctx_, ErrRunUnfinished, "Nachrichten warten noch in *.$KT oder alten PKTs; der n\x84"
                                      "chste Start schlie\xE1t die Arbeit ab");
  // The run cannot know where those packets went; a sysop must, before they come back and
  // bring their messages a second time.
  if (swap == TSwapResult::OldPacketsLeft)
    FatalExit(Ctx_, ErrRunUnfinished,
              "Alte PKTs wurden w\x84hrend des Laufs ver\x84ndert oder sind verschwunden;\rihre "
              "gelesenen Nachrichten stehen schon in den neuen PKTs und k\x84men mit ihnen "
              "doppelt");
}

void TSortRun::ReadPacket(std::size_t index) {
  // Discovery read the header and made the group key; the packet is read through the file
  // discovery kept open for it, or opened once more for its messages.
  const TPKTFileList& list = *InPKTList_;
  const std::string& groupKey = list.GroupKey(index);
  if (!GroupKey_.empty() && GroupKey_ != groupKey) WriteOutBatch(TWriteOut::NewGroup);
  if (index == 0 || GroupKey_ != groupKey) StartGroup();
  GroupKey_ = groupKey;
  GroupPackets_.push_back(index);
  const std::string name = list.FileName(index);
  Read_ = TPacketCounts{};
  TPacketReader reader(Ctx_.Files, Ctx_.Memory, Ctx_.Arena, name);
  // A packet that changed since it was found is not read: its group is withdrawn at the end of
  // the run and read whole by the next one. The file that was opened is the one compared, from
  // the look the system took at it on opening; one that cannot be opened may be gone, which is a
  // change too, and is otherwise an error.
  // A file discovery kept open is the one it looked at: its identity is the list's.
  std::unique_ptr<TFile> kept = InPKTList_->TakeOpened(index);
  const bool wasKept = kept != nullptr;
  const TStatus openStatus = reader.Open(std::move(kept));
  const bool opened = !openStatus;
  TFileIdentity openedIdentity;
  bool known = opened && reader.OpenedIdentity(openedIdentity);
  if (opened && wasKept && !known && list.Identity(index) != nullptr) {
    openedIdentity = *list.Identity(index);
    known = true;
  }
  bool changed = false;
  if (const TSysError error =
          CheckUnchanged(Ctx_.Files, *InPKTList_, index, changed,
                         known ? &openedIdentity : nullptr))
    FatalExit(Ctx_, ErrFileAccess, "Fehler beim Zugriff auf Datei [" + Shown(name) + "] !\r" +
                                       SysErrorText(error));
  if (changed) {
    static_cast<void>(reader.Close());
    GroupAsRead_ = false;
    return;   // told once, with its group, at the end of the run
  }
  GroupRead_ = true;
  if (!opened) {
    // The error line names the system's reason; for a file of another user's that the run may
    // not open, its owner and the chown that mends it follow.
    const std::string hint =
        AccessHint(name, openStatus.Code == ErrFileAccess ? openStatus.SysError : 0);
    FileFatal(openStatus, "Fehler beim \x99" "ffnen der Datei [" + Shown(name) + "] !" +
                              (hint.empty() ? std::string() : "\r" + hint));
  }
  SavedHeader_ = list.Header(index);
  Batch_->SetHeader(SavedHeader_);
  const THeaderKind kind = list.Kind(index);

  const std::string address = RouteText(SavedHeader_, kind);
  const std::string shown = Report_.Reports(1) ? ShownName(name) : std::string();
  if (Report_.Reports(1)) {
    const std::string line = "Lese " + shown + ": " + address + ProducerText(SavedHeader_, kind);
    ConsoleText(line + "\r");
    Report_.ToLog(1, line);
  }
  ReadMessages(reader, index, address);

  if (Report_.Reports(1)) {
    ConsoleLine("");
    std::string done = "Fertig " + shown + ": " + IntToStr(Read_.Msgs) + " Msgs " +
                       IntToStr(Read_.Bytes) + " Bytes";
    if (Read_.Msgs == 0 || Read_.Bytes == 0) done += "  [PKT ist leer!]";
    ConsoleLine(done);
    ConsoleLine("");
    Report_.ToLog(2, done);
    Report_.ToLog(2, "");
  }
  if (const TStatus status = reader.Close())
    FileFatal(status, "Fehler beim Schlie\xE1" "en der Datei [" + Shown(name) + "] !");
  // A packet left as it is keeps every byte: none may lie behind its terminator, where the
  // reader does not look.
  const std::int64_t readBytes =
      static_cast<std::int64_t>(PKTHeaderSize) + Read_.Bytes + MsgTypeSize;
  const TFileIdentity* const found = list.Identity(index);
  if (InPKTList_->Note(index).Kept || Read_.Msgs == 0 || found == nullptr ||
      found->Size != readBytes)
    GroupAsRead_ = false;
  GroupPacketMsgs_.push_back(static_cast<std::int32_t>(Read_.Msgs));
  TotalMsgs_ += Read_.Msgs;
  TotalBytes_ += Read_.Bytes;
}

void TSortRun::ReadMessages(TPacketReader& reader, std::size_t index,
                            const std::string& address) {
  const std::string& name = reader.FileName();
  if (const TStatus status = reader.SeekFirstMsg())
    FileFatal(status, "Fehler beim Positionieren in Datei [" + Shown(name) + "] !");
  std::uint32_t msgStart = reader.GetPos();

  for (;;) {
    // Every IdleEvery messages of the run, counted across its packets: a run of many small
    // packets gives the processor up no more often than one of a few long ones.
    if (ReadsBegun_++ % IdleEvery == 0) GiveUpTimeSlice();
    // A record the arena has no room for is memory that is short, as a block would be.
    std::unique_ptr<TPKTMsg> msg = TPKTMsg::Make(Ctx_.Arena);
    bool endOfPkt = false;
    const TStatus status = msg ? reader.ReadMsg(*msg, endOfPkt) : TStatus{ErrNoMem};
    const TResult result = status.Code;
    if (!endOfPkt && result == ErrOk) {
      const std::uint32_t size = msg->Size();
      if (Batch_->AddMsg(std::move(msg)))
        FatalExit(Ctx_, ErrProgramming, "TPKTMem.AddMsg: Programming Error");
      msgStart = reader.GetPos();
      Read_.Msgs += 1;
      Read_.Bytes += size;
      if (Report_.Reports(2)) {
        ConsoleText("Lese " + ShownName(name) + ": " + address + "  " + IntToStr(Read_.Msgs) +
                    " Msgs  " + IntToStr(Read_.Bytes) + " Bytes\r");
      }
      if (BatchFull()) {
        ShowReadLine(name);
        WriteOutBatch(TWriteOut::SameGroup);
      }
      continue;
    }
    if (result == ErrNoMem) {
      if (msg) msg->FreeBlocks();
      // Writing out an empty batch frees nothing; reading again would fail without end.
      if (Batch_->MsgCount == 0) {
        ConsoleLine("");
        FatalExit(Ctx_, ErrNoMem,
                  "Datei " + ShownName(name) + " an Position " + IntToStr(msgStart));
      }
      ShowReadLine(name);
      WriteOutBatch(TWriteOut::SameGroup);
      if (const TStatus seek = reader.Seek(msgStart))
        FileFatal(seek, "Fehler beim Positionieren in Datei [" + Shown(name) + "] !");
      continue;
    }
    if (result == ErrPktEnd) {
      ConsoleLine("");   // the progress line stays as it was
      Report_.Warn("Unerwartetes Ende der Datei " + ShownName(name));
      Report_.Warn("Fehler wird ignoriert");
      InPKTList_->Note(index).Kept = true;
    } else if (result == ErrFileAccess) {
      // A failing disk is no end of the packet: the run stops before it renames or deletes
      // anything, and the next run reads every packet again.
      ConsoleLine("");
      FatalExit(Ctx_, ErrFileAccess, "Fehler beim Lesen der Datei [" + Shown(name) + "] !\r" +
                                         SysErrorText(status.SysError));
    } else if (result == ErrMsgTooBig) {
      // One oversized message must not stop the node's mail on every run: the messages before
      // it are taken, the packet is kept whole for the sysop, and the run goes on.
      ConsoleLine("");
      const std::string warning = "Message zu gro\xE1 in Datei " + ShownName(name) +
                                  " an Position " + IntToStr(msgStart);
      Report_.Warn(warning);
      Report_.Warn("Fehler wird ignoriert");
      InPKTList_->Note(index).Kept = true;
    } else if (result != ErrOk) {
      ConsoleLine("");
      FatalExit(Ctx_, result,
                "Datei " + ShownName(name) + " an Position " + IntToStr(reader.GetPos()));
    }
    return;   // the packet has ended
  }
}

void TSortRun::ShowReadLine(const std::string& name) {
  if (!Report_.Reports(1)) return;
  const std::string line = "Gelesen " + ShownName(name) + ": " + IntToStr(Read_.Msgs) +
                           " Msgs " + IntToStr(Read_.Bytes) + " Bytes";
  ConsoleLine("");
  ConsoleLine(line);
  Report_.ToLog(3, line);
}

bool TSortRun::BatchFull() const {
  return (Cfg_.MaxMessageCount != 0 && Batch_->MsgCount >= Cfg_.MaxMessageCount) ||
         (Cfg_.MaxMessageSize != 0 && Batch_->ByteCount / 1024 >= Cfg_.MaxMessageSize) ||
         (Batch_->Messages() != nullptr && Batch_->Messages()->Count() >= MaxBatchItems);
}

void TSortRun::StartGroup() {
  GroupRead_ = false;
  GroupWritten_ = false;
  GroupPackets_.clear();
  GroupPacketMsgs_.clear();
  GroupAsRead_ = true;
}

bool TSortRun::LeaveGroupAsIs() {
  if (!InIsOut_ || !GroupAsRead_ || GroupPackets_.empty() ||
      !WritesAsRead(*Batch_, WriterSettings_, GroupPacketMsgs_))
    return false;
  for (std::size_t index : GroupPackets_) {
    Report_(1, "PKT-Datei " + ShownName(InPKTList_->FileName(index)) +
                   " ist schon sortiert und bleibt, wie sie ist");
    LeftAsIs_.push_back(index);
  }
  Report_(1, "");
  return true;
}

// A packet left as it is is neither renamed nor deleted at the end of the run: it leaves the list
// of old packets.
void TSortRun::TakeOutLeftPackets() {
  for (std::size_t i = LeftAsIs_.size(); i-- > 0;) static_cast<void>(InPKTList_->Take(LeftAsIs_[i]));
  LeftAsIs_.clear();
}

void TSortRun::WriteOutBatch(TWriteOut next) {
  Report_.Log().Flush();   // the packets read are in the log before their batch is sorted
  TBatchWritten written;
  if (next == TWriteOut::SameGroup) {
    GroupAsRead_ = false;   // the group leaves in more than one batch
    GroupWritten_ = GroupWritten_ || Batch_->MsgCount != 0;
  }
  // A group that was read has its batch written, an empty one too (the writer says that it is),
  // unless an earlier batch of the group took every message.
  const bool write = Batch_->MsgCount != 0 || (GroupRead_ && !GroupWritten_);
  if (write && (next == TWriteOut::SameGroup || !LeaveGroupAsIs())) {
    if (const TStatus status = Writer_.WriteBatch(*Batch_, MsgsWritten_, written))
      FileFatal(status, WriteFailureText(status, written));
    MsgsWritten_ += written.Msgs;
  }
  for (std::string& name : written.Made) NewPackets_.push_back({std::move(name), GroupKey_});
  Batch_.reset();
  if (next != TWriteOut::Last) {
    Batch_ = NewBatch();
    // A new group sets its header when its first packet is opened.
    if (next == TWriteOut::SameGroup) Batch_->SetHeader(SavedHeader_);
  }
}

void TSortRun::Statistics(double seconds) {
  ConsoleLine("");
  ConsoleLine("Sortieren beendet ");
  Report_(0, "Timer: " + RealToStr(seconds, 0, 2) + " sec");
  const std::string result = "Ergebnis: " + IntToStr(TotalMsgs_) + " Msgs / " +
                             IntToStr(TotalBytes_) + " Bytes ";
  ConsoleText(result + "=> ");
  Report_.ToLog(0, result);
  // A run shorter than the timer's hundredth of a second is counted as one hundredth, so the
  // rates stay finite and plausible.
  const double rateSeconds = std::max(seconds, 0.01);
  const std::string rates =
      RealToStr(static_cast<double>(TotalMsgs_) / rateSeconds, 0, 2) + " Msgs/sec " + "/ " +
      RealToStr(static_cast<double>(TotalBytes_) / rateSeconds / 1024, 0, 2) + " KBytes/sec";
  ConsoleLine(rates);
  Report_.ToLog(0, std::string(10, ' ') + rates);
  Report_(2, IntToStr(static_cast<std::int64_t>(NewPackets_.size())) + " neue Files angelegt");
  if (Report_.Reports(9)) {
    Report_(9, "Vor Free Processed " + MemoryFigures());
    NewPackets_.clear();
    Report_(9, "Nach Free ProcessedList " + MemoryFigures());
    Report_(9, "Vor Free InPKTList " + MemoryFigures());
    InPKTList_.reset();
    Report_(9, "Nach Free InPKTList " + MemoryFigures());
  }
  Report_(3, MemoryFigures());
}

}  // namespace

void LogPacketList(TReporter& report, const TPKTFileList& list) {
  for (std::size_t i = 0; i < list.Count(); ++i) {
    report.ToLog(3, Shown(list.FileName(i)) + ":\r  " + RouteText(list.Header(i), list.Kind(i)));
  }
  report.ToLog(3, "");
}

void SortRun(TRunContext& ctx) {
  TSortRun run(ctx);
  run.Run();
}

}  // namespace korvant
