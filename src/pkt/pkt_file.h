// TPKTFile: one new packet, written from its start to its end: the header, the messages exactly as
// they were read, the terminator. The file is created exclusively or emptied, and takes bytes only
// at its end; nothing is read back and nothing written twice.
//
// Its bytes reach the system in few large writes. Bytes that are copied (the header, the
// terminator, the parts of a split message) go into the file's own buffer; the blocks of a
// message are not copied at all (WriteMsg): they are gathered where the reader put them, together
// with what the buffer holds, and handed to the system in one write of the slices when about a
// megabyte is together (StreamGatherLimit), and at the latest when the file is closed or synced.
//
// Every operation returns its status and keeps nothing of it. A failure is ErrFileAccess, with
// the code of what failed as the status's Cause (seOpenClose, seWrite, seNotOpen ...), the
// system's error and the file's name. TPKTBase is what a new packet shares with the batch: the
// header.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result_codes.h"
#include "base/status.h"
#include "pkt/pkt_format.h"
#include "pkt/pkt_msg.h"
#include "pkt/pkt_stream.h"
#include "platform/platform.h"

namespace korvant {

// Bytes kept by WriteMsg go to the system when this many are gathered, and at the latest when the
// file closes or syncs.
inline constexpr std::size_t StreamGatherLimit = std::size_t{1} << 20;

class TPKTBase {
 public:
  TPKTBase() = default;
  virtual ~TPKTBase() = default;

  void SetHeader(const TPKTHeader& header) { Header_ = header; }
  const TPKTHeader& Header() const { return Header_; }

 protected:
  TPKTHeader Header_;
};

class TPKTFile : public TPKTBase {
 public:
  // The file is created in `files`, its buffer (bufSize above MaxStreamBufSize is lowered to it;
  // 0 is taken as 1) charged to `memory` while the file is open; both must outlive it.
  TPKTFile(TFileSystem& files, TMemoryBudget& memory, std::string fileName,
           std::uint16_t bufSize);
  ~TPKTFile() override;   // closes quietly if the owner has not closed
  TPKTFile(const TPKTFile&) = delete;
  TPKTFile& operator=(const TPKTFile&) = delete;

  void SetFileName(std::string fileName) { FileName_ = std::move(fileName); }   // never cut
  const std::string& FileName() const { return FileName_; }
  void SetBufSize(std::uint16_t bufSize) { BufSize_ = bufSize; }
  std::uint16_t BufSize() const { return BufSize_; }

  // Creates the file or empties an existing one; with `exclusive` an existing name fails.
  // ErrBufferFit when MaxAvail() < BufSize + 2 (nothing is created).
  TStatus OpenWrite(bool exclusive = false);
  // Writes what is pending and closes the file; the buffer goes back. Closing a file that is
  // not open is no error. A file whose last bytes could not be written is closed all the same.
  TStatus Close();
  // Puts everything written so far on disk; ErrFileAccess when the system fails to.
  TStatus Sync();
  // Has the system start putting everything written so far on disk, without waiting.
  TStatus StartSync();

  // Writes the 58 bytes of the header at the start of the new file, before anything else; once
  // anything stands in the file, it is refused (seWrite) and changes nothing.
  TStatus WriteHeader();
  TStatus WritePKTTail();   // the two zero bytes at the end
  // The message's blocks in order, exactly as they were read. They are written from where they
  // are, so they must stay, unchanged, until the file is closed or synced; a failing write may
  // show only then.
  TStatus WriteMsg(const TPKTMsg& msg);
  // Copies `bytes` to the end of the file (seWrite for none).
  TStatus WriteBlock(std::span<const char> bytes);

  bool IsOpen() const { return File_ != nullptr; }
  // The bytes written so far, gathered ones included.
  std::uint32_t GetPos() const { return Written_ + static_cast<std::uint32_t>(Pending()); }

 private:
  TStatus Fail(TStreamError code, TSysError sysError = 0) const {
    return FileAccess(TStatus{code, sysError, FileName_});
  }
  std::size_t Pending() const { return Gathering_ ? GatheredBytes_ : BufFill_; }
  // Writes the buffer, when it holds bytes not gathered.
  TStatus FlushBuffer();
  // Writes the gathered slices; the file then stands behind them with an empty buffer.
  TStatus FlushGathered();
  void StartGathering();
  void Gather(const char* bytes, std::size_t count);
  TStatus ToDisk(bool wait);
  std::size_t ChargedBytes() const { return std::size_t{Size_} + 2; }

  TFileSystem& Files_;
  TMemoryBudget& Memory_;
  std::string FileName_;
  std::uint16_t BufSize_;
  // While the file is open:
  std::unique_ptr<TFile> File_;
  std::unique_ptr<char[]> Buffer_;
  std::uint16_t Size_ = 0;       // of Buffer_
  std::uint16_t BufFill_ = 0;    // bytes in the buffer not yet handed to the system
  std::uint32_t Written_ = 0;    // bytes handed to the system: the file's end
  // While gathering, the bytes written since Written_ are the slices in Gathered_: kept bytes of
  // the caller and copied ones in the buffer, whose first BufFill_ bytes are then in use.
  bool Gathering_ = false;
  std::size_t GatheredBytes_ = 0;
  std::vector<TIoSlice> Gathered_;
};

}  // namespace korvant
