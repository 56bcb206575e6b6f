#include "platform/dos/detect_os.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvant::dos {
namespace {

// Answers every query as the given machine would and notes which ones were asked, in order.
class TFakeQueries : public TDosQueries {
 public:
  TDosVersion Dos;
  TWindowsAnswer Windows;                    // Ax 160Ah: no Windows
  std::uint16_t TopView = 0;
  std::uint8_t DesqView = 0xFF;
  std::vector<std::string> Asked;

  TDosVersion DosVersion() override {
    Asked.push_back("dos");
    return Dos;
  }
  TWindowsAnswer WindowsPresence() override {
    Asked.push_back("windows");
    return Windows;
  }
  std::uint16_t TopViewVersion() override {
    Asked.push_back("topview");
    return TopView;
  }
  std::uint8_t DesqViewCheck() override {
    Asked.push_back("desqview");
    return DesqView;
  }
};

using TAsked = std::vector<std::string>;

TEST(DetectOS, DecidesFromTheFirstQueryThatAnswers) {
  struct Case {
    const char* machine;
    TDosVersion dos;
    TWindowsAnswer windows;
    std::uint16_t topView;
    std::uint8_t desqView;
    TOsKind kind;
    std::uint16_t version;
    const char* line;
    TAsked asked;
  };
  const TWindowsAnswer noWindows{0x160A, 0};
  const Case cases[] = {
      {"plain DOS 6.22", {6, 22}, noWindows, 0, 0xFF, TOsKind::Dos, 0x0616,
       "Betriebssystem: DOS 6.22", {"dos", "windows", "topview", "desqview", "dos"}},
      // A DOS box answers the later queries too; the DOS version of 20 decides first.
      {"DOS box of OS/2 Warp 4", {20, 40}, {0, 0x030B}, 0x020A, 0, TOsKind::Os2, 0x0228,
       "Betriebssystem: OS/2 2.40", {"dos"}},
      {"DOS box of OS/2 2.30", {20, 30}, noWindows, 0, 0xFF, TOsKind::Os2, 0x021E,
       "Betriebssystem: OS/2 2.30", {"dos"}},
      {"Windows 3.11", {6, 20}, {0, 0x030B}, 0x020A, 0, TOsKind::Windows, 0x030B,
       "Betriebssystem: Windows 3.11", {"dos", "windows"}},
      // Only AX = 0 means Windows; any other change of AX does not.
      {"AX changed but not 0", {5, 0}, {0x0001, 0x030B}, 0, 0xFF, TOsKind::Dos, 0x0500,
       "Betriebssystem: DOS 5.0", {"dos", "windows", "topview", "desqview", "dos"}},
      // The TopView-compatible query is the one logged as "DesqView"...
      {"TopView-compatible query", {6, 22}, noWindows, 0x020A, 0, TOsKind::DesqView, 0x020A,
       "Betriebssystem: DesqView 2.10", {"dos", "windows", "topview"}},
      // ...and the DESQview check the one logged as "TopView", always with version 0.0.
      {"DESQview check only", {6, 22}, noWindows, 0, 0x00, TOsKind::TopView, 0,
       "Betriebssystem: TopView 0.0", {"dos", "windows", "topview", "desqview"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    TFakeQueries queries;
    queries.Dos = c.dos;
    queries.Windows = c.windows;
    queries.TopView = c.topView;
    queries.DesqView = c.desqView;
    const TOsInfo info = DetectOS(queries);
    EXPECT_EQ(c.kind, info.OsKind);
    EXPECT_EQ(c.version, info.OsVersion);
    EXPECT_EQ(c.line, OsLine(info));
    EXPECT_EQ(c.asked, queries.Asked);
  }
}

TEST(DetectOS, PlainDosTakesTheSecondVersionAnswer) {
  // The first answer only rules out OS/2; the version logged is the one asked last.
  class TChangingDos : public TFakeQueries {
   public:
    TDosVersion DosVersion() override {
      TFakeQueries::DosVersion();
      return Asked.size() == 1 ? TDosVersion{3, 30} : TDosVersion{7, 10};
    }
  } queries;
  const TOsInfo info = DetectOS(queries);
  EXPECT_EQ(TOsKind::Dos, info.OsKind);
  EXPECT_EQ("Betriebssystem: DOS 7.10", OsLine(info));
}

}  // namespace
}  // namespace korvant::dos
