/*
 * Pins down the text that belongs to each result code, and what a fatal exit leaves behind: its
 * log entries and its exit status. The fatal cases make a fresh temporary directory current, let a
 * child process write KORVANT.LOG there, and read that log in the parent once the child has ended.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "log/log_file.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run/fatal_exit.h"
#include "run/result_codes.h"
#include "run_program.h"

namespace korvant {
namespace {

TEST(ResultText, EveryCodeHasItsTextAndOthersAreUnknown) {
  struct Case {
    TResult code;
    const char* text;
  };
  // Codes with a name of their own, such as ErrTooManyLines, can still share the unknown text;
  // umlauts are single DOS code page bytes, \x81 for ü.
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
      {-5, "Unbekannter Fehler!"},
      {1, "Unbekannter Fehler!"},
      {ErrCfgKeyword, "Unbekannter Fehler!"},
      {255, "Unbekannter Fehler!"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, ResultText(c.code)) << c.code;
}

// FatalExit ends the process, so each case runs in a child and is judged by what it left.
class FatalExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the chdir, or TearDown has no directory to return to.
    ASSERT_NE(nullptr, getcwd(oldDir_, sizeof oldDir_));
    ASSERT_EQ(0, chdir(dir_.Path().c_str()));
  }
  // Runs before dir_ is destroyed, so the directory is no longer the current one when it goes.
  void TearDown() override { ASSERT_EQ(0, chdir(oldDir_)); }
  // Hides korvant::Log inside the fixture, which is why the tests qualify that call.
  std::vector<std::string> Log() {
    return testing::LogEntries(pktgen::ReadFile(dir_ / "KORVANT.LOG"));
  }
  testing::TTempDir dir_;
  char oldDir_[4096];
};

// An exit status keeps only the low eight bits: -10005 arrives as 235.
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
  // "a\rb\r" gives "a", "b" and the empty rest behind the last \r.
  EXPECT_THAT(Log(), ::testing::ElementsAre("1 Start", "0 Fehler -4: Unbekannter Fehler!", "0 a",
                                            "0 b", "0 ", "1 Ende"));
}

}  // namespace
}  // namespace korvant
