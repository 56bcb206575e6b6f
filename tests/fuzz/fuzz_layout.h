// A packed message's layout found from its bytes alone, by the format's rules: 34 fixed bytes,
// two names of at most 40 bytes and a subject of at most 72 (each ends at its NUL, or after
// exactly that many bytes), then the text up to its NUL. It shares nothing with the program's
// reader, so the targets can hold the program's answers against it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace korvant::fuzz {

inline constexpr std::size_t FixedBytes = 34;   // type word and the 32-byte message header
inline constexpr std::size_t NameField = 40;
inline constexpr std::size_t SubjectField = 72;
inline constexpr std::size_t LargestMsg = 16 * 16384;

struct TMsgLayout {
  std::size_t Available = 0;     // bytes from the message's start to the end of the input
  bool Fields = false;           // the fixed bytes and all three fields were there
  std::size_t ToLen = 0, FromLen = 0, SubjectLen = 0;   // each with its NUL when it has one
  std::size_t TextStart = 0;     // offset of the text within the message
  bool Complete = false;         // the text's NUL was found
  std::size_t Length = 0;        // of the whole message, NUL included, when Complete
};

inline TMsgLayout LayoutAt(std::string_view bytes, std::size_t start) {
  TMsgLayout layout;
  layout.Available = start < bytes.size() ? bytes.size() - start : 0;
  if (layout.Available < FixedBytes) return layout;
  std::size_t pos = start + FixedBytes;
  // A field ends at its NUL or after its limit; with no byte left at all it is missing.
  auto field = [&](std::size_t limit) -> std::size_t {
    const std::size_t room = std::min(limit, bytes.size() - pos);
    const std::size_t nul = bytes.substr(pos, room).find('\0');
    const std::size_t length = nul == std::string_view::npos ? room : nul + 1;
    pos += length;
    return length;
  };
  if ((layout.ToLen = field(NameField)) == 0) return layout;
  if ((layout.FromLen = field(NameField)) == 0) return layout;
  if ((layout.SubjectLen = field(SubjectField)) == 0) return layout;
  layout.Fields = true;
  layout.TextStart = pos - start;
  const std::size_t nul = bytes.find('\0', pos);
  if (nul == std::string_view::npos) return layout;
  layout.Complete = true;
  layout.Length = nul + 1 - start;
  return layout;
}

}  // namespace korvant::fuzz
