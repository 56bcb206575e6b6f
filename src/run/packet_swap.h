// Where the new packets take the place of the old ones, and the guards around it: one run at a
// time per directory, and a start that finishes or cleans up what an interrupted run left.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/platform.h"
#include "run/journal.h"
#include "run/pkt_file_list.h"

namespace korvant {

inline constexpr const char* LockFileName = "KORVANT.LCK";

// Takes the locks of the outbound and the inbound directory for the rest of the process; they
// are given up, and their lock files removed, when the process ends, whichever way it ends
// (a killed process leaves its lock files, which the next run simply takes). A directory that is
// missing, a lock held by another run, or a lock file that cannot be made ends the program
// through FatalExit before anything is touched.
void LockRunDirectories(const std::string& inbound, const std::string& outbound);

// ---- carrying out a plan ----------------------------------------------------------------------
//
// The plan is what the journal records (TJournalEntry, run/journal.h). One executor carries it
// out, at the end of a run right after the journal is written and at the next start from a
// journal left behind: first every new packet is renamed from ".$KT" to ".PKT" and the
// directory flushed; only when every one of them is renamed are the old packets deleted or
// renamed to ".PK$", each checked right before against the identity the plan records, and their
// directory flushed. No rename replaces a file: a taken name gets the next free one by the rule of
// base/free_name.h, and a new packet's ".PKT" that was taken is told (console, log level 0). A new
// packet found under both names with the same bytes was renamed halfway (a link made, the old name
// not yet removed): its ".$KT" is removed. A rename that fails leaves the renames after it to the
// next start; every deletion is tried. Nothing else is reported: the caller tells each outcome in
// its own words.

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
  // For a rename: the name the file got, or the last one tried.
  std::string Name;
};

// Whether the plan is carried out for the first time (the end of a run) or again after an
// interruption (the next start). Carried out again, a new packet whose ".$KT" is gone was renamed
// before and counts as done; for the first time it is a failure, which keeps the old packets.
enum class TPlanRun : char { First, Again };

// Called once the new packets are renamed, or one of them could not be, and their directory is
// flushed: before any old packet is touched, so that the end of a run tells it at that point.
// It gets the outcomes so far.
using TNewPacketsDone = std::function<void(const std::vector<TEntryOutcome>&)>;

// Carries out every entry of `plan`; the outcomes stand in the plan's order.
std::vector<TEntryOutcome> CarryOutPlan(const std::vector<TJournalEntry>& plan, TPlanRun run,
                                        const TNewPacketsDone& newPacketsDone = {});

// Carries a run that was interrupted after writing its journal to its end, or removes the ".$KT"
// files of one interrupted before (their messages are all still in the old packets). Ends the
// program through FatalExit when the journal cannot be carried out; then nothing else is touched.
void RecoverInterruptedRun(const std::string& outbound);

// Renames the new packets to ".PKT" and then deletes the old ones or renames them to ".PK$";
// old packets marked Kept are never deleted. Everything is written down in the journal first,
// carried out by CarryOutPlan and made durable in the right order, so that an interruption at any
// point loses no message and sends none twice once the next run has started. An old packet that
// changed since it was found withdraws its group (its new packets are deleted, its old ones
// stay). A new packet whose ".PKT" another program took meanwhile gets a free name. Unfinished:
// a rename, deletion or the journal's removal failed, and the journal stays for the next start.
// OldPacketsLeft: the work is done, but old packets that had changed or were gone when their
// turn came were left as they were: the messages read from them are in the new packets too.
enum class TSwapResult { Done, Unfinished, OldPacketsLeft };
// While the new packets are being written they are copies of the old ones: a fatal end after
// RemoveNewPacketsOnFatalExit removes every ".$KT" of the outbound first, quietly, so that they
// do not fill the disk until the next start. ReplacePackets ends that before its journal.
void RemoveNewPacketsOnFatalExit(const std::string& outbound);
void KeepNewPacketsOnFatalExit();
TSwapResult ReplacePackets(std::vector<TNewPacket>& newPackets, TPKTFileList& oldPackets,
                           const TConfig& config);

}  // namespace korvant
