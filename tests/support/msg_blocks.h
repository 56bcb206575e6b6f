// Messages laid out by hand, for the tests of what reads them: the bytes go into blocks through
// the reader's own operations (OpenBlock, CloseBlock), and a key into the room where the reader
// makes it, so that a test can give a message bytes or keys no packet would.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "pkt/pkt_msg.h"

namespace korvant::testing {

// `bytes` cut into blocks of MsgBlockSize as the reader cuts them, and Size set from them (the
// message is a fresh one). False when the arena has no room for a block.
inline bool FillBlocks(TPKTMsg& msg, std::string_view bytes) {
  for (std::size_t i = 0, at = 0; at < bytes.size(); ++i, at += MsgBlockSize) {
    const std::size_t count = std::min(MsgBlockSize, bytes.size() - at);
    char* const room = msg.OpenBlock(i);
    if (room == nullptr) return false;
    std::memcpy(room, bytes.data() + at, count);
    msg.CloseBlock(i, count);
  }
  msg.CalcSize();
  return true;
}

// The date key, cut to DateKeyLen.
inline void PutDateKey(TPKTMsg& msg, std::string_view key) {
  const std::size_t len = std::min(key.size(), DateKeyLen);
  if (len > 0) std::memcpy(msg.DateKeyRoom(), key.data(), len);
  msg.SetDateLen(len);
}

// The subject and area keys, cut to their lengths, in the rooms the reader fills.
inline void PutSubjectKey(TPKTMsg& msg, std::string_view key) {
  const std::size_t len = std::min(key.size(), SubjectKeyLen);
  if (len > 0) std::memcpy(msg.SubjectKeyRoom(), key.data(), len);
  msg.SetSubjectLen(len);
}
inline void PutAreaKey(TPKTMsg& msg, std::string_view key) {
  const std::size_t len = std::min(key.size(), AreaKeyLen);
  if (len > 0) std::memcpy(msg.AreaKeyRoom(), key.data(), len);
  msg.SetAreaLen(len);
}

// The date key the reader makes of a DateTime field.
inline std::string DateKeyOf(std::string_view dateTime) {
  char key[DateKeyLen];
  return std::string(key, MakeDateKeyInto(dateTime, key));
}

}  // namespace korvant::testing
