/*
 * Builds, holds and reads back one packed message, kept as up to sixteen arena blocks plus the
 * sort keys derived from it. A reader fills blocks through AllocBlock, OpenBlock with CloseBlock,
 * or ShareBlock, then calls CalcSize; the reading methods depend on the Size_ it leaves. All block
 * changes pass through BlockRef and ReleaseBlock, which keep the table of further blocks, the
 * Reserved counts and the arena's memory budget in step. Reading turns a position counted from 1
 * into a block and an index, so each block but the last must be full.
 */
#include "pkt/pkt_msg.h"

#include <new>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "platform/platform.h"

namespace korvant {
namespace {

constexpr std::string_view AreaPrefix = "AREA:";

bool IsLineEnd(char ch) {
  // The mask drops the top bit for CR only; a NUL must match exactly, so 0x80 is ordinary text.
  return (static_cast<unsigned char>(ch) & 0x7F) == 0x0D || ch == '\0';
}

// The first byte in [first, last) that IsLineEnd takes, or `last`. A long text is looked at eight
// bytes at a time: per byte, adding 0x7F to a value of at most 0x7F sets the top bit exactly
// when the value is not zero, and no carry crosses into the next byte.
const char* FindLineEnd(const char* first, const char* last) {
  // Little-endian order puts the byte at the lowest address in the lowest bits, so the lowest set
  // bit of `ends` marks the first match. If byte 2 is the first line end, bit 23 is that bit, and
  // 23 / 8 gives 2.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t Tops = 0x8080808080808080ULL;
    constexpr std::uint64_t CRs = 0x0D0D0D0D0D0D0D0DULL;
    for (; last - first >= 8; first += 8) {
      std::uint64_t word;
      std::memcpy(&word, first, sizeof word);
      const std::uint64_t low = word & Low7;
      const std::uint64_t notCR = (low ^ CRs) + Low7;       // top bit clear: CR or 0x8D
      // OR-ing in `word` brings back the top bit that `low` lost; without it 0x80 would pass for a
      // NUL.
      const std::uint64_t notNul = (low + Low7) | word;     // top bit clear: NUL
      const std::uint64_t ends = ~(notCR & notNul) & Tops;
      if (ends != 0) return first + std::countr_zero(ends) / 8;
    }
  }
  // Takes the last seven or fewer bytes, or the whole range where the byte order is not
  // little-endian.
  return std::find_if(first, last, IsLineEnd);
}

}  // namespace

// "05 Mar 99  14:30:07" gives "990305143007": the year from offset 7, the month from 3, the day
// from 0, then the time from 11, 14 and 17.
std::size_t MakeDateKeyInto(std::string_view dateTime, char* key) {
  // Only the positions of the layout are read; a short field counts as padded with NUL.
  std::array<char, MsgDateTimeSize> padded{};
  const char* d = dateTime.data();
  if (dateTime.size() < padded.size()) {
    std::copy_n(dateTime.begin(), dateTime.size(), padded.begin());
    d = padded.data();
  }
  std::size_t n = 0;
  auto take = [&](std::size_t at) {   // two characters of the field
    key[n++] = d[at];
    key[n++] = d[at + 1];
  };
  take(7);   // the year, two digits only: 00 sorts before 99
  char monthBytes[3];
  UpCaseInto(std::string_view(d + 3, 3), monthBytes);
  const std::string_view month(monthBytes, 3);
  for (std::size_t i = 0; i < 12; ++i) {
    if (month == LogDateMonths[i]) {
      key[n++] = static_cast<char>('0' + (i + 1) / 10);
      key[n++] = static_cast<char>('0' + (i + 1) % 10);
      break;
    }
  }
  take(0);
  take(11);
  take(14);
  take(17);
  return n;
}

// Only one prefix goes: "RE:RE: X" becomes "RE: X". In "RE^2:" the colon is at index 4 and five
// characters are dropped; "RE^12:" has it at 5 and stays whole. The result points into the
// caller's characters.
std::string_view StripReView(std::string_view subject) {
  if (subject.starts_with("RE:")) {
    subject.remove_prefix(3);
  } else if (subject.starts_with("RE^") && subject.find(':') == 4) {
    subject.remove_prefix(5);   // a reply counter of one digit
  }
  while (!subject.empty() && subject.front() == ' ') subject.remove_prefix(1);
  return subject;
}


std::unique_ptr<TPKTMsg> TPKTMsg::Make(TMsgArena& arena) {
  // The arena's operator new is noexcept, so when it returns null the constructor is skipped and
  // the pointer comes back empty.
  return std::unique_ptr<TPKTMsg>(new (arena) TPKTMsg(arena));
}

// With a destroying delete the language does not run the destructor itself, hence the explicit
// call. The arena pointer is copied out first because Arena_ may not be read once the message is
// destroyed.
void TPKTMsg::operator delete(TPKTMsg* msg, std::destroying_delete_t, std::size_t size) noexcept {
  TMsgArena& arena = *msg->Arena_;
  msg->~TPKTMsg();
  arena.GiveRecord(msg, size);
}

// Block() hands this out when there is no table; its Len of 0 makes ByteAt answer NUL and ends a
// line scan.
const TMsgBlock TPKTMsg::NoBlock;

TPKTMsg::TPKTMsg(TMsgArena& arena) : Arena_(&arena) {
  Arena_->Memory().Take(static_cast<std::int64_t>(sizeof(TPKTMsg)));
}

// FreeBlocks keeps the table, so the table's charge is given back here, while More_ still tells
// whether there was one.
TPKTMsg::~TPKTMsg() {
  FreeBlocks();
  if (More_) Arena_->Memory().Give(static_cast<std::int64_t>(sizeof(TMoreBlocks)));
  Arena_->Memory().Give(static_cast<std::int64_t>(sizeof(TPKTMsg)));
}

// The table is charged only once it exists, so a failed allocation leaves the budget as it was.
TMsgBlock* TPKTMsg::BlockRef(std::size_t index) {
  if (index == 0) return &First_;
  if (!More_) {
    More_.reset(new (std::nothrow) TMoreBlocks());
    if (!More_) return nullptr;
    Arena_->Memory().Take(static_cast<std::int64_t>(sizeof(TMoreBlocks)));
  }
  return &(*More_)[index - 1];
}

void TPKTMsg::ReleaseBlock(TMsgBlock& block) {
  if (!block.Data) return;
  // A block opened but not yet closed has a Reserved of 0, so dropping it gives back nothing that
  // was never charged.
  Arena_->Memory().Give(block.Reserved);
  block.Data.reset();
  block.Len = 0;
  block.Reserved = 0;
}

void TPKTMsg::SetDateLen(std::size_t len) {
  // The cut comes before the narrowing: a length of 300 becomes 12 here, where a bare cast to
  // eight bits would make it 44.
  DateLen_ = static_cast<std::uint8_t>(std::min(len, DateKeyLen));
}
void TPKTMsg::SetSubjectLen(std::size_t len) {
  SubjectLen_ = static_cast<std::uint8_t>(std::min(len, SubjectKeyLen));
}
void TPKTMsg::SetAreaLen(std::size_t len) {
  AreaLen_ = static_cast<std::uint8_t>(std::min(len, AreaKeyLen));
}

bool TPKTMsg::AllocBlock(std::size_t index, std::size_t count) {
  if (index >= MaxMsgBlocks) return false;
  TMsgBlock* const block = BlockRef(index);
  if (block == nullptr) return false;
  // The old bytes go back before new ones are asked for, so on failure the block is empty, not
  // left with its former contents.
  ReleaseBlock(*block);
  count = std::min(count, MsgBlockSize);
  if (count == 0) return true;
  block->Data.reset(Arena_->Alloc(count));
  if (!block->Data) return false;
  // This is a high-water mark: filling a lower block later does not reduce it, and FreeBlocks
  // relies on it to reach every block.
  BlocksInUse_ = std::max(BlocksInUse_, static_cast<std::uint8_t>(index + 1));
  block->Reserved = static_cast<std::uint16_t>(count);
  Arena_->Memory().Take(static_cast<std::int64_t>(count));
  return true;
}

char* TPKTMsg::OpenBlock(std::size_t index) {
  if (index >= MaxMsgBlocks) return nullptr;
  TMsgBlock* const block = BlockRef(index);
  if (block == nullptr) return nullptr;
  ReleaseBlock(*block);
  block->Data.reset(Arena_->Alloc(MsgBlockSize));
  if (!block->Data) return nullptr;
  BlocksInUse_ = std::max(BlocksInUse_, static_cast<std::uint8_t>(index + 1));
  return block->Data.get();
}

// Call this once for each OpenBlock, since it charges `len` every time it gets through. A `len` of
// 0 leaves the block open and uncharged.
void TPKTMsg::CloseBlock(std::size_t index, std::size_t len) {
  if (index >= MaxMsgBlocks || index >= BlocksInUse_) return;   // never opened
  // An index below BlocksInUse_ means the table was already made if one is needed, so BlockRef
  // cannot return null here.
  TMsgBlock& block = *BlockRef(index);
  len = std::min(len, MsgBlockSize);
  if (!block.Data || len == 0) return;
  Arena_->Shrink(block.Data.get(), MsgBlockSize, len);
  block.Reserved = static_cast<std::uint16_t>(len);
  Arena_->Memory().Take(static_cast<std::int64_t>(len));
  block.Len = static_cast<std::uint16_t>(len);
}

// A count out of range is refused before the block is touched. Otherwise the block's old bytes are
// released before `bytes` is shared or copied, so something other than this block must be holding
// them.
bool TPKTMsg::ShareBlock(std::size_t index, const char* bytes, std::size_t count) {
  if (index >= MaxMsgBlocks || count == 0 || count > MsgBlockSize) return false;
  if (!TMsgArena::Shares()) {
    if (!AllocBlock(index, count)) return false;
    TMsgBlock& block = *BlockRef(index);
    std::memcpy(block.Data.get(), bytes, count);
    // AllocBlock has already set Reserved and charged the bytes; only Len remains.
    block.Len = static_cast<std::uint16_t>(count);
    return true;
  }
  TMsgBlock* const block = BlockRef(index);
  if (block == nullptr) return false;
  ReleaseBlock(*block);
  block->Data.reset(Arena_->Share(bytes));
  BlocksInUse_ = std::max(BlocksInUse_, static_cast<std::uint8_t>(index + 1));
  block->Reserved = static_cast<std::uint16_t>(count);
  block->Len = static_cast<std::uint16_t>(count);
  Arena_->Memory().Take(static_cast<std::int64_t>(count));
  return true;
}

void TPKTMsg::CalcSize() {
  for (std::size_t i = 0; i < BlocksInUse_; ++i) Size_ += Block(i).Len;
}

std::string_view TPKTMsg::ExtractAreaView() const {
  const TMsgBlock& first = First_;
  // A TextOfs_ of 100 gives index 99. An offset of 0 gives the end of the block, where no prefix
  // can match. The size check below must come before substr, which throws when the start lies past
  // the end.
  const std::size_t start = TextOfs_ > 0 ? TextOfs_ - 1u : first.Len;   // index in block 1
  const std::string_view bytes(first.Data.get(), first.Len);
  if (start > bytes.size() || !bytes.substr(start).starts_with(AreaPrefix)) {
    return std::string_view("\0", 1);
  }
  const std::string_view tag = bytes.substr(start + AreaPrefix.size(), AreaKeyLen);
  std::size_t len = 0;   // up to a NUL or CR: a tag is short, a plain loop beats a search
  while (len < tag.size() && tag[len] != '\0' && tag[len] != '\r') ++len;
  return tag.substr(0, len);
}


void TPKTMsg::FreeBlocks() {
  // Blocks below BlocksInUse_ were made, and the table of those behind the first with them.
  for (std::size_t i = 0; i < BlocksInUse_; ++i) ReleaseBlock(*BlockRef(i));
  // The table stays for reuse and remains charged until the destructor runs.
  BlocksInUse_ = 0;
}

void TPKTMsg::SetReadPos(std::uint32_t pos) { ReadPos_ = pos >= 1 && pos <= Size_ ? pos : 1; }

bool TPKTMsg::AtEnd() const {
  if (ReadPos_ > Size_) return true;
  if (ReadPos_ < Size_) return false;
  return Size_ == 0 || ByteAt(ReadPos_) == '\0';
}

std::string TPKTMsg::ReadLine() {
  std::array<char, MaxLineLen> line;
  std::size_t kept = 0;
  ReadLineHead(line.data(), line.size(), kept);
  return std::string(line.data(), kept);
}

// A ten-byte line at position 16380 takes 5 bytes from index 16379 of block 0 and 5 from the start
// of block 1, leaves ReadPos_ at 16390 and returns 10. With a `room` of 8 it copies 5, then 3, and
// still consumes all ten.
std::uint32_t TPKTMsg::ReadLineHead(char* head, std::size_t room, std::size_t& kept) {
  kept = 0;
  const std::uint32_t start = ReadPos_;
  const std::uint32_t end = ReadEnd();
  // Scans a block at a time and keeps whole runs of bytes.
  while (ReadPos_ >= 1 && ReadPos_ <= end) {
    const std::size_t at = ReadPos_ - 1u;
    const TMsgBlock& block = Block(at / MsgBlockSize);
    const std::size_t index = at % MsgBlockSize;
    if (index >= block.Len) break;   // blocks that break the layout end the text
    // `end` counts from 1 and `at` from 0, so their difference includes the byte at `end`.
    const std::size_t avail = std::min<std::size_t>(block.Len - index, end - at);
    const char* bytes = block.Data.get() + index;
    const char* stop = FindLineEnd(bytes, bytes + avail);
    const bool ended = stop != bytes + avail;
    const std::size_t taken = static_cast<std::size_t>(stop - bytes) + (ended ? 1 : 0);
    const std::size_t copied = std::min(taken, room - kept);
    std::memcpy(head + kept, bytes, copied);
    kept += copied;
    ReadPos_ += static_cast<std::uint32_t>(taken);
    if (ended) break;
  }
  return ReadPos_ - start;
}

char TPKTMsg::ByteAt(std::uint32_t pos) const {
  const std::size_t at = pos - 1u;
  const TMsgBlock& block = Block(at / MsgBlockSize);
  const std::size_t index = at % MsgBlockSize;
  return index < block.Len ? block.Data[index] : '\0';
}

// Only one closing NUL is held back: with a Size_ of 100 and a NUL at 100 the answer is 99. A NUL
// further forward is handed out as a line end.
std::uint32_t TPKTMsg::ReadEnd() const {
  if (Size_ == 0) return 0;
  return ByteAt(Size_) == '\0' ? Size_ - 1 : Size_;
}

}  // namespace korvant
