#include "sort/pkt_mem.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace korvant {
namespace {

// The part of the key behind the area tag, as the criterion joins the message's keys: up to two
// pieces, compared as if they were one text. The subject key keeps the NUL that ends it, so a
// subject that is the beginning of another still sorts first. A date key may be short (10
// characters for a month it does not know), so what follows it is compared against the longer
// key's last digits, exactly as in the joined text.
struct TKeyTail {
  std::string_view First;
  std::string_view Second;
};

TKeyTail KeyTail(const TPKTMsg& msg, TSortBy sortBy) {
  switch (sortBy) {
    case TSortBy::Time: return {msg.DateKey(), {}};
    case TSortBy::Subject: return {msg.SubjectKey(), {}};
    case TSortBy::TimeSub: return {msg.DateKey(), msg.SubjectKey()};
    case TSortBy::SubTime: return {msg.SubjectKey(), msg.DateKey()};
    case TSortBy::NoSort: break;
  }
  return {};   // NOSORT and any value we do not know: the area alone
}

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Byte-wise, each byte unsigned (char_traits<char> compares as unsigned char); a beginning of the
// other text is the smaller.
int CompareTails(const TKeyTail& a, const TKeyTail& b) {
  if (a.First.size() == b.First.size()) {
    if (const int c = a.First.compare(b.First)) return c;
    return a.Second.compare(b.Second);
  }
  std::string_view restA = a.First, restB = b.First;
  bool secondA = false, secondB = false;
  for (;;) {
    if (restA.empty() && !secondA) {
      restA = a.Second;
      secondA = true;
      continue;
    }
    if (restB.empty() && !secondB) {
      restB = b.Second;
      secondB = true;
      continue;
    }
    if (restA.empty() || restB.empty()) return restA.empty() ? (restB.empty() ? 0 : -1) : 1;
    const std::size_t n = std::min(restA.size(), restB.size());
    if (const int c = restA.substr(0, n).compare(restB.substr(0, n))) return c;
    restA.remove_prefix(n);
    restB.remove_prefix(n);
  }
}

// The first sixteen bytes of a key as two numbers, the first byte highest, padded with zeros.
// Two heads that differ order their keys as the whole keys would (where one key ends, the other
// has a byte above zero), so most comparisons end with them, without reading the messages.
constexpr std::size_t HeadLen = 2 * sizeof(std::uint64_t);
struct THead {
  std::uint64_t High = 0;
  std::uint64_t Low = 0;
};
THead Head(std::string_view first, std::string_view second) {
  unsigned char bytes[HeadLen] = {};
  const std::size_t n = std::min(first.size(), HeadLen);
  if (n > 0) std::memcpy(bytes, first.data(), n);
  const std::size_t m = std::min(second.size(), HeadLen - n);
  if (m > 0) std::memcpy(bytes + n, second.data(), m);
  THead head;
  for (std::size_t i = 0; i < HeadLen / 2; ++i) head.High = head.High << 8 | bytes[i];
  for (std::size_t i = HeadLen / 2; i < HeadLen; ++i) head.Low = head.Low << 8 | bytes[i];
  return head;
}

}  // namespace

namespace {

// Two entries of one area, by the rest of their keys.
int CompareInArea(const TMsgList::TEntry& a, const TMsgList::TEntry& b, TSortBy sortBy) {
  if (a.TailHigh != b.TailHigh) return a.TailHigh < b.TailHigh ? -1 : 1;
  if (a.TailLow != b.TailLow) return a.TailLow < b.TailLow ? -1 : 1;
  // Under NOSORT the key ends with the area: messages of one area keep their order of arrival
  // without a look into their records, which have long left the cache in a full batch.
  if (sortBy == TSortBy::NoSort) return 0;
  return Sign(CompareTails(KeyTail(*a.Msg, sortBy), KeyTail(*b.Msg, sortBy)));
}

// What the list charges to the memory budget for its array.
constexpr std::int64_t ArrayBytes(std::int64_t capacity, std::size_t entrySize) {
  return capacity * static_cast<std::int64_t>(entrySize);
}

}  // namespace

std::int64_t TMsgList::FirstArrayBytes() { return ArrayBytes(MsgListCapacity, sizeof(TEntry)); }

TMsgList::TMsgList(TSortBy sortBy, TMemoryBudget& memory, TMsgListArrays& spare)
    : SortBy_(sortBy), Memory_(memory), Spare_(spare) {
  const std::int64_t bytes = FirstArrayBytes();
  // The array is made once for the most a list can hold: growing it would move every entry each
  // time. The budget is charged as the list grows, step by step, as before; the system backs only
  // the pages the entries reach.
  Entries_.swap(Spare_.Entries);
  Entries_.reserve(MaxMsgListCount);
  Capacity_ = MsgListCapacity;
  Memory_.Take(bytes);
}

TMsgList::~TMsgList() {
  Memory_.Give(ArrayBytes(Capacity_, sizeof(TEntry)));
  // The messages go in the list's order, their records far apart in memory: each is fetched a
  // few messages ahead, so that dropping one does not wait for it.
  constexpr std::size_t Ahead = PrefetchAhead;
  for (std::size_t i = 0; i < Entries_.size(); ++i) {
    if (i + Ahead < Entries_.size()) __builtin_prefetch(Entries_[i + Ahead].Msg.get(), 1);
    Entries_[i].Msg.reset();
  }
  Entries_.clear();
  if (Entries_.capacity() > Spare_.Entries.capacity()) Entries_.swap(Spare_.Entries);
}

void TMsgList::Prefetch(std::int32_t index) const {
  if (Sorted_ && index >= 0 && index < Count())
    __builtin_prefetch(Entries_[static_cast<std::size_t>(index)].Msg.get());
}

std::int32_t TMsgList::Count() const { return static_cast<std::int32_t>(Entries_.size()); }

TPKTMsg& TMsgList::At(std::int32_t index) const {
  if (!Sorted_) SortEntries();
  return *Entries_[static_cast<std::size_t>(index)].Msg;
}

// A stable sort of the whole list costs n log n comparisons once; placing every message as it
// comes would move the entries behind it each time, n squared in all for a full batch. Equal
// keys keep their order of arrival either way. A batch has few areas: they are put in order once,
// the entries are dealt out to their areas in one pass, in their order of arrival, and only the
// messages of one area are compared with each other, by the rest of their keys.
void TMsgList::SortEntries() const {
  const std::size_t areas = Areas_.size();
  // The area is a field of its own: ABC and ABCD never interleave, and a netmail's area (one NUL)
  // is below every tag.
  std::vector<std::uint32_t> byName(areas);
  for (std::uint32_t i = 0; i < byName.size(); ++i) byName[i] = i;
  std::sort(byName.begin(), byName.end(),
            [this](std::uint32_t a, std::uint32_t b) { return Areas_[a] < Areas_[b]; });
  std::vector<std::uint32_t> rank(areas);
  for (std::uint32_t r = 0; r < byName.size(); ++r) rank[byName[r]] = r;
  // Where each area's entries begin, by rank; the last value is the end of the list.
  std::vector<std::size_t> start(areas + 1, 0);
  for (const TEntry& e : Entries_) ++start[rank[e.Area] + 1];
  for (std::size_t r = 1; r <= areas; ++r) start[r] += start[r - 1];
  if (areas > 1) {
    // Made as large as the list's own, whose place it takes.
    std::vector<TEntry>& dealt = Spare_.Dealt;
    dealt.reserve(MaxMsgListCount);
    dealt.resize(Entries_.size());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (TEntry& e : Entries_) dealt[next[rank[e.Area]]++] = std::move(e);
    Entries_.swap(dealt);
    // What is left behind is moved from: the array waits, empty, for the next sort.
    dealt.clear();
  }
  // Under NOSORT the key ends with the area: its messages keep their order of arrival.
  if (SortBy_ != TSortBy::NoSort) {
    for (std::size_t r = 0; r < areas; ++r) {
      std::stable_sort(Entries_.begin() + static_cast<std::ptrdiff_t>(start[r]),
                       Entries_.begin() + static_cast<std::ptrdiff_t>(start[r + 1]),
                       [this](const TEntry& a, const TEntry& b) {
                         ++Comparisons_;
                         return CompareInArea(a, b, SortBy_) < 0;
                       });
    }
  }
  Sorted_ = true;
}

std::int32_t TMsgList::Capacity() const { return Capacity_; }

std::uint64_t TMsgList::Comparisons() const { return Comparisons_; }

TStatus TMsgList::Insert(std::unique_ptr<TPKTMsg> msg) {
  if (Count() >= MaxMsgListCount) return {ErrProgramming};
  if (Count() == Capacity_) {
    // No list ever holds more than MaxMsgListCount, so the last step is a short one.
    const std::int32_t capacity = std::min(Capacity_ + MsgListGrowth, MaxMsgListCount);
    const std::int64_t more = ArrayBytes(capacity - Capacity_, sizeof(TEntry));
    // The list stays intact; the message is not taken.
    if (Memory_.MaxAvail() < more) return {ErrProgramming};
    Capacity_ = capacity;
    Memory_.Take(more);
  }

  // The message goes behind every message held; the list is put in order when it is first read.
  // Messages that come in order, as they mostly do within an area, need no sorting at all.
  const TKeyTail tail = KeyTail(*msg, SortBy_);
  TEntry entry;
  const THead head = Head(tail.First, tail.Second);
  entry.TailHigh = head.High;
  entry.TailLow = head.Low;
  const std::string_view area = msg->AreaKey();
  auto known = AreaNumbers_.find(area);
  if (known == AreaNumbers_.end()) {
    Areas_.emplace_back(area);
    known = AreaNumbers_.emplace(Areas_.back(), static_cast<std::uint32_t>(Areas_.size() - 1))
                .first;
  }
  entry.Area = known->second;
  entry.Msg = std::move(msg);
  if (Sorted_ && !Entries_.empty()) {
    ++Comparisons_;
    // Areas of different numbers have different names.
    const TEntry& last = Entries_.back();
    Sorted_ = entry.Area != last.Area ? Areas_[last.Area] < Areas_[entry.Area]
                                      : CompareInArea(entry, last, SortBy_) >= 0;
    // While the list is in order, its last entry is the one that came last.
    if (!Sorted_) ArrivedInOrder_ = false;
  }
  Entries_.push_back(std::move(entry));
  return {};
}

TPKTMem::TPKTMem(TSortBy sortBy, bool ignoreRe, TMemoryBudget& memory, TMsgListArrays& spare)
    : SortBy_(sortBy), IgnoreRe_(ignoreRe), Memory_(memory), Spare_(spare) {}

TPKTMem::~TPKTMem() { FreeMessages(); }

TStatus TPKTMem::AddMsg(std::unique_ptr<TPKTMsg> msg) {
  if (!msg) return {ErrProgramming};
  if (IgnoreRe_) {
    // The key stays in the record: what is left of it moves to its front.
    const std::string_view key = msg->SubjectKey();
    const std::string_view rest = StripReView(key);
    if (rest.size() != key.size()) {
      std::memmove(msg->SubjectKeyRoom(), rest.data(), rest.size());
      msg->SetSubjectLen(rest.size());
    }
  }
  const std::uint32_t size = msg->Size();
  if (!Messages_) {
    if (Memory_.MaxAvail() < TMsgList::FirstArrayBytes()) return {ErrProgramming};
    Messages_ = std::make_unique<TMsgList>(SortBy_, Memory_, Spare_);
  }
  if (TStatus status = Messages_->Insert(std::move(msg))) return status;
  MsgCount += 1;
  ByteCount += size;
  return {};
}

void TPKTMem::FreeMessages() { Messages_.reset(); }

}  // namespace korvant
