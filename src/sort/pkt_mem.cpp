#include "sort/pkt_mem.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "log/fatal_exit.h"
#include "platform/platform.h"

namespace korvant {
namespace {

constexpr std::string_view ProgrammingError = "TPKTMem.AddMsg: Programming Error";

// The part of the key behind the area tag, joined as the criterion asks, appended to `key`. The
// subject key keeps the NUL that ends it, so a subject that is the beginning of another still
// sorts first.
void AppendKeyTail(std::string& key, const TPKTMsg& msg, TSortBy sortBy) {
  switch (sortBy) {
    case TSortBy::Time:
      key += msg.DateKey();
      return;
    case TSortBy::Subject:
      key += msg.SubjectKey();
      return;
    case TSortBy::TimeSub:
      key += msg.DateKey();
      key += msg.SubjectKey();
      return;
    case TSortBy::SubTime:
      key += msg.SubjectKey();
      key += msg.DateKey();
      return;
    case TSortBy::NoSort:
      break;
  }
  // NOSORT and any value we do not know: the area alone
}

// Byte-wise, each byte unsigned (char_traits<char> compares as unsigned char); a beginning of the
// other text is the smaller. The area is a field of its own: ABC and ABCD never interleave, and a
// netmail's area (one NUL) is below every tag.
int CompareKeys(std::string_view areaA, std::string_view tailA, std::string_view areaB,
                std::string_view tailB) {
  int c = areaA.compare(areaB);
  if (c == 0) c = tailA.compare(tailB);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// The key is built once, when the message comes in: Key holds the area tag (its first AreaLen
// bytes) followed by the tail of the criterion.
struct TMsgList::TEntry {
  std::unique_ptr<TPKTMsg> Msg;
  std::string Key;
  std::uint16_t AreaLen = 0;

  std::string_view Area() const { return std::string_view(Key).substr(0, AreaLen); }
  std::string_view Tail() const { return std::string_view(Key).substr(AreaLen); }
};

namespace {

// What the list charges to the memory budget for its array.
constexpr std::int64_t ArrayBytes(std::int64_t capacity, std::size_t entrySize) {
  return capacity * static_cast<std::int64_t>(entrySize);
}

}  // namespace

TMsgList::TMsgList(TSortBy sortBy) : SortBy_(sortBy) {
  const std::int64_t bytes = ArrayBytes(MsgListCapacity, sizeof(TEntry));
  if (MaxAvail() < bytes) FatalExit(ErrProgramming, ProgrammingError);
  // The array is made once for the most a list can hold: growing it would move every entry each
  // time. The budget is charged as the list grows, step by step, as before; the system backs only
  // the pages the entries reach.
  Entries_.reserve(MaxMsgListCount);
  Capacity_ = MsgListCapacity;
  MemTake(bytes);
}

TMsgList::~TMsgList() {
  std::int64_t held = ArrayBytes(Capacity_, sizeof(TEntry));
  for (const TEntry& entry : Entries_) held += static_cast<std::int64_t>(entry.Key.size());
  MemGive(held);
  // The entries, and with them the messages and their blocks, go when Entries_ does.
}

std::int32_t TMsgList::Count() const { return static_cast<std::int32_t>(Entries_.size()); }

TPKTMsg& TMsgList::At(std::int32_t index) const {
  if (!Sorted_) SortEntries();
  return *Entries_[static_cast<std::size_t>(index)].Msg;
}

// A stable sort of the whole list costs n log n comparisons once; placing every message as it
// comes would move the entries behind it each time, n squared in all for a full batch. Equal
// keys keep their order of arrival either way.
void TMsgList::SortEntries() const {
  std::stable_sort(Entries_.begin(), Entries_.end(), [this](const TEntry& a, const TEntry& b) {
    ++Comparisons_;
    return CompareKeys(a.Area(), a.Tail(), b.Area(), b.Tail()) < 0;
  });
  Sorted_ = true;
}

std::int32_t TMsgList::Capacity() const { return Capacity_; }

std::uint64_t TMsgList::Comparisons() const { return Comparisons_; }

int TMsgList::Compare(const TPKTMsg& a, const TPKTMsg& b) const {
  std::string tailA, tailB;
  AppendKeyTail(tailA, a, SortBy_);
  AppendKeyTail(tailB, b, SortBy_);
  return CompareKeys(a.AreaKey(), tailA, b.AreaKey(), tailB);
}

void TMsgList::Insert(std::unique_ptr<TPKTMsg> msg) {
  if (Count() >= MaxMsgListCount) FatalExit(ErrProgramming, ProgrammingError);
  if (Count() == Capacity_) {
    // No list ever holds more than MaxMsgListCount, so the last step is a short one.
    const std::int32_t capacity = std::min(Capacity_ + MsgListGrowth, MaxMsgListCount);
    const std::int64_t more = ArrayBytes(capacity - Capacity_, sizeof(TEntry));
    // The list must stay intact, and there is no caller to hand a refusal to.
    if (MaxAvail() < more) FatalExit(ErrProgramming, ProgrammingError);
    Capacity_ = capacity;
    MemTake(more);
  }

  TEntry entry;
  entry.Key.reserve(msg->AreaKey().size() + msg->SubjectKey().size() + msg->DateKey().size());
  entry.Key = msg->AreaKey();
  entry.AreaLen = static_cast<std::uint16_t>(entry.Key.size());
  AppendKeyTail(entry.Key, *msg, SortBy_);
  entry.Msg = std::move(msg);

  // The message goes behind every message held; the list is put in order when it is first read.
  // Messages that come in order, as they mostly do within an area, need no sorting at all.
  if (Sorted_ && !Entries_.empty()) {
    ++Comparisons_;
    const TEntry& last = Entries_.back();
    Sorted_ = CompareKeys(entry.Area(), entry.Tail(), last.Area(), last.Tail()) >= 0;
  }
  MemTake(static_cast<std::int64_t>(entry.Key.size()));
  Entries_.push_back(std::move(entry));
}

TPKTMem::TPKTMem(TSortBy sortBy) : SortBy_(sortBy) {}

TPKTMem::~TPKTMem() { FreeMessages(); }

void TPKTMem::AddMsg(std::unique_ptr<TPKTMsg> msg) {
  if (!msg) FatalExit(ErrProgramming, ProgrammingError);
  MsgCount += 1;
  ByteCount += msg->Size();
  if (!Messages_) Messages_ = std::make_unique<TMsgList>(SortBy_);
  Messages_->Insert(std::move(msg));
}

void TPKTMem::FreeMessages() { Messages_.reset(); }

}  // namespace korvant
