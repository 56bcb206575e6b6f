// Where the new packets take the place of the old ones, and the guards around it: one run at a
// time per directory, and a start that finishes or cleans up what an interrupted run left.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/platform.h"
#include "run/journal.h"
#include "run/pkt_file_list.h"
#include "run/run_context.h"

namespace korvant {

inline constexpr const char* LockFileName = "KORVANT.LCK";

// Takes the locks of the outbound and the inbound directory for the rest of the process; they
// are given up, and their lock files removed, when the process ends, whichever way it ends
// (a killed process leaves its lock files, which the next run simply takes). A directory that is
// missing, a lock held by another run, or a lock file that cannot be made ends the program
// through FatalExit before anything is touched.
void LockRunDirectories(TRunContext& ctx, const std::string& inbound,
                        const std::string& outbound);

// Carries a run that was interrupted after writing its journal to its end, or removes the ".$KT"
// files of one interrupted before (their messages are all still in the old packets). Ends the
// program through FatalExit when the journal cannot be carried out; then nothing else is touched.
void RecoverInterruptedRun(TRunContext& ctx, const std::string& outbound);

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
void RemoveNewPacketsOnFatalExit(TRunContext& ctx, const std::string& outbound);
void KeepNewPacketsOnFatalExit(TRunContext& ctx);
// The settings are the context's: its outbound, and whether old packets are deleted.
TSwapResult ReplacePackets(TRunContext& ctx, std::vector<TNewPacket>& newPackets,
                           TPKTFileList& oldPackets);

}  // namespace korvant
