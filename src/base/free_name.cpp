#include "base/free_name.h"

#include "platform/platform.h"

namespace korvant {

// The name itself is looked at: a link that leads nowhere takes its name as much as a file.
bool NameTaken(const std::string& name) {
  return FileSystem().NameKind(name) != TEntryKind::Missing;
}

std::uint32_t FreePacketNumber(const std::string& dir, std::uint32_t number) {
  while (NameTaken(dir + HexStr(number, 8) + ".$KT") || NameTaken(dir + HexStr(number, 8) + ".PKT"))
    ++number;
  return number;
}

std::string NumberedName(const TPathParts& parts, int n, std::string_view ext) {
  return parts.Dir + parts.Name + "." + IntToStr(n) + std::string(ext);
}

}  // namespace korvant
