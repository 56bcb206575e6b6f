#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <cerrno>

#include "base/result_codes.h"
#include "log/fatal_exit.h"
#include "log/log_file.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run_program.h"

namespace korvant {
namespace {

TEST(ResultText, EveryCodeHasItsTextAndOthersAreUnknown) {
  struct Case {
    TResult code;
    const char* text;
  };
  const Case cases[] = {
      {0, "Kein Fehler"},
      {ErrPktEnd, "Unerwartetes Ende des PKTs"},
      {ErrNoMem, "Nicht genug freier Speicher"},
      {ErrMsgTooBig, "Message zu gro\xE1"},
      {ErrPktWrite, "Fehler beim Schreiben des PKTs"},
      {ErrFileAccess, "Fehler beim Zugrif auf Datei"},
      {ErrNotPkt, "Datei ist kein PKT-File"},
      {ErrBufferFit, "Puffer f\x81r File-IO passt nicht"},
      {ErrPointMail, "PointMail, nicht zusammenf\x81hren"},
      {ErrTooManyLines, "Unbekannter Fehler!"},
      {1, "Unbekannter Fehler!"},
      {-1, "Unbekannter Fehler!"},
      {-9, "Unbekannter Fehler!"},
      {-9001, "Unbekannter Fehler!"},
      // The codes that have a text of their own elsewhere show it in the first line too.
      {-5, "Datei ist nicht ge\x94" "ffnet"},
      {-8, "Fehler beim Schreiben einer Datei"},
      {ErrCfgNumber, "Fehler beim Lesen eines Zahlenwertes"},
      {ErrCfgKeyword, "Falsches Schl\x81sselwort in CFG-File/CMD-Zeile"},
      {ErrCfgLogLevel, "Falscher LogLevel in CFG-File"},
      {255, "Programmfehler"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, ResultText(c.code)) << c.code;
}

// FatalExit ends the process, so each case runs in a child and is judged by what it left.
class FatalExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, getcwd(oldDir_, sizeof oldDir_));
    ASSERT_EQ(0, chdir(dir_.Path().c_str()));
  }
  void TearDown() override { ASSERT_EQ(0, chdir(oldDir_)); }
  std::vector<std::string> Log(const std::string& name = "KORVANT.LOG") {
    return testing::LogEntries(pktgen::ReadFile(dir_ / name));
  }
  testing::TTempDir dir_;
  char oldDir_[4096];
};

TEST_F(FatalExitTest, PrintsCodeTextMessageLinesAndEndsWithTheCode) {
  EXPECT_EXIT(
      {
        korvant::Log().SetLogName("KORVANT.LOG");
        korvant::Log().OpenLog();
        FatalExit(ErrFileAccess, "Fehler beim Schreiben in Datei [X.$KT] !");
      },
      ::testing::ExitedWithCode(static_cast<std::uint8_t>(ErrFileAccess)), "");
  EXPECT_THAT(Log(), ::testing::ElementsAre("1 Start", "0 Fehler -10005: Fehler beim Zugrif auf Datei",
                                            "0 Fehler beim Schreiben in Datei [X.$KT] !",
                                            "1 Ende"));
}

TEST_F(FatalExitTest, CarriageReturnsSplitLinesAndATrailingOneLeavesAnEmptyEntry) {
  EXPECT_EXIT(
      {
        korvant::Log().SetLogName("KORVANT.LOG");
        korvant::Log().OpenLog();
        FatalExit(-4, "a\rb\r");
      },
      ::testing::ExitedWithCode(252), "");
  EXPECT_THAT(Log(), ::testing::ElementsAre("1 Start",
                                            "0 Fehler -4: Fehler beim \x99" "ffnen, Anlegen oder "
                                            "Schlie\xE1" "en einer Datei",
                                            "0 a", "0 b", "0 ", "1 Ende"));
}

// A stream's code names the system's error behind it; a code of another kind never does.
TEST_F(FatalExitTest, AStreamCodeNamesTheSystemsError) {
  const std::string text = SysErrorText(ENOSPC);
  EXPECT_EXIT(
      {
        korvant::Log().SetLogName("KORVANT.LOG");
        korvant::Log().OpenLog();
        NoteFileError(ENOSPC);
        FatalExit(-8, "Fehler beim Schlie\xE1" "en von Datei [X.$KT] !");
      },
      ::testing::ExitedWithCode(248), "");
  EXPECT_THAT(Log(), ::testing::ElementsAre("1 Start",
                                            "0 Fehler -8: Fehler beim Schreiben einer Datei (" +
                                                text + ")",
                                            "0 Fehler beim Schlie\xE1" "en von Datei [X.$KT] !",
                                            "1 Ende"));
  EXPECT_EXIT(
      {
        korvant::Log().SetLogName("OTHER.LOG");
        korvant::Log().OpenLog();
        NoteFileError(ENOSPC);
        FatalExit(ErrNoDirectory, "x");
      },
      ::testing::ExitedWithCode(static_cast<std::uint8_t>(ErrNoDirectory)), "");
  EXPECT_THAT(Log("OTHER.LOG"), ::testing::Contains("0 Fehler -10012: Verzeichnis nicht gefunden"));
}

}  // namespace
}  // namespace korvant
