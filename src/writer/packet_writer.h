// The packet writer: one batch becomes one or more new packet files in the outbound directory,
// named from the packed date and time with the temporary extension ".$KT", within the configured
// limits on messages and kilobytes per packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "log/reporter.h"
#include "pkt/pkt_file.h"
#include "sort/pkt_mem.h"

namespace korvant {

// Stream buffer of every output packet.
inline constexpr std::uint16_t OutBufSize = 32000;

// What the writer needs of the configuration.
struct TWriterSettings {
  std::string Outbound;                // empty (the current directory) or ending in a separator
  std::uint16_t SplitSize = 0;         // a message of this size or more leaves in parts; 0: never
  std::int32_t MaxOutPktCount = 0;     // messages per new packet; 0: no limit
  std::int32_t MaxOutPktSize = 0;      // KB per new packet; 0: no limit
};

// Where writing a batch stopped, for the words the run gives it.
enum class TWriteStep : std::uint8_t {
  None,
  Buffer,   // the largest free block holds no stream buffer worth having (FreeBytes tells it)
  Create,   // the new packet could not be created
  Write,    // its header or a message could not be written
  Tail,     // its terminator could not be written
  Close,    // it could not be closed, or not be started on its way to disk
};

// What one call of WriteBatch did.
struct TBatchWritten {
  std::uint32_t Msgs = 0;            // messages written, once the whole batch is
  std::vector<std::string> Made;     // every finished packet's name (".$KT", closed), in order
  // After a failure: where it stopped, and whether the packet that could not be finished was
  // removed again (it was when it could be).
  TWriteStep FailedAt = TWriteStep::None;
  bool Removed = false;
  std::int64_t FreeBytes = 0;        // TWriteStep::Buffer: the largest free block
};

// Writes batches as new packets, one batch after the other, for a run: names are searched on
// from the run's next number (0 at the start), so that the numbers it used are not tried again.
// It opens and deletes files in `files`, takes the date and the names from `clock`, reports
// through `report` and charges the output buffer to `memory`; all of them must outlive it.
class TPacketWriter {
 public:
  TPacketWriter(const TWriterSettings& settings, TFileSystem& files, TClock& clock,
                TReporter& report, TMemoryBudget& memory);

  // Writes the batch's messages in their order into new packets and appends each finished
  // packet's name to `written.Made`. Every packet carries the batch's header with the clock's
  // date (a 2.2 header goes out unchanged); the batch itself is not changed. `msgNoBase` is the
  // number of messages written by the run's earlier batches; split messages are numbered from
  // it. A failure ends the writing: its status is that of the step that failed (the packet's
  // ErrFileAccess with the stream's code as Cause, ErrBufferFit, ...), with the packet's name,
  // and `written` tells the step.
  TStatus WriteBatch(TPKTMem& batch, std::uint32_t msgNoBase, TBatchWritten& written);

 private:
  struct TWriting;
  TStatus CreateOutPkt(TWriting& w);
  TStatus SizeBuffer(TWriting& w);
  TStatus WriteOneMsg(TWriting& w, TPKTMsg& msg, std::uint32_t msgNo);
  TStatus CloseOutPkt(TWriting& w, std::int64_t msgs, std::int64_t bytes);
  TStatus Discard(TWriting& w, TStatus failed, TWriteStep step);
  TPKTHeader StampedHeader(TPKTHeader header);
  void AnnounceBatch(const TPKTHeader& header, std::int64_t msgs, std::int64_t bytes);
  std::string MemoryFigures();

  const TWriterSettings Settings_;
  TFileSystem& Files_;
  TClock& Clock_;
  TReporter& Report_;
  TMemoryBudget& Memory_;
  std::uint32_t NextNumber_ = 0;   // names below it were taken by this run
};

// The words of the fatal stop for a failure WriteBatch returned: "Fehler beim Schreiben in Datei
// [<name>] !" and the like, with a line telling that the unfinished packet was deleted where it
// was. Its code is FileFailureCode(status).
std::string WriteFailureText(const TStatus& status, const TBatchWritten& written);

// Whether writing the batch would give back the packets it was read from, message for message:
// its messages came in their sort order, none leaves in parts, and the writer would close
// its packets after just as many messages as each of those packets held (`packetMsgCounts`, in
// the order they were read).
bool WritesAsRead(const TPKTMem& batch, const TWriterSettings& settings,
                  const std::vector<std::int32_t>& packetMsgCounts);

}  // namespace korvant
