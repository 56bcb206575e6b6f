#include "platform/dos/detect_os.h"

#include <iterator>

namespace korvant::dos {

namespace {

// In a DOS box of OS/2 the DOS version query reports 20 (OS/2 2.x and Warp) as major version.
constexpr std::uint8_t Os2DosBoxMajor = 20;
constexpr std::uint8_t NoDesqView = 0xFF;

constexpr std::uint16_t Version(std::uint8_t major, std::uint8_t minor) {
  return static_cast<std::uint16_t>(major << 8 | minor);
}

}  // namespace

TOsInfo DetectOS(TDosQueries& queries) {
  const TDosVersion dosVersion = queries.DosVersion();
  if (dosVersion.Major == Os2DosBoxMajor) {
    return {TOsKind::Os2, Version(dosVersion.Major / 10, dosVersion.Minor)};
  }
  if (const TWindowsAnswer windows = queries.WindowsPresence(); windows.Ax == 0) {
    return {TOsKind::Windows, windows.Bx};
  }
  if (const std::uint16_t topView = queries.TopViewVersion(); topView != 0) {
    return {TOsKind::DesqView, topView};
  }
  if (queries.DesqViewCheck() != NoDesqView) return {TOsKind::TopView, 0};
  // Plain DOS: the version comes from a second query; the first served only to recognise OS/2.
  const TDosVersion plain = queries.DosVersion();
  return {TOsKind::Dos, Version(plain.Major, plain.Minor)};
}

std::string OsLine(const TOsInfo& info) {
  const auto kind = static_cast<std::size_t>(info.OsKind);
  const std::string_view name = kind < std::size(OsNames) ? OsNames[kind] : std::string_view();
  return "Betriebssystem: " + std::string(name) + " " + std::to_string(info.OsVersion >> 8) +
         "." + std::to_string(info.OsVersion & 0xFF);
}

std::string_view BuildSuffix() { return "DPMI"; }

}  // namespace korvant::dos
