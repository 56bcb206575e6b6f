// The sort run: from the first input packet to the statistics.
#pragma once

#include <cstdint>
#include <string>

#include "log/reporter.h"
#include "run/pkt_file_list.h"
#include "run/run_context.h"

namespace korvant {

inline constexpr std::int32_t MaxBatchItems = 16370;   // a batch is written out at this count
inline constexpr std::int32_t IdleEvery = 128;         // messages between two time-slice releases

// Finds the input packets, reads them group by group into batches, has every batch written as
// new packets, replaces the old packets by the new ones and reports. Returns after the
// statistics, or at once when no usable packet is found; ends the process through FatalExit on
// errors it cannot recover from.
void SortRun(TRunContext& ctx);

// Each packet's name and addresses at log level 3, then an empty entry.
void LogPacketList(TReporter& report, const TPKTFileList& list);

}  // namespace korvant
