#include "base/free_name.h"

#include "base/text.h"

namespace korvant {
namespace {

// Other names tried for a name that is not a packet number: NAME.1 to NAME.999.
constexpr std::uint32_t MaxFreeNameTries = 999;

bool IsPacketExt(const std::string& ext) {
  const std::string upper = UpCaseStr(ext);
  return upper == ".PKT" || upper == ".$KT";
}

// The number of a new packet's name, eight hexadecimal digits in either letter case.
bool PacketNumber(const TPathParts& parts, std::uint32_t& number) {
  if (parts.Name.size() != 8 || !IsPacketExt(parts.Ext)) return false;
  number = 0;
  for (char ch : UpCaseStr(parts.Name)) {
    const std::size_t digit = HexDigits.find(ch);
    if (digit == std::string_view::npos) return false;
    number = number * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

// In use by the rule: the name itself is taken, or for a ".PKT" or ".$KT" the same name with the
// other of the two.
bool NameInUse(TFileSystem& files, const std::string& name) {
  if (NameTaken(files, name)) return true;
  const TPathParts parts = SplitPath(name);
  if (!IsPacketExt(parts.Ext)) return false;
  return NameTaken(files,
                   parts.Dir + parts.Name + (UpCaseStr(parts.Ext) == ".PKT" ? ".$KT" : ".PKT"));
}

// The n-th name (n from 1) the rule gives a file that wanted `wanted`; empty past the last.
std::string OtherName(const std::string& wanted, std::uint32_t n) {
  const TPathParts parts = SplitPath(wanted);
  std::uint32_t number = 0;
  if (PacketNumber(parts, number)) {
    // Past the last number the count comes back to the name itself.
    if (n == 0 || number + n == number) return {};
    return parts.Dir + HexStr(number + n, 8) + parts.Ext;
  }
  if (n == 0 || n > MaxFreeNameTries) return {};
  return parts.Dir + parts.Name + "." + IntToStr(n) + parts.Ext;
}

}  // namespace

// The name itself is looked at: a link that leads nowhere takes its name as much as a file.
bool NameTaken(TFileSystem& files, const std::string& name) {
  return files.NameKind(name) != TEntryKind::Missing;
}

std::uint32_t FreePacketNumber(TFileSystem& files, const std::string& dir, std::uint32_t number) {
  const std::string first = dir + HexStr(number, 8) + ".$KT";
  if (!NameInUse(files, first)) return number;
  std::uint32_t n = 1;
  while (NameInUse(files, OtherName(first, n))) ++n;
  return number + n;
}

TSysError RenameToOtherName(TFileSystem& files, const std::string& from, const std::string& wanted,
                            TSysError taken, std::string& used) {
  TSysError error = taken;
  for (std::uint32_t n = 1;; ++n) {
    const std::string name = OtherName(wanted, n);
    if (name.empty()) return error;
    if (NameInUse(files, name)) continue;
    used = name;
    error = files.Rename(from, name);
    if (!IsExistsError(error)) return error;
  }
}

}  // namespace korvant
