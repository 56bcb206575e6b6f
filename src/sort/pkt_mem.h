// TPKTMem: the batch, the messages that leave the program together as one run of new packets.
// Messages are appended as they arrive; whoever reads the batch finds it sorted and ready for
// writing, messages with equal keys in their order of arrival.
//
// The sort key of a message is built once, when it is inserted: the area tag as a field of its
// own, compared first, so that the messages of one area always stand together (area ABC never
// interleaves with area ABCD); then date and/or subject as the criterion asks. Whoever reads the
// list finds it in that order, messages with equal keys in their order of arrival: the list is
// sorted once, stably, when it is first read after an insertion that came out of order.
//
// The sort settings live here alone: the criterion, and whether a reply prefix ("RE:") is left out
// of the subject key. The reader hands over the subject upper-cased; the batch takes the prefix
// off when a message comes in, so that the list, the writer's warnings and the splitter see the
// key the sort uses.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "config/config.h"
#include "pkt/pkt_file.h"
#include "pkt/pkt_msg.h"

namespace korvant {

inline constexpr std::int32_t MsgListCapacity = 1000;   // pointers when the list is made
inline constexpr std::int32_t MsgListGrowth = 500;      // pointers added when it is full
inline constexpr std::int32_t MaxMsgListCount = 16380;

// One message of a list: the keys stay in the message; the entry carries the number of its area
// in the list and the head of the rest of its key.
struct TMsgListEntry {
  std::unique_ptr<TPKTMsg> Msg;
  std::uint64_t TailHigh = 0;
  std::uint64_t TailLow = 0;
  std::uint32_t Area = 0;   // index into the list's areas; while sorting, the area's rank
};

// The arrays of the list that went last, kept for the next: a full batch's entries take half a
// megabyte, and fresh memory costs more than the entries written into it. A run holds one for
// all its batches, so that a batch's list takes over the arrays of the list before it.
struct TMsgListArrays {
  std::vector<TMsgListEntry> Entries;   // a list's own array, empty between lists
  std::vector<TMsgListEntry> Dealt;     // where the sort deals a list's entries out to its areas
};

// The sorted list of a batch; it owns its messages. It charges `memory` for its array and takes
// its arrays from `spare`, where it leaves them when it goes; both must outlive it.
class TMsgList {
 public:
  TMsgList(TSortBy sortBy, TMemoryBudget& memory, TMsgListArrays& spare);
  ~TMsgList();   // destroys every message still held
  TMsgList(const TMsgList&) = delete;
  TMsgList& operator=(const TMsgList&) = delete;

  std::int32_t Count() const;
  TPKTMsg& At(std::int32_t index) const;   // 0 to Count() - 1
  // Asks the processor to fetch the record of the message at `index` of the sorted list, which a
  // reader going through the list will want soon. Out of range, or unsorted, it does nothing.
  void Prefetch(std::int32_t index) const;
  // How many messages ahead a reader going through the list asks for: far enough for the record
  // to arrive before it is used.
  static constexpr std::int32_t PrefetchAhead = 8;
  std::int32_t Capacity() const;
  // Stores the message behind every message whose key is equal to its own (in the order that At
  // shows). ErrProgramming when the list is full or its array cannot grow within the memory
  // budget; the message is then not taken, and the list stays as it was.
  TStatus Insert(std::unique_ptr<TPKTMsg> msg);
  // What a new list charges to the memory budget for its first array.
  static std::int64_t FirstArrayBytes();
  // Key comparisons made so far in putting the list in order (the cost of sorting, independent
  // of the clock).
  std::uint64_t Comparisons() const;
  // Whether every message came in behind all that came before it by the sort order: then the
  // list's order is the order of arrival.
  bool ArrivedInOrder() const { return ArrivedInOrder_; }

  using TEntry = TMsgListEntry;

 private:
  void SortEntries() const;

  TSortBy SortBy_;
  TMemoryBudget& Memory_;
  TMsgListArrays& Spare_;
  mutable std::vector<TEntry> Entries_;   // in order whenever Sorted_ is true
  // The areas of the list's messages, each once, numbered in their order of arrival.
  struct TAreaHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view area) const {
      return std::hash<std::string_view>{}(area);
    }
  };
  std::deque<std::string> Areas_;   // a deque: the map's keys point into its strings
  std::unordered_map<std::string_view, std::uint32_t, TAreaHash, std::equal_to<>> AreaNumbers_;
  mutable bool Sorted_ = true;
  bool ArrivedInOrder_ = true;
  std::int32_t Capacity_ = 0;
  mutable std::uint64_t Comparisons_ = 0;
};

class TPKTMem : public TPKTBase {
 public:
  // Its messages are sorted by `sortBy`, their subject keys without a reply prefix when
  // `ignoreRe`. Its list is charged to `memory` and takes its arrays from `spare` (TMsgList);
  // both must outlive the batch.
  TPKTMem(TSortBy sortBy, bool ignoreRe, TMemoryBudget& memory, TMsgListArrays& spare);
  ~TPKTMem() override;   // destroys the list and every message in it
  TPKTMem(const TPKTMem&) = delete;
  TPKTMem& operator=(const TPKTMem&) = delete;

  // Takes the message; MsgCount and ByteCount grow by one message and its size. ErrProgramming
  // for no message at all, and when the list cannot take it (TMsgList::Insert, or the memory
  // budget has no room for a new list's array); the batch then stays as it was.
  TStatus AddMsg(std::unique_ptr<TPKTMsg> msg);
  // Null until the first AddMsg: a batch without list holds no message.
  TMsgList* Messages() const { return Messages_.get(); }
  void FreeMessages();

  // The messages and their bytes taken so far, as the writer announces them.
  std::int64_t MsgCount = 0;
  std::int64_t ByteCount = 0;

 private:
  TSortBy SortBy_;
  bool IgnoreRe_;
  TMemoryBudget& Memory_;
  TMsgListArrays& Spare_;
  std::unique_ptr<TMsgList> Messages_;
};

}  // namespace korvant
