// TPKTMsg: one packed message in memory, from the reader that takes it out of an input packet to
// the writer that puts it into an output packet. It holds the message bytes exactly as they stood
// in the file (type word, TMsgHeader, names, subject, text and its NUL), cut into blocks of at
// most MsgBlockSize bytes, and the values derived from them for sorting and writing: the sort
// keys, the total Size and the positions of the variable fields.
//
// Positions (ToOfs ... TextOfs, ReadPos) count message bytes from 1; byte p lies in block
// (p - 1) / MsgBlockSize at index (p - 1) % MsgBlockSize. Block indexes in this interface count
// from 0.
//
// The message owns its blocks, which it takes from its arena. It charges the arena's memory
// budget with its own record while it exists and with every block's bytes from AllocBlock until
// FreeBlocks or destruction. An operation that
// finds no room for a block (the arena has no chunk left) says so and leaves the block empty: the
// reader then refuses the message with ErrNoMem.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "pkt/msg_arena.h"
#include "pkt/pkt_format.h"

namespace korvant {

inline constexpr std::size_t MsgBlockSize = 16384;
inline constexpr std::size_t MaxMsgBlocks = 16;
inline constexpr std::size_t MaxMsgSize = MsgBlockSize * MaxMsgBlocks;   // 262144
inline constexpr std::size_t DateKeyLen = 12;
inline constexpr std::size_t SubjectKeyLen = 72;
inline constexpr std::size_t AreaKeyLen = 50;
inline constexpr std::size_t MaxLineLen = 255;

struct TMsgBlock {
  TMsgBytes Data;                 // null while the block is empty
  std::uint16_t Len = 0;          // bytes in use
  std::uint16_t Reserved = 0;     // bytes reserved, and charged to the memory budget
};

// The sortable date "YYMMDDhhmmss" from the 20-byte DateTime field "DD Mon YY  HH:MM:SS", into
// `key` (room for DateKeyLen characters); returns its length. A month name that is not one of the
// twelve English ones leaves out its two digits, so the day follows the year in a key of 10.
std::size_t MakeDateKeyInto(std::string_view dateTime, char* key);

// An upper-cased subject without one leading reply prefix ("RE:" or "RE^n:" with one digit) and
// without the blanks in front of what follows, as the part of `subject` that is left.
std::string_view StripReView(std::string_view subject);

class TPKTMsg {
 public:
  // The arena (and the budget it names) must outlive the message.
  explicit TPKTMsg(TMsgArena& arena);
  virtual ~TPKTMsg();
  TPKTMsg(const TPKTMsg&) = delete;
  TPKTMsg& operator=(const TPKTMsg&) = delete;
  // A record is made in its arena, which keeps the records given back for the next one
  // (TMsgArena::TakeRecord); nullptr when the arena has no memory for it, which the reader's
  // caller takes as memory that is short (ErrNoMem).
  [[nodiscard]] static std::unique_ptr<TPKTMsg> Make(TMsgArena& arena);
  static void* operator new(std::size_t size) = delete;
  static void* operator new(std::size_t size, TMsgArena& arena) noexcept {
    return arena.TakeRecord(size);
  }
  // The record goes back to the arena its message names, after the message is destroyed.
  static void operator delete(TPKTMsg* msg, std::destroying_delete_t, std::size_t size) noexcept;

  // ---- filling (the message reader) ----
  void SetMsgHeader(const TMsgHeader& header) { Header_ = header; }
  // Room for the date key, to be filled in place (DateKeyLen bytes); then SetDateLen.
  char* DateKeyRoom() { return DateKey_.data(); }
  void SetDateLen(std::size_t len);           // cut to DateKeyLen
  // Room for the subject key, to be filled in place (SubjectKeyLen bytes); then SetSubjectLen.
  char* SubjectKeyRoom() { return SubjectKey_.data(); }
  void SetSubjectLen(std::size_t len);        // cut to SubjectKeyLen
  char* AreaKeyRoom() { return AreaKey_.data(); }
  void SetAreaLen(std::size_t len);           // cut to AreaKeyLen
  void SetToOfs(std::uint16_t pos) { ToOfs_ = pos; }
  void SetFromOfs(std::uint16_t pos) { FromOfs_ = pos; }
  void SetSubjectOfs(std::uint16_t pos) { SubjectOfs_ = pos; }
  void SetTextOfs(std::uint16_t pos) { TextOfs_ = pos; }
  // Reserves `count` bytes (at most MsgBlockSize) for block `index`; Len is not touched.
  // A block that already has bytes gives them back first. A count of 0 leaves the block empty.
  // False when there is no room: the block is then empty.
  [[nodiscard]] bool AllocBlock(std::size_t index, std::size_t count);
  // For a reader that fills a block in place before it knows how much it will hold: room for a
  // whole block (MsgBlockSize bytes, charged to nothing yet) at block `index`, whose bytes it
  // had are given back first. nullptr when there is no room.
  [[nodiscard]] char* OpenBlock(std::size_t index);
  // Cuts the opened block to its first `len` bytes (1 to MsgBlockSize), charges them and sets
  // its Len: the block then holds exactly those bytes, reserved and charged.
  void CloseBlock(std::size_t index, std::size_t len);
  // Block `index` becomes the `count` bytes (1 to MsgBlockSize) at `bytes`, which lie in a block
  // of the message arena: shared with it where the arena lends bytes out, else copied. Charged
  // and set as CloseBlock would. False when a copy finds no room: the block is then empty.
  [[nodiscard]] bool ShareBlock(std::size_t index, const char* bytes, std::size_t count);
  // Adds the Len of every block to Size; called once, on a Size of 0.
  void CalcSize();
  // The tag behind "AREA:" at the start of the text, not upper-cased, as a view of the message's
  // first block, valid while the block is; a text that does not begin with "AREA:" (case
  // matters) gives the one-character text holding NUL.
  std::string_view ExtractAreaView() const;
  // Gives back every block's bytes; Size stays as it was.
  void FreeBlocks();

  // ---- reading (sorting and the writers) ----
  const TMsgHeader& Header() const { return Header_; }
  // The keys live in the record itself: a run reads hundreds of thousands of messages, and a heap
  // string for each key cost it more than sorting them.
  std::string_view DateKey() const { return {DateKey_.data(), DateLen_}; }
  std::string_view SubjectKey() const { return {SubjectKey_.data(), SubjectLen_}; }
  std::string_view AreaKey() const { return {AreaKey_.data(), AreaLen_}; }
  std::uint32_t Size() const { return Size_; }
  std::uint16_t ToOfs() const { return ToOfs_; }
  std::uint16_t FromOfs() const { return FromOfs_; }
  std::uint16_t SubjectOfs() const { return SubjectOfs_; }
  std::uint16_t TextOfs() const { return TextOfs_; }
  // Block `index` (below MaxMsgBlocks); an empty one where the message has none.
  const TMsgBlock& Block(std::size_t index) const {
    if (index == 0) return First_;
    return More_ ? (*More_)[index - 1] : NoBlock;
  }
  // No block from this index on holds bytes.
  std::size_t BlockCount() const { return BlocksInUse_; }

  std::uint32_t ReadPos() const { return ReadPos_; }
  // Positions 1 to Size are taken; anything else falls back to 1.
  void SetReadPos(std::uint32_t pos);
  // True behind the last byte, and on the last byte when it is the NUL that ends the text, so
  // sequential reading never hands that NUL out.
  bool AtEnd() const;
  // Bytes up to and including a line end (a byte whose low seven bits are CR, so 0x8D too) or
  // a NUL, or up to AtEnd. At most MaxLineLen characters are kept; the rest of a longer line is
  // consumed and dropped.
  std::string ReadLine();
  // ReadLine without making a string: the line's first `room` bytes go to `head` and `kept`
  // tells how many; the rest is consumed. Returns the bytes the line took, its line end included.
  std::uint32_t ReadLineHead(char* head, std::size_t room, std::size_t& kept);

 private:
  static const TMsgBlock NoBlock;
  // Block `index`; makes the table of further blocks when needed, nullptr when there is no room
  // for it.
  TMsgBlock* BlockRef(std::size_t index);
  void ReleaseBlock(TMsgBlock& block);      // gives back what the block holds
  char ByteAt(std::uint32_t pos) const;   // pos counted from 1, within Size
  std::uint32_t ReadEnd() const;          // last position sequential reading hands out

  // What writing and giving back a message of one block read comes first, in the record's first
  // cache line: by the time a batch is written, its records have long left the cache.
  std::uint32_t Size_ = 0;
  std::uint8_t BlocksInUse_ = 0;   // no block from this index on has bytes
  TMsgArena* Arena_;
  // Most messages fit one block, which the record holds; the table of the others is made for
  // a message that needs a second. A batch holds thousands of records, all in fresh memory.
  using TMoreBlocks = std::array<TMsgBlock, MaxMsgBlocks - 1>;
  TMsgBlock First_;
  std::unique_ptr<TMoreBlocks> More_;
  std::uint16_t ToOfs_ = 0;
  std::uint16_t FromOfs_ = 0;
  std::uint16_t SubjectOfs_ = 0;
  std::uint16_t TextOfs_ = 0;
  std::uint32_t ReadPos_ = 1;
  TMsgHeader Header_;
  std::array<char, DateKeyLen> DateKey_;
  std::array<char, SubjectKeyLen> SubjectKey_;
  std::array<char, AreaKeyLen> AreaKey_;
  std::uint8_t DateLen_ = 0;
  std::uint8_t SubjectLen_ = 0;
  std::uint8_t AreaLen_ = 0;
};

}  // namespace korvant
