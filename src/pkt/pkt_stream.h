// TPKTStream: the stream an input packet is read through, a file opened for reading only and one
// buffer over it. The buffer holds BufFill bytes of the file starting at file position BufStart;
// the current position is BufStart + BufPos. The file itself is touched only when the buffer
// moves: FillBuffer loads it (one seek where the file does not stand there already, one read). A
// Seek that stays inside the buffered bytes touches no file at all.
//
// The stream loads each stretch of the file into a fresh buffer in the message arena, where the
// bytes stay as long as a message shares them (Buffered): a message that lies whole in the buffer
// is taken from where it was read, not copied. When the arena has no room, the stretch goes into
// the stream's own buffer, which lends nothing. New packets are written by TPKTFile, which has a
// buffer of its own.
//
// Failures never stop the program: an operation that fails returns a status with one of the se...
// codes, the system's error behind it and the stream's file name; positions keep the values they
// had reached. All file access goes through the TFileSystem the stream is given, so tests can put
// faults there.
//
// The stream charges its memory budget with BufSize + 2 bytes for its own buffer, which it holds
// from construction to destruction. The destructor closes an open file quietly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "pkt/msg_arena.h"
#include "platform/platform.h"

namespace korvant {

using TStreamError = TResult;   // the streams' own codes, below

inline constexpr TStreamError seOk = 0;
inline constexpr TStreamError seNoName = -2;       // SetName, Reset or OpenWrite without a name
inline constexpr TStreamError seAlreadyOpen = -3;  // SetName, Reset or OpenWrite while open
inline constexpr TStreamError seOpenClose = -4;    // the system refused to open, create or close
inline constexpr TStreamError seNotOpen = -5;      // transfer, Seek or Close while closed
inline constexpr TStreamError seSeek = -6;         // positioning in the file failed
inline constexpr TStreamError seRead = -7;         // reading failed, or a read of 0 bytes
inline constexpr TStreamError seWrite = -8;        // writing failed, a write of 0 bytes, or
                                                   // one where the file takes nothing
inline constexpr TStreamError seNoMem = -9;        // Reset or OpenWrite: no buffer to be had

inline constexpr std::size_t MaxStreamBufSize = 65526;

// A failure of a stream, or of the writing of a new packet, as that of its packet file:
// ErrFileAccess with the stream's code as Cause. Success stays success.
inline TStatus FileAccess(TStatus stream) {
  if (!stream) return stream;
  stream.Cause = stream.Code;
  stream.Code = ErrFileAccess;
  return stream;
}

// The code with which a fatal stop names a packet file's failure: the stream's own code behind
// ErrFileAccess, else the code itself (ErrBufferFit ...).
inline TResult FileFailureCode(const TStatus& status) {
  return status.Code == ErrFileAccess ? status.Cause : status.Code;
}

class TPKTStream {
 public:
  // bufSize above MaxStreamBufSize is lowered to it; 0 is taken as 1 (a buffer without room
  // could never move on). The caller checks beforehand that the memory is there; should the
  // system refuse it all the same, the stream opens nothing (seNoMem). The file is opened in
  // `files`, the buffer charged to `memory`, and what is loaded lent from `arena`. All of them
  // must outlive the stream.
  TPKTStream(TFileSystem& files, TMemoryBudget& memory, TMsgArena& arena,
             std::string_view fileName, std::size_t bufSize);
  ~TPKTStream();
  TPKTStream(const TPKTStream&) = delete;
  TPKTStream& operator=(const TPKTStream&) = delete;

  TStatus SetName(std::string_view name);
  // Opens the existing file for reading only and loads the buffer from its start, so that a
  // packet that may only be read can still be read. A file already open for reading under the
  // stream's name (`opened`, standing at its start) is taken instead of opening the name again.
  TStatus Reset(std::unique_ptr<TFile> opened = nullptr);
  TStatus Close();

  std::uint32_t GetPos() const { return BufStart_ + BufPos_; }
  TStatus Seek(std::uint32_t pos);

  // Copies up to dest.size() bytes from the current position into `got` of them; fewer only at
  // the end of the file, which is no error. On a failure `got` tells what came before it.
  TStatus ReadBlock(std::span<char> dest, std::size_t& got);
  // Copies bytes up to and including the first NUL, at most dest.size() of them.
  TStatus ReadToNul(std::span<char> dest, std::size_t& got);
  // The bytes loaded and not yet read, from the current position on; empty when the stream does
  // not share its buffer. They stay where they are while a block shares them (TMsgArena::Share):
  // a stream that moves on loads a fresh buffer instead of overwriting this one.
  std::string_view Buffered() const;
  // Moves the position on by `count` bytes of Buffered(), which may be lent out from then on.
  void Skip(std::size_t count);
  // Loads a fresh buffer from the current position on, when the buffer is shared, was filled
  // to the brim and the position is not at its start: what follows then lies whole in it as far
  // as it fits. The room behind the bytes lent out of the last buffer is given back. `loaded`
  // tells whether it loaded; a failing read is the status.
  TStatus Reload(bool& loaded);

  bool IsOpen() const { return IsOpen_; }
  const std::string& Name() const { return Name_; }
  // The identity of the open file as the system told it on opening (TFile::Identity); false
  // when it did not, or nothing is open.
  bool OpenedIdentity(TFileIdentity& identity) const {
    return IsOpen_ && File_ && File_->Identity(identity);
  }
  std::uint16_t BufSize() const { return BufSize_; }

 private:
  // `sysError` is the system's number behind the failure (0: none).
  TStatus Fail(TStreamError code, TSysError sysError = 0) const {
    return TStatus{code, sysError, Name_};
  }
  // Loads the buffer from BufStart_; its first `kept` bytes are those saved in Buffer_ (Reload),
  // and the file is read behind them.
  TStatus FillBuffer(std::uint32_t kept = 0);
  std::size_t ChargedBytes() const { return std::size_t{BufSize_} + 2; }

  TFileSystem& Files_;
  TMemoryBudget& Memory_;
  TMsgArena& Arena_;
  char* Buf_ = nullptr;              // the buffer in use: Buffer_ or Shared_
  std::unique_ptr<char[]> Buffer_;   // the stream's own; null when the system refused it
  TMsgBytes Shared_;                 // the stretch last loaded into the arena, while it lends
  std::uint32_t LentEnd_ = 0;        // behind the last byte of Shared_ that Skip passed
  std::uint16_t BufSize_;
  std::uint16_t BufFill_ = 0;   // valid bytes in the buffer
  std::uint32_t BufStart_ = 0;  // file position of the first buffer byte
  std::uint32_t BufPos_ = 0;    // next byte to read, within the buffer
  std::string Name_;            // never cut: a cut path would name another file
  std::unique_ptr<TFile> File_;
  bool IsOpen_ = false;
  // Where the system's file position stands after the stream's last read, so that a buffer that
  // follows on needs no seek; UnknownPos after a failure.
  static constexpr std::uint64_t UnknownPos = UINT64_MAX;
  std::uint64_t FilePos_ = UnknownPos;
};

}  // namespace korvant
