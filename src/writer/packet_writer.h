// The packet writer: one batch becomes one or more new packet files in the outbound directory,
// named from the packed date and time with the temporary extension ".$KT", within the configured
// limits on messages and kilobytes per packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkt/pkt_file.h"
#include "sort/pkt_mem.h"

namespace korvant {

// Stream buffer of every output packet.
inline constexpr std::uint16_t OutBufSize = 32000;

// What the writer needs of the configuration.
struct TWriterSettings {
  std::string Outbound;                // empty (the current directory) or ending in a separator
  std::uint16_t SplitSize = 0;         // a message of this size or more leaves in parts; 0: never
  std::int32_t MaxOutPktCount = 0;     // messages per new packet; 0: no limit
  std::int32_t MaxOutPktSize = 0;      // KB per new packet; 0: no limit
};

// Writes the batch's messages in their order into new packets and appends each finished packet's
// name (".$KT", closed) to `made`. Every packet carries the batch's header with the clock's date
// (a 2.2 header goes out unchanged); the batch itself is not changed. `msgNoBase` is the number of
// messages written by the run's earlier batches; split messages are numbered from it.
// `nextNumber` is the run's first packet number not yet tried (0 at the start); names are
// searched from there on, and it is moved behind every name used. Returns the number of messages
// written. Any failure ends the program through FatalExit with the file named.
std::uint32_t WriteBatch(TPKTMem& batch, const TWriterSettings& settings, std::uint32_t msgNoBase,
                         std::vector<std::string>& made, std::uint32_t& nextNumber);

// Whether writing the batch would give back the packets it was read from, message for message:
// its messages came in their sort order, none leaves in parts, and the writer would close
// its packets after just as many messages as each of those packets held (`packetMsgCounts`, in
// the order they were read).
bool WritesAsRead(const TPKTMem& batch, const TWriterSettings& settings,
                  const std::vector<std::int32_t>& packetMsgCounts);

}  // namespace korvant
