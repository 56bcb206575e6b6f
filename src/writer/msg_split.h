// Writing a big message as numbered parts, each a complete packed message of the same area.
#pragma once

#include <cstdint>

#include "base/result_codes.h"
#include "base/status.h"
#include "pkt/pkt_file.h"
#include "pkt/pkt_msg.h"

namespace korvant {

// The message cannot be split sensibly (its head and tail lines leave too little room for body
// bytes in a part of SplitSize bytes, or it would need too many parts); nothing was written, and
// the caller writes it unchanged after a warning.
inline constexpr TResult ErrNoSplit = -10010;

// The message is a part already: it carries a split kludge. A reader puts the parts of a message
// together by that one kludge, so a part is never split again; the caller writes it unchanged,
// without a warning. Never leaves the writer either.
inline constexpr TResult ErrSplitPart = -10014;

// What WriteMsgSplit would do with `msg`, without writing: ErrOk when it writes parts, else the
// code it would return (ErrTooManyLines, ErrNoSplit, ErrSplitPart).
TResult PlanMsgSplit(TPKTMsg& msg, std::uint16_t splitSize);

// Writes every part of `msg` at `file`'s current position. `msgNo` numbers the message across
// the run (messages written by earlier batches plus its index in its batch, from 0). The status:
// 0; ErrTooManyLines, ErrNoSplit or ErrSplitPart, in which case nothing at all has been written;
// or ErrFileAccess (the stream's code as its Cause) when a write failed. Each part's split kludge
// names the moment `clock` tells.
TStatus WriteMsgSplit(TPKTMsg& msg, std::uint32_t msgNo, std::uint16_t splitSize, TPKTFile& file,
                      TClock& clock);

}  // namespace korvant
