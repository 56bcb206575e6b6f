// Test helpers for the packet code.
#pragma once

#include <string>

#include "pkt/pkt_msg.h"

namespace korvant::pkttest {

// The message bytes, block after block, as a writer puts them out.
inline std::string Bytes(const TPKTMsg& msg) {
  std::string bytes;
  for (std::size_t i = 0; i < MaxMsgBlocks; ++i) {
    const TMsgBlock& block = msg.Block(i);
    if (block.Len > 0) bytes.append(block.Data.get(), block.Len);
  }
  return bytes;
}

}  // namespace korvant::pkttest
