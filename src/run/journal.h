// The journal of the end of a run. Before the first rename, the run writes down what it is about
// to do: which ".$KT" files become which ".PKT" files, and which old packets are then deleted or
// renamed to ".PK$". The journal is written under a temporary name, flushed and renamed, so that
// it either exists whole or not at all. A run that is interrupted after it was written is carried
// to its end by the next start; one interrupted before it leaves only ".$KT" files, whose
// messages are all still in the old packets.
//
// Every name in the journal is absolute, so that the next start finds the files from whatever
// directory it is started in, and every old packet carries the identity it had when it was read
// (device, inode, size, modification time): the next start deletes or renames only a file that is
// still that one, and leaves alone and reports one that is not (new mail under an old name).
//
// Both the end of a run and the next start carry the journal's plan out through CarryOutPlan
// below, each entry the same way.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log/reporter.h"
#include "platform/platform.h"

namespace korvant {

inline constexpr const char* JournalName = "KORVANT.JNL";
inline constexpr const char* JournalTempName = "KORVANT.JN$";

struct TJournalEntry {
  enum class TKind : char { NewPacket = 'N', OldPacket = 'O' };
  TKind Kind = TKind::NewPacket;
  std::string From;     // the ".$KT" name, or the old packet's name
  std::string To;       // the ".PKT" name of a new packet; empty for an old packet
  bool Delete = false;  // an old packet is deleted instead of being renamed to ".PK$"
  // The old packet as it was read. A journal of the first format has none; its entries are
  // carried out as they stand.
  std::optional<TFileIdentity> Identity;

  bool operator==(const TJournalEntry&) const = default;
};

// A plan as the journal's functions read it: its entries in their order, each made when it is
// asked for, so that the plan of an inbound of thousands of packets is not held beside the list
// it is made from. A plan gives the same entries every time it is asked.
class TPlan {
 public:
  virtual ~TPlan() = default;
  virtual std::size_t Count() const = 0;
  virtual TJournalEntry::TKind Kind(std::size_t index) const = 0;
  virtual TJournalEntry Entry(std::size_t index) const = 0;
  // Entry(index).From alone, for what needs no more of it.
  virtual std::string From(std::size_t index) const { return Entry(index).From; }
};

// A plan held whole, as a journal read back gives it.
class TPlanEntries final : public TPlan {
 public:
  explicit TPlanEntries(const std::vector<TJournalEntry>& entries) : Entries_(entries) {}
  std::size_t Count() const override { return Entries_.size(); }
  TJournalEntry::TKind Kind(std::size_t index) const override { return Entries_[index].Kind; }
  TJournalEntry Entry(std::size_t index) const override { return Entries_[index]; }
  std::string From(std::size_t index) const override { return Entries_[index].From; }

 private:
  const std::vector<TJournalEntry>& Entries_;
};

// The journal's functions work in `files`.

// Writes the journal into `dir` (empty or ending in "/") and makes it durable. Its temporary is
// created afresh, never written through a link (ClearOwnName, which warns through `report`).
TSysError WriteJournal(TFileSystem& files, TReporter& report, const std::string& dir,
                       const TPlan& plan);
inline TSysError WriteJournal(TFileSystem& files, TReporter& report, const std::string& dir,
                              const std::vector<TJournalEntry>& entries) {
  return WriteJournal(files, report, dir, TPlanEntries(entries));
}

enum class TJournalState { None, Complete, Damaged, Foreign };
// Reads the journal of `dir`; a journal that is there but cannot be read or understood is
// Damaged (`error` tells the system's error, 0 for a text that makes no sense); one that belongs
// to neither the running user nor root is Foreign (`owner` tells whose it is) and is not read;
// so is a symbolic link or anything else that is no regular file at its name (`owner` -1).
TJournalState ReadJournal(TFileSystem& files, const std::string& dir,
                          std::vector<TJournalEntry>& entries, TSysError& error, long& owner);

// The words for a journal that another user wrote: it is not carried out.
std::string ForeignJournalText(const std::string& journal, long owner);

// Removes the journal and makes that durable.
TSysError RemoveJournal(TFileSystem& files, const std::string& dir);

// ---- carrying out a plan ----------------------------------------------------------------------
//
// The plan is what the journal records, its entries in their order. One executor carries it out,
// at the end of a run right after the journal is written and at the next start from a journal left
// behind: first every new packet is renamed from ".$KT" to ".PKT" and the directory flushed; only
// when every one of them is renamed are the old packets deleted or renamed to ".PK$", each checked
// right before against the identity the plan records, and their directory flushed. No rename
// replaces a file: a taken name gets the next free one by the rule of base/free_name.h, and a new
// packet's ".PKT" that was taken is told (console, log level 0). A new packet found under both
// names with the same bytes was renamed halfway (a link made, the old name not yet removed): its
// ".$KT" is removed. A rename that fails leaves the renames after it to the next start; every
// deletion is tried. Nothing else is reported: the caller tells each outcome in its own words.

// What became of one entry of the plan.
struct TEntryOutcome {
  enum class TState : char {
    Skipped,   // not carried out: an earlier failure stopped it
    Done,
    Gone,      // nothing under the name: a step done before an interruption, or a file vanished
    Changed,   // an old packet that is no longer the file that was read: left as it is
    Failed,    // Error tells why; the file keeps its name
  };
  TState State = TState::Skipped;
  // The system's answer to the last operation tried, 0 when it succeeded; a deletion whose name
  // went some other way meanwhile is Done with the deletion's error.
  TSysError Error = 0;
  // For a rename: the name the file got, or the last one tried, without its directory (a file
  // is renamed within its own).
  std::string Name;
  // The name it wanted was taken: Name is another one, free when the rename went through.
  bool FreeName = false;
};

// Whether the plan is carried out for the first time (the end of a run) or again after an
// interruption (the next start). Carried out again, a new packet whose ".$KT" is gone was renamed
// before and counts as done; for the first time it is a failure, which keeps the old packets.
enum class TPlanRun : char { First, Again };

// Called once the new packets are renamed, or one of them could not be, and their directory is
// flushed: before any old packet is touched, so that the end of a run tells it at that point.
// It gets the outcomes so far.
using TNewPacketsDone = std::function<void(const std::vector<TEntryOutcome>&)>;

// Carries out every entry of `plan` in `files`; the outcomes stand in the plan's order. A taken
// ".PKT" is told through `report`.
std::vector<TEntryOutcome> CarryOutPlan(TFileSystem& files, TReporter& report, const TPlan& plan,
                                        TPlanRun run, const TNewPacketsDone& newPacketsDone = {});
inline std::vector<TEntryOutcome> CarryOutPlan(TFileSystem& files, TReporter& report,
                                               const std::vector<TJournalEntry>& plan,
                                               TPlanRun run,
                                               const TNewPacketsDone& newPacketsDone = {}) {
  return CarryOutPlan(files, report, TPlanEntries(plan), run, newPacketsDone);
}

// The name an old packet that is kept is renamed to: its own with ".PK$" for its extension.
std::string KeptPacketName(std::string_view oldName);

// Reports (console, log level 0) that `oldName` went to `newName` because `wanted` was taken.
void NoteFreeName(TReporter& report, const std::string& wanted, const std::string& oldName,
                  const std::string& newName);

}  // namespace korvant
