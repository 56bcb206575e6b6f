// The head and tail lines of a message that is about to be split. Every part repeats them: the
// "AREA:" line and the kludges in front of the body, and from the first tear line, origin line,
// SEEN-BY line or late kludge on, everything behind it.
//
// A line list does not copy the lines. It keeps where each line stands in the message and how
// long it is, line end included, and the writer copies the bytes from the message's blocks. A
// line of any length therefore travels whole; a copy cut to the 255 characters that ReadLine
// hands out would lose the end of a long SEEN-BY or kludge line.
//
// The lists live for one split; the message they point into must stay unchanged meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/result_codes.h"
#include "pkt/pkt_msg.h"

namespace korvant {

// A message with more head or tail lines than this is not split but written unchanged.
inline constexpr std::uint16_t MaxLines = 100;

struct TLineItem {
  std::uint32_t LinePos = 0;   // position of the byte in front of the line's first byte
  std::uint32_t LineLen = 0;   // bytes of the line, its line end included
};

struct TLineList {
  std::uint32_t FirstPos = 0;    // position of the first line's first byte; 0 while empty
  std::uint16_t LineCount = 0;   // entries in use, 0 to MaxLines
  std::uint32_t LineBytes = 0;   // sum of LineLen over the entries in use
  std::array<TLineItem, MaxLines> Lines{};
};

// Empties the list.
void FreeLineList(TLineList& list);

// Appends the line that `msg` has just read: its `lineLen` bytes end right in front of ReadPos.
// ErrTooManyLines when the list is full (the list stays as it was); else 0.
TResult AddLine(TLineList& list, const TPKTMsg& msg, std::uint32_t lineLen);

// Reads the text of `msg` once (moving its ReadPos) and fills `head` with the "AREA:" line and
// the kludges in front of the first body line (empty lines among them are skipped), and `tail`
// with every line from the first tail mark behind the first body line on. The first body line
// itself is never examined for tail marks. ErrTooManyLines when a list overflows; else 0.
TResult ScanLines(TPKTMsg& msg, TLineList& head, TLineList& tail);

// The longest run of stored bytes that begins at position `pos` (counted from 1), lies within
// one block and holds at most `count` bytes; empty when `pos` is outside the message.
std::span<const char> MsgPiece(const TPKTMsg& msg, std::uint32_t pos, std::uint32_t count);

// `count` stored bytes from position `pos` on, fewer where the message ends.
std::string MsgBytes(const TPKTMsg& msg, std::uint32_t pos, std::uint32_t count);

}  // namespace korvant
