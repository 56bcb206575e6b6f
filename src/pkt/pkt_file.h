// TPKTFile: one packet file, open for reading (an input packet) or for writing (an output
// packet). It owns its name, the size of its stream buffer, the stream while the file is open,
// the packet header and the group key that decides which input packets are merged. TPKTBase is
// what it shares with the message batch: the header, the header's kind and two counters that
// belong to the owner (no operation here changes MsgCount or ByteCount).
//
// Every operation returns its status and keeps nothing of it. A stream failure or a short
// transfer is ErrFileAccess, with the stream's own code as the status's Cause (seOpenClose,
// seWrite ...), the system's error and the file's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/result_codes.h"
#include "base/status.h"
#include "pkt/pkt_format.h"
#include "pkt/pkt_msg.h"
#include "pkt/pkt_stream.h"

namespace korvant {

// Stream buffer of every input packet, for finding it and again for reading it: the largest a
// stream takes, so that a packet is read in as few calls as the stream allows (DOS had room for
// 32000 bytes only).
inline constexpr std::uint16_t DiscoveryBufSize = MaxStreamBufSize;

// The code with which a fatal stop names a packet file's failure: the stream's own code behind
// ErrFileAccess, else the code itself (ErrBufferFit ...).
inline TResult FileFailureCode(const TStatus& status) {
  return status.Code == ErrFileAccess ? status.Cause : status.Code;
}

class TPKTBase {
 public:
  TPKTBase() = default;
  virtual ~TPKTBase() = default;

  void SetHeader(const TPKTHeader& header) { Header_ = header; }   // the kind stays
  const TPKTHeader& Header() const { return Header_; }
  // The kind decoded when the header was read; Plain for an object that read none (a batch, an
  // output packet). PlainType2 is true for every kind but 2+.
  THeaderKind Kind() const { return Kind_; }
  bool PlainType2() const { return Kind_ != THeaderKind::TwoPlus; }

  std::int64_t MsgCount = 0;    // the owner's counters
  std::int64_t ByteCount = 0;

 protected:
  TPKTHeader Header_;
  THeaderKind Kind_ = THeaderKind::Plain;
};

class TPKTFile : public TPKTBase {
 public:
  // The file is opened in `files` and its stream's buffer charged to `memory`; an input packet's
  // stream lends from `arena` (an output packet needs none). All of them must outlive the file.
  TPKTFile(TFileSystem& files, TMemoryBudget& memory, TMsgArena* arena, std::string fileName,
           std::uint16_t bufSize, bool ignoreRe);
  ~TPKTFile() override;   // closes quietly if the owner has not closed
  TPKTFile(const TPKTFile&) = delete;
  TPKTFile& operator=(const TPKTFile&) = delete;

  void SetFileName(std::string fileName) { FileName_ = std::move(fileName); }   // never cut
  const std::string& FileName() const { return FileName_; }
  void SetBufSize(std::uint16_t bufSize) { BufSize_ = bufSize; }
  std::uint16_t BufSize() const { return BufSize_; }
  const std::string& GroupKey() const { return GroupKey_; }
  bool IgnoreRe() const { return IgnoreRe_; }

  // ErrBufferFit when MaxAvail() < BufSize + 2 (nothing is opened); ErrFileAccess when the
  // stream cannot open the file. Input packets are opened for reading only.
  TStatus OpenRead();
  // Creates the file or empties an existing one; with `exclusive` an existing name fails.
  TStatus OpenWrite(bool exclusive = false);
  // Writes pending bytes, closes the file and returns the buffer. Closing a file that is not
  // open is no error.
  TStatus Close();
  // Puts everything written so far on disk; ErrFileAccess when the system fails to.
  TStatus Sync();
  // Has the system start putting everything written so far on disk, without waiting.
  TStatus StartSync();

  // Reads the 58 header bytes from the start: ErrFileAccess when there are fewer; ErrNotPkt
  // when PktVer is not 2. With either of 0 and ErrNotPkt, Kind and GroupKey are set.
  TStatus ReadHeader();
  // The same for the 58 header bytes `raw` that the caller read itself (PKTHeaderSize of them).
  TStatus TakeHeader(std::string_view raw);
  TStatus SeekFirstMsg();   // to the first byte behind the header
  // ErrPointMail for a plain header (not 2.2) whose origin net/node equals its destination
  // net/node, else 0.
  TStatus CheckPointMail() const;
  // Writes the 58 bytes of the header at the start of the new file, before anything else (a
  // stream writes only at the end of its file); the stream then stands behind them.
  TStatus WriteHeader();
  TStatus WritePKTTail();   // the two zero bytes at the current position
  // The message's blocks in order, exactly as they were read. They are written from where they
  // are, so they must stay, unchanged, until the file is closed or synced; a failing write may
  // show only then.
  TStatus WriteMsg(const TPKTMsg& msg);
  // Takes the next packed message into `msg` (a fresh one). endOfPkt is set at the terminator,
  // and wherever the file ends before a whole message header. Results: 0 (a message, or the
  // terminator with endOfPkt), ErrPktEnd (the packet broke off: the file ended without its
  // terminator, in a message or where one would begin; the caller reports it), ErrNoMem
  // (the stream is then inside the message: seek back and read again), ErrMsgTooBig,
  // ErrFileAccess (the file could not be read: the status's Cause and SysError tell why; this is
  // never taken as the end of the packet).
  TStatus ReadMsg(TPKTMsg& msg, bool& endOfPkt);

  // A failure of this file's stream as the file's own: ErrFileAccess with the stream's code as
  // Cause; success stays success.
  static TStatus FileAccess(TStatus stream);
  void MakeGroupKey() { GroupKey_ = korvant::MakeGroupKey(Header_, Kind_); }

  bool IsOpen() const { return Stream_.has_value(); }
  // The identity of the file as it was opened (TPKTStream::OpenedIdentity).
  bool OpenedIdentity(TFileIdentity& identity) const {
    return Stream_ && Stream_->OpenedIdentity(identity);
  }
  // The open file's stream (GetPos, Seek, WriteBlock); valid only while IsOpen().
  TPKTStream& Stream() { return *Stream_; }

 private:
  TStatus Open(bool forWriting, bool exclusive);
  TStatus NotOpen() const { return {ErrFileAccess, 0, FileName_, seNotOpen}; }
  TStatus Failed(TResult code) const { return {code, 0, FileName_}; }
  bool MemoryFits(std::int64_t reserve) const;
  bool ReadBufferedMsg(TPKTMsg& msg, bool& endOfPkt, TStatus& result);

  TFileSystem& Files_;
  TMemoryBudget& Memory_;
  TMsgArena* Arena_;
  std::optional<TPKTStream> Stream_;   // engaged while the file is open
  std::string FileName_;
  std::uint16_t BufSize_;
  std::string GroupKey_;
  bool IgnoreRe_;
};

}  // namespace korvant
