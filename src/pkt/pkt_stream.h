// TPKTStream: random access to one file through a single buffer that serves reading and writing
// alike. The buffer holds BufFill bytes of the file starting at file position BufStart; the
// current position is BufStart + BufPos. The file itself is touched only when the buffer moves:
// FillBuffer loads it (one seek, one read) and Flush writes it back (one seek, one write), the
// latter only when the buffer is Dirty. A Seek that stays inside the buffered bytes touches no
// file at all.
//
// A stream opened with Reset reads an existing file and writes nothing. A stream made with
// Rewrite writes its new file from the start on, each write at the file's end; it may move back
// and read what it wrote, but a write anywhere inside the file is refused (seWrite).
//
// Failures never stop the program: an operation that fails returns a status with one of the se...
// codes, the system's error behind it and the stream's file name; positions and counters keep the
// values they had reached. All file access goes through the TFileSystem the stream is given, so
// tests can put faults there.
//
// The stream charges its memory budget with BufSize + 2 bytes for its own buffer, which it holds
// from construction to destruction. A stream that reads loads each stretch of the file into a
// fresh buffer in its message arena, where the bytes stay as long as a message shares them
// (Buffered): a message that lies whole in the buffer is taken from where it was read, not
// copied. When the arena has no room, the stretch goes into the stream's own buffer, which lends
// nothing. A stream that writes uses its own buffer. The destructor closes an open file quietly;
// a caller that needs to know whether the last bytes reached the disk calls Close() first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "pkt/msg_arena.h"
#include "platform/platform.h"

namespace korvant {

using TStreamError = TResult;   // the stream's own codes, below

inline constexpr TStreamError seOk = 0;
inline constexpr TStreamError seNoName = -2;       // SetName, Reset or Rewrite without a name
inline constexpr TStreamError seAlreadyOpen = -3;  // SetName, Reset or Rewrite while open
inline constexpr TStreamError seOpenClose = -4;    // the system refused to open, create or close
inline constexpr TStreamError seNotOpen = -5;      // transfer, Seek or Close while closed
inline constexpr TStreamError seSeek = -6;         // positioning in the file failed
inline constexpr TStreamError seRead = -7;         // reading failed, or a read of 0 bytes
inline constexpr TStreamError seWrite = -8;        // writing failed, a write of 0 bytes, or
                                                   // one where the stream writes nothing
inline constexpr TStreamError seNoMem = -9;        // Reset or Rewrite: the buffer was not to be had

inline constexpr std::size_t MaxStreamBufSize = 65526;
// Kept bytes (WriteKept) go to the system when this many are gathered, and at the latest when the
// stream closes, syncs or moves.
inline constexpr std::size_t StreamGatherLimit = std::size_t{1} << 20;

class TPKTStream {
 public:
  // bufSize above MaxStreamBufSize is lowered to it; 0 is taken as 1 (a buffer without room
  // could never move on). The caller checks beforehand that the memory is there; should the
  // system refuse it all the same, the stream opens nothing (seNoMem). The file is opened in
  // `files`, the buffer charged to `memory`; a stream that reads lends from `arena` (none: it
  // lends nothing). All of them must outlive the stream.
  TPKTStream(TFileSystem& files, TMemoryBudget& memory, TMsgArena* arena,
             std::string_view fileName, std::size_t bufSize);
  ~TPKTStream();
  TPKTStream(const TPKTStream&) = delete;
  TPKTStream& operator=(const TPKTStream&) = delete;

  TStatus SetName(std::string_view name);
  // Opens the existing file for reading only and loads the buffer from its start, so that a
  // packet that may only be read can still be read.
  TStatus Reset();
  // Creates the file, or empties an existing one; with `exclusive` an existing name fails.
  TStatus Rewrite(bool exclusive = false);
  // Flushes a dirty buffer (on failure the file stays open), then closes.
  TStatus Close();
  // Writes a dirty buffer and has the system put the file's data on disk (seWrite on failure).
  TStatus Sync();
  // Writes a dirty buffer and has the system start putting the data on disk, without waiting.
  TStatus StartSync();

  std::uint32_t GetPos() const;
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
  // as it fits. The room behind the bytes lent out of the last buffer is given back. True when it
  // loaded; a failing read is the status.
  TStatus Reload(bool& loaded);

  // Writes all of src at the current position, which is the end of the file the stream made
  // (seWrite anywhere else, and in a stream that reads).
  TStatus WriteBlock(std::span<const char> src);
  // The same for bytes that stay where they are, unchanged, until the stream is closed, synced or
  // moved (Seek, a read): they are not copied but handed to the system together with what
  // follows, in few large writes.
  TStatus WriteKept(std::span<const char> src);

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
  TStatus Flush();
  // Writes the gathered slices and leaves the stream standing behind them with an empty buffer.
  TStatus FlushGathered();
  void StartGathering();   // at the end of the file (AtWriteEnd)
  void Gather(const char* bytes, std::size_t count);
  TStatus ToDisk(bool wait);
  std::size_t ChargedBytes() const { return std::size_t{BufSize_} + 2; }
  // Whether a write may go where the stream stands: at the end of the file it made.
  bool AtWriteEnd() const;

  TFileSystem& Files_;
  TMemoryBudget& Memory_;
  TMsgArena* Arena_;
  char* Buf_ = nullptr;              // the buffer in use: Buffer_ or Shared_
  std::unique_ptr<char[]> Buffer_;   // the stream's own; null when the system refused it
  TMsgBytes Shared_;                 // the stretch last loaded into the arena, while it lends
  bool Sharing_ = false;             // opened by Reset: reads, and lends what it loads
  std::uint32_t LentEnd_ = 0;        // behind the last byte of Shared_ that Skip passed
  std::uint16_t BufSize_;
  std::uint16_t BufFill_ = 0;   // valid bytes in the buffer
  std::uint32_t BufStart_ = 0;  // file position of the first buffer byte
  std::uint32_t BufPos_ = 0;    // next byte to read or write, within the buffer
  std::string Name_;            // never cut: a cut path would name another file
  std::unique_ptr<TFile> File_;
  bool IsOpen_ = false;
  bool Dirty_ = true;           // the buffer may hold bytes the file has not got yet
  std::uint32_t FileEnd_ = 0;   // the file's end, known when the stream made the file
  bool EndKnown_ = false;
  // Where the system's file position stands after the stream's last read or write, so that a
  // buffer that follows on needs no seek; UnknownPos after a failure.
  static constexpr std::uint64_t UnknownPos = UINT64_MAX;
  std::uint64_t FilePos_ = UnknownPos;
  // While gathering, the bytes written since GatherStart_ are the slices in Gathered_: kept bytes
  // of the caller and copied ones in the buffer, whose first BufFill_ bytes are then in use.
  bool Gathering_ = false;
  std::uint32_t GatherStart_ = 0;
  std::size_t GatheredBytes_ = 0;
  std::vector<TIoSlice> Gathered_;
};

}  // namespace korvant
