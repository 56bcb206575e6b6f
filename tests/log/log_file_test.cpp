#include "log/log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "failing_file_system.h"
#include "platform/platform.h"
#include "test_system.h"

namespace korvant {
namespace {

namespace fs = std::filesystem;

// Starts at 5 March 23:59:58 and moves one second on at every reading, so the file shows
// whether each line took its own stamp.
class TSteppingClock : public TClock {
 public:
  TDateTime Now() override {
    TDateTime when{1999, 3, 5, 23, 59, 58, 0};
    const int seconds = 58 + Readings_++;
    when.Second = seconds % 60;
    if (seconds >= 60) {
      when.Day = 6;
      when.Hour = 0;
      when.Minute = 0;
    }
    return when;
  }
  double MonotonicSeconds() override { return 0; }

 private:
  int Readings_ = 0;
};

// Each test works in its own temporary directory, which is also the current directory, with
// the clock fixed; both are restored afterwards.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OldDir_ = fs::current_path();
    Dir_ = fs::temp_directory_path() /
           ("korvant_log_test_" + std::to_string(korvant::testing::ProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // On Windows a death test's second process comes here too, while the first one works in the
    // directory: it cannot be removed then, and need not be.
    std::error_code inUse;
    fs::remove_all(Dir_, inUse);
    fs::create_directories(Dir_);
    fs::current_path(Dir_);
  }
  void TearDown() override {
    fs::current_path(OldDir_);
    std::error_code ec;
    fs::remove_all(Dir_, ec);
  }
  // Opens the log for a run, which must succeed.
  static void Open(TLogFile& log) {
    TSysError error = 0;
    EXPECT_EQ("", log.OpenLog(error));
  }
  static std::string ReadFile(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path OldDir_;
  fs::path Dir_;
  TSteppingClock Clock_;
};

TEST_F(LogFileTest, NewLogHasNoSeparatorAndEntriesFollowTheLineFormat) {
  TLogFile log(SystemFileSystem(), Clock_);
  log.SetLogName("korv.log");
  Open(log);
  log.WriteLog(0, "a\rb");
  log.WriteLog(2, "");
  log.WriteLog(9, "Gr\x81\xE1" "e\r");            // ends in CR: an empty line follows
  const std::string longText(300, 'L');          // not cut: a line must keep its end
  log.WriteLog(3, longText);
  log.CloseLog();
  EXPECT_EQ("1 05 MAR 23:59:58 KORV Start\r\n"
            "0 05 MAR 23:59:59 KORV a\r\n"
            "0 06 MAR 00:00:00 KORV b\r\n"
            "2 06 MAR 00:00:01 KORV \r\n"
            "9 06 MAR 00:00:02 KORV Gr\x81\xE1" "e\r\n"
            "9 06 MAR 00:00:03 KORV \r\n"
            "3 06 MAR 00:00:04 KORV " + longText + "\r\n"
            "1 06 MAR 00:00:05 KORV Ende\r\n",
            ReadFile("korv.log"));
}

TEST_F(LogFileTest, ExistingLogGetsOneEmptyLineBeforeStart) {
  std::ofstream("korv.log", std::ios::binary) << "1 01 JAN 00:00:00 KORV Ende\r\n";
  TLogFile log(SystemFileSystem(), Clock_);
  log.SetLogName("korv.log");
  Open(log);
  log.Flush();
  EXPECT_EQ("1 01 JAN 00:00:00 KORV Ende\r\n"
            "\r\n"
            "1 05 MAR 23:59:58 KORV Start\r\n",
            ReadFile("korv.log"));
}

// LOGCHARSET=UTF-8: the same entries in UTF-8, each line ended by LF alone, the separator line
// too. What the file held before is left as it was.
TEST_F(LogFileTest, AUtf8LogHoldsTheSameTextsInUtf8WithLfLineEnds) {
  std::ofstream("korv.log", std::ios::binary) << "1 01 JAN 00:00:00 KORV Gr\x81\xE1" "e\r\n";
  TLogFile log(SystemFileSystem(), Clock_);
  log.SetCharset(TLogCharset::Utf8);
  log.SetLogName("korv.log");
  Open(log);
  log.WriteLog(0, "Tempor\x84r\rSchl\x81sselwort \x99" "ffnen");
  log.WriteLog(2, "\xC4\xC4 \x1B[2J \xE1");   // a box line, an escape shown as "^[", sharp s
  log.CloseLog();
  EXPECT_EQ("1 01 JAN 00:00:00 KORV Gr\x81\xE1" "e\r\n"
            "\n"
            "1 05 MAR 23:59:58 KORV Start\n"
            "0 05 MAR 23:59:59 KORV Tempor\xC3\xA4r\n"
            "0 06 MAR 00:00:00 KORV Schl\xC3\xBCsselwort \xC3\x96" "ffnen\n"
            "2 06 MAR 00:00:01 KORV \xE2\x94\x80\xE2\x94\x80 ^[[2J \xC3\x9F\n"
            "1 06 MAR 00:00:02 KORV Ende\n",
            ReadFile("korv.log"));
}

TEST_F(LogFileTest, HiddenLogIsNotFoundButNeverEmptied) {
  std::ofstream(".korv.log", std::ios::binary) << "old\r\n";
  TLogFile log(SystemFileSystem(), Clock_);
  log.SetLogName(".korv.log");
  Open(log);
  log.Flush();
  EXPECT_EQ("old\r\n1 05 MAR 23:59:58 KORV Start\r\n", ReadFile(".korv.log"));
}

// A log that cannot be opened gives the reason and falls silent (the run then ends with -10013,
// 227 to the caller); nothing is written under another name instead.
TEST_F(LogFileTest, ALogThatCannotBeOpenedGivesItsReasonWithoutFallingBack) {
  fs::create_directory("adir");
  for (const char* name : {"no-such-dir/korv.log", "adir"}) {
    SCOPED_TRACE(name);
    TLogFile log(SystemFileSystem(), Clock_);
    log.SetLogName(name);
    TSysError error = 0;
    EXPECT_NE("", log.OpenLog(error));
    // Silent: an entry of a log that still tried its name would end the program here.
    log.WriteLog(0, "x");
    log.CloseLog();
  }
  {
    SCOPED_TRACE("the system refuses the open");
    testing::TFailingFileSystem failing;
    failing.FailEvery(testing::OpOpen, EACCES);
    TLogFile log(failing, Clock_);
    log.SetLogName("korv.log");
    TSysError error = 0;
    EXPECT_EQ(SysErrorText(EACCES), log.OpenLog(error));
    EXPECT_EQ(EACCES, error);
    log.WriteLog(0, "x");
  }
  EXPECT_EQ(std::vector<fs::path>{Dir_ / "adir"},
            std::vector<fs::path>(fs::directory_iterator(Dir_), fs::directory_iterator()));
  EXPECT_TRUE(fs::is_empty("adir"));
}

// The run keeps the file it opened: a name given to another file in the middle of the run does
// not take the run's entries.
TEST_F(LogFileTest, TheLogCannotBeSwappedInTheMiddleOfARun) {
  TLogFile log(SystemFileSystem(), Clock_);
  log.SetLogName("korv.log");
  Open(log);
  log.WriteLog(0, "a");
  fs::rename("korv.log", "korv.old");
  std::ofstream("korv.log", std::ios::binary) << "other\r\n";
  log.WriteLog(0, "b");
  log.CloseLog();
  EXPECT_EQ("1 05 MAR 23:59:58 KORV Start\r\n"
            "0 05 MAR 23:59:59 KORV a\r\n"
            "0 06 MAR 00:00:00 KORV b\r\n"
            "1 06 MAR 00:00:01 KORV Ende\r\n",
            ReadFile("korv.old"));
  EXPECT_EQ("other\r\n", ReadFile("korv.log"));
}

// A disk that fills up in the middle of an entry: what went in of it is taken back, so that the
// log ends with a whole line; the program ends with the system's error number.
TEST_F(LogFileTest, AnEntryCutShortByAFullDiskIsTakenBack) {
  testing::TFailingFileSystem failing;
  TLogFile log(failing, Clock_);
  log.SetLogName("korv.log");
  Open(log);
  log.Flush();
  testing::TFsFault& full = failing.FailNth(testing::OpWrite, 1, ENOSPC);
  full.BytesBeforeFailing = 30;
  EXPECT_EXIT(
      {
        log.WriteLog(0, "a text longer than what fits");
        log.Flush();
      },
      ::testing::ExitedWithCode(ENOSPC), "korv\\.log");
  // (On Windows the death test's own process opens the log once more before it writes.)
  const std::string text = ReadFile("korv.log");
  EXPECT_THAT(text, ::testing::EndsWith("KORV Start\r\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("KORV a text")));
}

// The default log is opened once, for the run: the next entry follows without another "Start".
TEST_F(LogFileTest, FirstEntryWithoutNameOpensDefaultLog) {
  TLogFile log(SystemFileSystem(), Clock_);
  log.WriteLog(0, "x");
  EXPECT_EQ(TLogFile::DefaultName, log.Name());
  log.WriteLog(0, "y");
  log.Flush();
  EXPECT_EQ("1 05 MAR 23:59:58 KORV Start\r\n"
            "0 05 MAR 23:59:59 KORV x\r\n"
            "0 06 MAR 00:00:00 KORV y\r\n",
            ReadFile("KORVANT.LOG"));
}

TEST_F(LogFileTest, SetLogNameKeepsLongPathWhole) {
  const std::string name = "sub/" + std::string(300, 'n') + ".log";
  TLogFile log(SystemFileSystem(), Clock_);
  log.SetLogName(name);
  EXPECT_EQ(name, log.Name());
}

TEST_F(LogFileTest, WriteFailureEndsProgramWithSystemErrorNumber) {
  testing::TFailingFileSystem failing;
  failing.FailEvery(testing::OpFileData, ENOSPC);
  TLogFile log(failing, Clock_);
  log.SetLogName("korv.log");
  EXPECT_EXIT(
      {
        Open(log);
        log.Flush();
      },
      ::testing::ExitedWithCode(ENOSPC), "korv\\.log");
}

// The entries of the run's log are gathered and written together, whole, in one write: a tenth
// of a second after the first of them, when 16 KB are gathered, on Flush, and when the log is
// closed or given up.
TEST_F(LogFileTest, EntriesAreGatheredAndWrittenTogether) {
  struct TTimedClock : TClock {
    TDateTime Now() override { return TDateTime{1999, 3, 5, 12, 0, 0, 0}; }
    double MonotonicSeconds() override { return Seconds; }
    double Seconds = 0;
  } clock;
  testing::TFailingFileSystem counting;
  const auto writes = [&]() { return counting.Count(testing::OpWrite); };
  const auto lines = [&]() {
    const std::string text = ReadFile("korv.log");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  {
    TLogFile log(counting, clock);
    log.SetLogName("korv.log");
    Open(log);
    const std::uint64_t before = writes();
    log.WriteLog(1, "a");
    clock.Seconds = 0.09;
    log.WriteLog(1, "b");
    EXPECT_EQ(before, writes());
    EXPECT_EQ(0u, lines());
    clock.Seconds = 0.1;
    log.WriteLog(1, "c");   // Start, a, b, c
    EXPECT_EQ(before + 1, writes());
    EXPECT_EQ(4u, lines());
    log.WriteLog(1, "d");
    log.WriteLog(1, std::string(16384, 'x'));   // d and the long one
    EXPECT_EQ(before + 2, writes());
    EXPECT_EQ(6u, lines());
    log.WriteLog(1, "e");
    log.Flush();
    EXPECT_EQ(before + 3, writes());
    log.Flush();   // nothing gathered: no write
    EXPECT_EQ(before + 3, writes());
    log.WriteLog(1, "f");
    EXPECT_EQ(7u, lines());
  }
  EXPECT_EQ(8u, lines());   // given up with the log
  EXPECT_THAT(ReadFile("korv.log"), ::testing::EndsWith("KORV f\r\n"));
}

}  // namespace
}  // namespace korvant
