// Which system the DOS build runs under, decided from the answers of a few software interrupts.
// The interrupts themselves sit behind TDosQueries: the DOS build answers them from the machine,
// tests answer them from a table. DetectOS asks each question only when the ones before it gave
// no answer, because a DOS box answers the plain DOS question too, and less precisely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvant::dos {

enum class TOsKind : std::uint16_t { Dos = 0, Windows = 1, Os2 = 2, DesqView = 3, TopView = 4 };

// Indexed by TOsKind. The TopView-compatible version query (step 4 of DetectOS) yields
// DesqView and the DESQview installation check (step 5) yields TopView: that is how the program
// has always named them, and the log lines it writes depend on it.
inline constexpr std::string_view OsNames[] = {"DOS", "Windows", "OS/2", "DesqView", "TopView"};

struct TOsInfo {
  TOsKind OsKind = TOsKind::Dos;
  std::uint16_t OsVersion = 0;   // major in the high byte, minor in the low byte
};

// int 21h AH=30h AL=1: AL is the major and AH the minor version (20.xx in a DOS box of OS/2).
struct TDosVersion {
  std::uint8_t Major = 0;   // AL
  std::uint8_t Minor = 0;   // AH
};

// int 2Fh AX=160Ah: AX comes back 0 when Windows runs, BX then holds its version.
struct TWindowsAnswer {
  std::uint16_t Ax = 0x160A;
  std::uint16_t Bx = 0;
};

class TDosQueries {
 public:
  virtual ~TDosQueries() = default;
  virtual TDosVersion DosVersion() = 0;
  virtual TWindowsAnswer WindowsPresence() = 0;
  // int 15h AX=1022h BX=0: BX after the call; other than 0 when a TopView-compatible system
  // answers.
  virtual std::uint16_t TopViewVersion() = 0;
  // int 21h AH=2Bh AL=1 CX=4445h DX=5351h ("DESQ"): AL after the call; FFh without DESQview.
  virtual std::uint8_t DesqViewCheck() = 0;
};

TOsInfo DetectOS(TDosQueries& queries);

// "Betriebssystem: DOS 6.22": the name, then major and minor as plain decimal numbers.
std::string OsLine(const TOsInfo& info);

// Ends the version texts of the DOS build.
std::string_view BuildSuffix();

}  // namespace korvant::dos
