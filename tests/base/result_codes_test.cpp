#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <cerrno>
#include <set>
#include <string>

#include "base/result_codes.h"
#include "log/fatal_exit.h"
#include "log/log_file.h"
#include "pkt/pkt_stream.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run_program.h"

namespace korvant {
namespace {

// The codes the program can end with: those it hands to FatalExit, the configuration's and the
// packet stream's among them.
const TResult ExitCodes[] = {
    ErrNoMem,       ErrFileAccess, ErrBufferFit,  ErrRunActive, ErrNoDirectory, ErrLogUnusable,
    ErrRunUnfinished,
    ErrProgramming, ErrCfgNumber,  ErrCfgSortBy,  ErrCfgKeyword, ErrCfgLogLevel,
    seNoName,       seAlreadyOpen, seOpenClose,   seNotOpen,    seSeek,         seRead,
    seWrite,        seNoMem,
};

// Each has a text of its own, so that the first line of a fatal end tells them apart.
TEST(ResultText, EveryCodeTheProgramEndsWithHasATextOfItsOwn) {
  // Collects the texts seen so far; inserting one a second time reports false, which exposes two
  // codes sharing a text.
  std::set<std::string> texts;
  for (const TResult code : ExitCodes) {
    const std::string text = ResultText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_NE("Unbekannter Fehler!", text) << code;
    EXPECT_TRUE(texts.insert(text).second) << code << ": " << text << " twice";
  }
}

TEST(ResultText, CodesWithoutATextAreUnknown) {
  for (const TResult code : {TResult{ErrTooManyLines}, TResult{1}, TResult{-1}, TResult{-10},
                             TResult{-9001}}) {
    EXPECT_EQ("Unbekannter Fehler!", ResultText(code)) << code;
  }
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
  // The reporter of a run whose log `name` is open.
  void OpenTheLog(const std::string& name = "KORVANT.LOG") {
    Report_.Log().SetLogName(name);
    TSysError error = 0;
    EXPECT_EQ("", Report_.Log().OpenLog(error));
  }
  TReporter Report_{SystemFileSystem(), SystemClock()};
  testing::TTempDir dir_;
  char oldDir_[4096];
};

TEST_F(FatalExitTest, PrintsCodeTextMessageLinesAndEndsWithTheCode) {
  EXPECT_EXIT(
      {
        OpenTheLog();
        FatalExit(Report_, ErrFileAccess, "Fehler beim Schreiben in Datei [X.$KT] !");
      },
      ::testing::ExitedWithCode(static_cast<std::uint8_t>(ErrFileAccess)), "");
  EXPECT_THAT(Log(), ::testing::ElementsAre("1 Start", "0 Fehler -10005: Fehler beim Zugrif auf Datei",
                                            "0 Fehler beim Schreiben in Datei [X.$KT] !",
                                            "1 Ende"));
}

TEST_F(FatalExitTest, CarriageReturnsSplitLinesAndATrailingOneLeavesAnEmptyEntry) {
  EXPECT_EXIT(
      {
        OpenTheLog();
        FatalExit(Report_, -4, "a\rb\r");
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
        OpenTheLog();
        FatalExit(Report_, -8, "Fehler beim Schlie\xE1" "en von Datei [X.$KT] !", ENOSPC);
      },
      ::testing::ExitedWithCode(248), "");
  EXPECT_THAT(Log(), ::testing::ElementsAre("1 Start",
                                            "0 Fehler -8: Fehler beim Schreiben einer Datei (" +
                                                text + ")",
                                            "0 Fehler beim Schlie\xE1" "en von Datei [X.$KT] !",
                                            "1 Ende"));
  EXPECT_EXIT(
      {
        OpenTheLog("OTHER.LOG");
        FatalExit(Report_, ErrNoDirectory, "x", ENOSPC);
      },
      ::testing::ExitedWithCode(static_cast<std::uint8_t>(ErrNoDirectory)), "");
  EXPECT_THAT(Log("OTHER.LOG"), ::testing::Contains("0 Fehler -10012: Verzeichnis nicht gefunden"));
}

}  // namespace
}  // namespace korvant
