// TPacketReader: the messages of one input packet, in the order they stand in it. It reads the
// packet through a stream (TPKTStream) that loads each stretch of the file into the message arena,
// and a message that lies whole in what was loaded keeps its bytes there: the arena lends them to
// the message's blocks. The reader keeps nothing of what it met: every operation returns its
// status. A failure of the stream is ErrFileAccess, with the stream's own code as the status's
// Cause (seOpenClose, seRead ...), the system's error and the file's name.
//
// The subject key the reader makes is the subject upper-cased; a reply prefix is taken off where
// the sort wants it (TPKTMem).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"
#include "pkt/msg_arena.h"
#include "pkt/pkt_msg.h"
#include "pkt/pkt_stream.h"
#include "platform/platform.h"

namespace korvant {

// Stream buffer of every input packet, for finding it and again for reading it: the largest a
// stream takes, so that a packet is read in as few calls as the stream allows (DOS had room for
// 32000 bytes only).
inline constexpr std::uint16_t DiscoveryBufSize = MaxStreamBufSize;

class TPacketReader {
 public:
  // The packet is opened in `files`, its stream's buffer charged to `memory` and its messages'
  // bytes taken from `arena`; all of them must outlive the reader.
  TPacketReader(TFileSystem& files, TMemoryBudget& memory, TMsgArena& arena, std::string fileName,
                std::uint16_t bufSize = DiscoveryBufSize);
  ~TPacketReader();   // closes quietly if the owner has not closed
  TPacketReader(const TPacketReader&) = delete;
  TPacketReader& operator=(const TPacketReader&) = delete;

  const std::string& FileName() const { return FileName_; }
  std::uint16_t BufSize() const { return BufSize_; }

  // Opens the packet for reading only. ErrBufferFit when MaxAvail() < BufSize + 2 (nothing is
  // opened); ErrFileAccess when the stream cannot open the file. `opened`, when given, is the
  // packet's file as discovery left it open (TFoundPacket::Opened): it is read instead of opening
  // the name again, and closed with the reader.
  TStatus Open(std::unique_ptr<TFile> opened = nullptr);
  // Closing a packet that is not open is no error.
  TStatus Close();
  TStatus SeekFirstMsg();   // to the first byte behind the header
  // Takes the next packed message into `msg` (a fresh one). endOfPkt is set at the terminator,
  // and wherever the file ends before a whole message header. Results: 0 (a message, or the
  // terminator with endOfPkt), ErrPktEnd (the packet broke off: the file ended without its
  // terminator, in a message or where one would begin; the caller reports it), ErrNoMem
  // (the reader is then inside the message: Seek back to its start and read again),
  // ErrMsgTooBig, ErrFileAccess (the file could not be read: the status's Cause and SysError tell
  // why; this is never taken as the end of the packet).
  TStatus ReadMsg(TPKTMsg& msg, bool& endOfPkt);
  // Where the next message begins after a ReadMsg that took one, and going back there.
  std::uint32_t GetPos() const;
  TStatus Seek(std::uint32_t pos);

  bool IsOpen() const { return Stream_.has_value(); }
  // The identity of the file as it was opened (TPKTStream::OpenedIdentity).
  bool OpenedIdentity(TFileIdentity& identity) const {
    return Stream_ && Stream_->OpenedIdentity(identity);
  }
  // The bytes the stream has loaded and not yet given out (TPKTStream::Buffered).
  std::string_view Buffered() const { return Stream_ ? Stream_->Buffered() : std::string_view(); }

 private:
  TStatus NotOpen() const { return {ErrFileAccess, 0, FileName_, seNotOpen}; }
  TStatus Failed(TResult code) const { return {code, 0, FileName_}; }
  bool MemoryFits(std::int64_t reserve) const;
  bool ReadBufferedMsg(TPKTMsg& msg, bool& endOfPkt, TStatus& result);

  TFileSystem& Files_;
  TMemoryBudget& Memory_;
  TMsgArena& Arena_;
  std::string FileName_;
  std::uint16_t BufSize_;
  std::optional<TPKTStream> Stream_;   // engaged while the packet is open
};

}  // namespace korvant
