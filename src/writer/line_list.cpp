#include "writer/line_list.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace korvant {
namespace {

constexpr char KludgeMark = '\x01';
constexpr char CR = '\r';

// ReadLine also ends a line at 0x8D, so an empty line is any line end by its low seven bits.
bool IsLineEnd(char ch) { return (static_cast<unsigned char>(ch) & 0x7F) == CR; }

// A line that opens the tail: the tear line, the origin line, a SEEN-BY line or a kludge that
// stands behind the first body line. `line` holds the first bytes of a line that may be longer;
// the marks lie within them, while `lineLen` is the whole length.
bool OpensTail(std::string_view line, std::uint32_t lineLen) {
  if (lineLen <= 3) return false;   // "---" alone at the very end is no tear line
  return (line.starts_with("---") && (line[3] == CR || line[3] == ' ')) ||
         line.starts_with(" * Origin: ") || line.starts_with("SEEN-BY:") ||
         line.front() == KludgeMark;
}

// The first bytes of the next line, as many as the marks above need, and in `lineLen` how many
// bytes the whole line took.
struct TLineStart {
  std::array<char, 16> Bytes;
  std::size_t Kept = 0;
  std::string_view Text() const { return std::string_view(Bytes.data(), Kept); }
};

TLineStart NextLine(TPKTMsg& msg, std::uint32_t& lineLen) {
  TLineStart start;
  lineLen = msg.ReadLineHead(start.Bytes.data(), start.Bytes.size(), start.Kept);
  return start;
}

}  // namespace

void FreeLineList(TLineList& list) {
  list.FirstPos = 0;
  list.LineCount = 0;
  list.LineBytes = 0;
}

TResult AddLine(TLineList& list, const TPKTMsg& msg, std::uint32_t lineLen) {
  if (list.LineCount == MaxLines) return ErrTooManyLines;
  const std::uint32_t first = msg.ReadPos() - lineLen;
  if (list.LineCount == 0) list.FirstPos = first;
  list.Lines[list.LineCount] = TLineItem{first - 1, lineLen};
  ++list.LineCount;
  list.LineBytes += lineLen;
  return ErrOk;
}

TResult ScanLines(TPKTMsg& msg, TLineList& head, TLineList& tail) {
  FreeLineList(head);
  FreeLineList(tail);
  // SetReadPos would fall back to the first byte for a text offset behind the message.
  if (msg.TextOfs() == 0 || msg.TextOfs() > msg.Size()) return ErrOk;
  msg.SetReadPos(msg.TextOfs());

  while (!msg.AtEnd()) {
    std::uint32_t lineLen = 0;
    const TLineStart start = NextLine(msg, lineLen);
    const std::string_view line = start.Text();
    if (lineLen == 0) return ErrOk;   // blocks that break the layout end the text
    if (IsLineEnd(line.front())) continue;   // empty lines between head lines are dropped
    if (line.front() != KludgeMark && !line.starts_with("AREA:")) break;   // first body line
    if (AddLine(head, msg, lineLen) != ErrOk) return ErrTooManyLines;
  }

  while (!msg.AtEnd()) {
    std::uint32_t lineLen = 0;
    const TLineStart start = NextLine(msg, lineLen);
    const std::string_view line = start.Text();
    if (lineLen == 0) return ErrOk;
    // From the first tail line on, everything belongs to the tail.
    if (tail.LineCount == 0 && !OpensTail(line, lineLen)) continue;
    if (AddLine(tail, msg, lineLen) != ErrOk) return ErrTooManyLines;
  }
  return ErrOk;
}

std::span<const char> MsgPiece(const TPKTMsg& msg, std::uint32_t pos, std::uint32_t count) {
  if (pos == 0 || pos > msg.Size() || count == 0) return {};
  const std::size_t at = pos - 1u;
  const TMsgBlock& block = msg.Block(at / MsgBlockSize);
  const std::size_t index = at % MsgBlockSize;
  if (!block.Data || index >= block.Len) return {};
  const std::size_t length =
      std::min<std::size_t>({std::size_t{block.Len} - index, count, msg.Size() - at});
  return {block.Data.get() + index, length};
}

std::string MsgBytes(const TPKTMsg& msg, std::uint32_t pos, std::uint32_t count) {
  std::string bytes;
  while (count > 0) {
    const std::span<const char> piece = MsgPiece(msg, pos, count);
    if (piece.empty()) break;
    bytes.append(piece.data(), piece.size());
    pos += static_cast<std::uint32_t>(piece.size());
    count -= static_cast<std::uint32_t>(piece.size());
  }
  return bytes;
}

}  // namespace korvant
