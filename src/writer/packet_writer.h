// The packet writer: one batch becomes one or more new packet files in the outbound directory,
// named from the packed date and time with the temporary extension ".$KT", within the configured
// limits on messages and kilobytes per packet.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkt/pkt_file.h"
#include "sort/pkt_mem.h"

namespace korvant {

// Stream buffer of every output packet.
inline constexpr std::uint16_t OutBufSize = 32000;

// Writes the batch's messages in their order and hands every finished packet to the caller as a
// closed TPKTFile (its name, the batch's header, an empty group key), appended to `made`.
// `msgNoBase` is the number of messages written by the run's earlier batches; split messages are
// numbered from it. `nextNumber`, when given, is the run's first packet number not yet tried
// (0 at the start); names are searched from there on, and it is moved behind every name used.
// Returns the number of messages written. Any failure ends the program through FatalExit with
// the file named.
std::uint32_t WriteBatch(TPKTMem& batch, std::uint32_t msgNoBase,
                         std::vector<std::unique_ptr<TPKTFile>>& made,
                         std::uint32_t* nextNumber = nullptr);

// Creates the next output packet: a free name (from the clock's number, or from `nextNumber`
// when that is later), the buffer, the file opened exclusively, the batch's header stamped with
// the clock and written.
void CreateOutPkt(TPKTFile& file, TPKTMem& batch, std::uint32_t* nextNumber = nullptr);

}  // namespace korvant
