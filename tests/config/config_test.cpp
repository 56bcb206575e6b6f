// The configuration reader, seen from outside: LoadConfig with arguments and with configuration
// files written into a temporary directory that stands in for the program's own directory.
#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "failing_file_system.h"
#include "platform/platform.h"
#include "test_system.h"

namespace korvant {
namespace {

const std::string NumberText = "Fehler beim Lesen eines Zahlenwertes";
const std::string SortByText = "Falsches Sortierkriterium in CFG-File/CMD-Zeile";
const std::string KeywordText = "Falsches Schl\x81sselwort in CFG-File/CMD-Zeile";
const std::string LogLevelText = "Falscher LogLevel in CFG-File";
const std::string LogCharsetText = "Falscher LogCharset in CFG-File/CMD-Zeile";

std::string ErrorTextOf(TResult code) {
  switch (code) {
    case ErrCfgNumber: return NumberText;
    case ErrCfgSortBy: return SortByText;
    case ErrCfgKeyword: return KeywordText;
    case ErrCfgLogLevel: return LogLevelText;
    case ErrCfgLogCharset: return LogCharsetText;
    default: return "";
  }
}

// Every field, one per line, so that a mismatch shows which field differs.
std::string Dump(const TConfig& c) {
  std::ostringstream out;
  out << "ErrorCode=" << c.ErrorCode << "\nErrorText=" << c.ErrorText
      << "\nMaxMessageCount=" << c.MaxMessageCount << "\nMaxMessageSize=" << c.MaxMessageSize
      << "\nMaxOutPktCount=" << c.MaxOutPktCount << "\nMaxOutPktSize=" << c.MaxOutPktSize
      << "\nSortBy=" << static_cast<int>(c.SortBy) << "\nLogFileName=" << c.LogFileName
      << "\nConfigFileName=" << c.ConfigFileName << "\nConfigFileRead=" << c.ConfigFileRead
      << "\nInbound=" << c.Inbound
      << "\nOutbound=" << c.Outbound << "\nPointMail=" << c.PointMail
      << "\nDeleteOldPkts=" << c.DeleteOldPkts << "\nIgnoreRe=" << c.IgnoreRe
      << "\nLogLevel=" << static_cast<int>(c.LogLevel) << "\nSplitSize=" << c.SplitSize
      << "\nMemoryLimit=" << c.MemoryLimit
      << "\nLogCharset=" << static_cast<int>(c.LogCharset) << "\n";
  return out.str();
}

// A directory value as the program completes it: with "/" on Linux, with "\\" on Windows.
std::string WithSep(const std::string& dir) { return dir + DirSeparator(); }

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir_ = korvant::testing::MakeTempDir("korvant_cfg_");
    ASSERT_FALSE(Dir_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Dir_, ignored);
  }

  void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream file(Dir_ + name, std::ios::binary | std::ios::trunc);
    file << content;
    ASSERT_TRUE(file.good());
  }
  void RemoveFile(const std::string& name) { std::filesystem::remove(Dir_ + name); }

  // The program "lives" in the temporary directory, so its default file is Dir_/KORVANT.CFG.
  // The system-wide directory is one that does not exist, so that a file of the machine's own
  // never takes part.
  TConfig Load(const std::vector<std::string>& args, TFileSystem& files = SystemFileSystem()) {
    TConfig config;
    config.LoadConfig(files, args, Dir_ + "korvant", Dir_ + "no-etc/");
    return config;
  }
  // What the program shows of a loading: the parser itself writes nothing; the words it did not
  // know are shown by the caller, each after an empty line.
  TConfig LoadCapturing(const std::vector<std::string>& args, std::string& console) {
    ::testing::internal::CaptureStdout();
    TConfig config = Load(args);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    console.clear();
    for (const std::string& unknown : config.UnknownTexts) console += "\n" + unknown + "\n";
    return config;
  }

  std::string Dir_;   // ends in "/"
};

TEST_F(ConfigTest, DefaultsWithoutArgumentsAndWithoutFile) {
  TConfig config = Load({});
  EXPECT_EQ(0, config.ErrorCode);
  EXPECT_EQ("", config.ErrorText);
  EXPECT_EQ(0, config.MaxMessageCount);
  EXPECT_EQ(0, config.MaxMessageSize);
  EXPECT_EQ(1000, config.MaxOutPktCount);
  EXPECT_EQ(0, config.MaxOutPktSize);
  EXPECT_EQ(TSortBy::SubTime, config.SortBy);
  EXPECT_EQ("KORVANT.LOG", config.LogFileName);
  EXPECT_EQ("KORVANT.CFG", config.ConfigFileName);
  EXPECT_EQ("", config.ConfigFileRead);
  EXPECT_EQ("", config.Inbound);
  EXPECT_EQ("", config.Outbound);
  EXPECT_FALSE(config.PointMail);
  EXPECT_FALSE(config.DeleteOldPkts);
  EXPECT_TRUE(config.IgnoreRe);
  EXPECT_EQ(1, config.LogLevel);
  EXPECT_EQ(0, config.SplitSize);
  EXPECT_EQ(0, config.MemoryLimit);
  EXPECT_EQ(TLogCharset::Cp437, config.LogCharset);
}

TEST_F(ConfigTest, LoadingAgainStartsFromTheDefaults) {
  TConfig config;
  ::testing::internal::CaptureStdout();
  config.LoadConfig(SystemFileSystem(), {"/PC5", "/X", "/D"}, Dir_ + "korvant", Dir_ + "no-etc/");
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(ErrCfgKeyword, config.ErrorCode);
  config.LoadConfig(SystemFileSystem(), {}, Dir_ + "korvant", Dir_ + "no-etc/");
  EXPECT_EQ(Dump(TConfig()), Dump(config));
}

// Each case is given once as command-line arguments and once as the lines of the default
// configuration file: both go through the same parser and must give the same record.
TEST_F(ConfigTest, OptionRules) {
  struct Case {
    std::vector<std::string> texts;
    void (*edit)(TConfig&);   // what differs from the defaults; nullptr: nothing
    TResult error;
    std::string echo;         // console output
  };
  const Case cases[] = {
      // Numbers: decimal, "$" hex in either case, sign, bounds, malformed values.
      {{"/MC5"}, [](TConfig& c) { c.MaxMessageCount = 5; }, 0, ""},
      {{"MAXMESSAGECOUNT=2147483647"}, [](TConfig& c) { c.MaxMessageCount = 2147483647; }, 0, ""},
      {{"MAXMESSAGECOUNT=2147483648"}, [](TConfig& c) { c.MaxMessageCount = -1; }, ErrCfgNumber,
       ""},
      {{"/MS$10"}, [](TConfig& c) { c.MaxMessageSize = 16; }, 0, ""},
      {{"maxmessagesize = 3"}, [](TConfig& c) { c.MaxMessageSize = 3; }, 0, ""},
      {{"/PC$1F4"}, [](TConfig& c) { c.MaxOutPktCount = 500; }, 0, ""},
      {{"/pc$1f4"}, [](TConfig& c) { c.MaxOutPktCount = 500; }, 0, ""},
      {{"MAXOUTPKTCOUNT=0"}, [](TConfig& c) { c.MaxOutPktCount = 0; }, 0, ""},
      {{"MAXOUTPKTCOUNT=+7"}, [](TConfig& c) { c.MaxOutPktCount = 7; }, 0, ""},
      {{"MAXOUTPKTCOUNT  =  42  "}, [](TConfig& c) { c.MaxOutPktCount = 42; }, 0, ""},
      {{"/PC 7"}, [](TConfig& c) { c.MaxOutPktCount = 7; }, 0, ""},
      {{"MAXOUTPKTCOUNT 500"}, [](TConfig& c) { c.MaxOutPktCount = -1; }, ErrCfgNumber, ""},
      {{"/PC=5"}, [](TConfig& c) { c.MaxOutPktCount = -1; }, ErrCfgNumber, ""},
      {{"/PC"}, [](TConfig& c) { c.MaxOutPktCount = -1; }, ErrCfgNumber, ""},
      {{"/PC$"}, [](TConfig& c) { c.MaxOutPktCount = -1; }, ErrCfgNumber, ""},
      {{"/PC12x"}, [](TConfig& c) { c.MaxOutPktCount = -1; }, ErrCfgNumber, ""},
      {{"/PC$FFFFFFFF"}, [](TConfig& c) { c.MaxOutPktCount = -1; }, ErrCfgNumber, ""},
      {{"MAXOUTPKTCOUNT=-5"}, [](TConfig& c) { c.MaxOutPktCount = -1; }, ErrCfgNumber, ""},
      {{"/PC-$10"}, [](TConfig& c) { c.MaxOutPktCount = -1; }, ErrCfgNumber, ""},
      {{"/PS2147483647"}, [](TConfig& c) { c.MaxOutPktSize = 2147483647; }, 0, ""},
      {{"MAXOUTPKTSIZE=12"}, [](TConfig& c) { c.MaxOutPktSize = 12; }, 0, ""},
      {{"/ML4096"}, [](TConfig& c) { c.MemoryLimit = 4096; }, 0, ""},
      {{"memorylimit=$400"}, [](TConfig& c) { c.MemoryLimit = 1024; }, 0, ""},
      {{"/SS64000"}, [](TConfig& c) { c.SplitSize = 64000; }, 0, ""},
      {{"SPLITSIZE=$FA00"}, [](TConfig& c) { c.SplitSize = 64000; }, 0, ""},
      {{"/SS64001"}, [](TConfig& c) { c.SplitSize = 65535; }, ErrCfgNumber, ""},
      {{"SPLITSIZE=-1"}, [](TConfig& c) { c.SplitSize = 65535; }, ErrCfgNumber, ""},
      // Sort criteria; "/SS" followed by a criterion is "/S", followed by anything else it is
      // the split size.
      {{"SORTMESSAGESBY=TIMESUB"}, [](TConfig& c) { c.SortBy = TSortBy::TimeSub; }, 0, ""},
      {{"sortmessagesby = subject"}, [](TConfig& c) { c.SortBy = TSortBy::Subject; }, 0, ""},
      {{"/STIME"}, [](TConfig& c) { c.SortBy = TSortBy::Time; }, 0, ""},
      {{"/stimesub"}, [](TConfig& c) { c.SortBy = TSortBy::TimeSub; }, 0, ""},
      {{"/STIMEX"}, [](TConfig& c) { c.SortBy = TSortBy::Time; }, 0, ""},
      {{"/SNOSORT"}, [](TConfig& c) { c.SortBy = TSortBy::NoSort; }, 0, ""},
      {{"/SSUBJECT"}, [](TConfig& c) { c.SortBy = TSortBy::Subject; }, 0, ""},
      {{"/STIME", "/SSUBTIME"}, [](TConfig& c) { c.SortBy = TSortBy::SubTime; }, 0, ""},
      {{"/SS12"}, [](TConfig& c) { c.SplitSize = 12; }, 0, ""},
      {{"/SSX"}, [](TConfig& c) { c.SplitSize = 65535; }, ErrCfgNumber, ""},
      {{"SORTMESSAGESBY=DATE"}, nullptr, ErrCfgSortBy, ""},
      {{"/S"}, nullptr, ErrCfgSortBy, ""},
      {{"/STIME", "/SDATE"}, [](TConfig& c) { c.SortBy = TSortBy::Time; }, ErrCfgSortBy, ""},
      // Flags: switched on whatever follows, never off.
      {{"/D"}, [](TConfig& c) { c.DeleteOldPkts = true; }, 0, ""},
      {{"/DX"}, [](TConfig& c) { c.DeleteOldPkts = true; }, 0, ""},
      {{"DELETEOLDPKTS=NO"}, [](TConfig& c) { c.DeleteOldPkts = true; }, 0, ""},
      {{"POINTMAIL"}, [](TConfig& c) { c.PointMail = true; }, 0, ""},
      {{"pointmail=off"}, [](TConfig& c) { c.PointMail = true; }, 0, ""},
      {{"IGNORERE=NO"}, nullptr, 0, ""},
      {{"/r"}, nullptr, 0, ""},
      // Log level.
      {{"LOGLEVEL=0"}, [](TConfig& c) { c.LogLevel = 0; }, 0, ""},
      {{"LOGLEVEL = 9"}, [](TConfig& c) { c.LogLevel = 9; }, 0, ""},
      {{"loglevel=$3"}, [](TConfig& c) { c.LogLevel = 3; }, 0, ""},
      {{"LOGLEVEL=10"}, nullptr, ErrCfgLogLevel, ""},
      {{"LOGLEVEL=ab"}, nullptr, ErrCfgLogLevel, ""},
      {{"LOGLEVEL=-1"}, nullptr, ErrCfgLogLevel, ""},
      {{"LOGLEVEL="}, nullptr, ErrCfgLogLevel, ""},
      // The log's character set: one of two names, in any letter case, and nothing else.
      {{"LOGCHARSET=UTF-8"}, [](TConfig& c) { c.LogCharset = TLogCharset::Utf8; }, 0, ""},
      {{"logcharset = utf-8"}, [](TConfig& c) { c.LogCharset = TLogCharset::Utf8; }, 0, ""},
      {{"LOGCHARSET=UTF-8", "LOGCHARSET=CP437"}, nullptr, 0, ""},
      {{"LOGCHARSET=UTF8"}, nullptr, ErrCfgLogCharset, ""},
      {{"LOGCHARSET=UTF-8X"}, nullptr, ErrCfgLogCharset, ""},
      {{"LOGCHARSET=LATIN1"}, nullptr, ErrCfgLogCharset, ""},
      {{"LOGCHARSET="}, nullptr, ErrCfgLogCharset, ""},
      {{"LOGCHARSET UTF-8"}, nullptr, ErrCfgLogCharset, ""},
      {{"LOGCHARSET=UTF-8", "LOGCHARSET=850"},
       [](TConfig& c) { c.LogCharset = TLogCharset::Utf8; }, ErrCfgLogCharset, ""},
      // File and directory names keep their case; directories end in "/" unless empty.
      {{"/I/tmp/In"}, [](TConfig& c) { c.Inbound = WithSep("/tmp/In"); }, 0, ""},
      {{"/iRel/Dir/"}, [](TConfig& c) { c.Inbound = "Rel/Dir/"; }, 0, ""},
      {{"/I/a", "/I"}, nullptr, 0, ""},
      {{"INBOUND=/Mail/In"}, [](TConfig& c) { c.Inbound = WithSep("/Mail/In"); }, 0, ""},
      {{"inbound = /Mail/In/"}, [](TConfig& c) { c.Inbound = "/Mail/In/"; }, 0, ""},
      {{"INBOUND=/x", "INBOUND="}, nullptr, 0, ""},
      {{"/O/tmp/Out"}, [](TConfig& c) { c.Outbound = WithSep("/tmp/Out"); }, 0, ""},
      {{"Outbound=Out"}, [](TConfig& c) { c.Outbound = WithSep("Out"); }, 0, ""},
      {{"OUTBOUND=/x", "/O"}, nullptr, 0, ""},
      {{"/LMy.Log"}, [](TConfig& c) { c.LogFileName = "My.Log"; }, 0, ""},
      {{"/LA.log", "/L"}, [](TConfig& c) { c.LogFileName = "A.log"; }, 0, ""},
      {{"LOGFILENAME=Logs/Run.Log"}, [](TConfig& c) { c.LogFileName = "Logs/Run.Log"; }, 0, ""},
      {{"LOGFILENAME="}, [](TConfig& c) { c.LogFileName = ""; }, 0, ""},
      {{"LOGFILENAME=a;b"}, [](TConfig& c) { c.LogFileName = "a;b"; }, 0, ""},
      // Unknown words are echoed upper-cased (code page 437) after an empty line.
      {{"incoming"}, nullptr, ErrCfgKeyword, "\nINCOMING\n"},
      {{"/Xyz"}, nullptr, ErrCfgKeyword, "\n/XYZ\n"},
      {{"k\x84se"}, nullptr, ErrCfgKeyword, "\nK\x8E" "SE\n"},
      {{"\tLOGLEVEL=2"}, nullptr, ErrCfgKeyword, "\n\tLOGLEVEL=2\n"},
      // Later settings overwrite earlier ones, and the last error is the one reported.
      {{"MAXOUTPKTCOUNT=500", "/PC200"}, [](TConfig& c) { c.MaxOutPktCount = 200; }, 0, ""},
      {{"LOGLEVEL=10", "/X"}, nullptr, ErrCfgKeyword, "\n/X\n"},
      {{"/X", "LOGLEVEL=10"}, nullptr, ErrCfgLogLevel, "\n/X\n"},
      {{"SORTMESSAGESBY=DATE", "/PC5"}, [](TConfig& c) { c.MaxOutPktCount = 5; }, ErrCfgSortBy,
       ""},
  };

  for (const Case& c : cases) {
    TConfig expected;
    if (c.edit) c.edit(expected);
    expected.ErrorCode = c.error;
    expected.ErrorText = ErrorTextOf(c.error);

    std::string joined;
    for (const std::string& text : c.texts) joined += text + "\n";
    SCOPED_TRACE("options:\n" + joined);
    std::string console;

    TConfig fromArgs = LoadCapturing(c.texts, console);
    EXPECT_EQ(Dump(expected), Dump(fromArgs)) << "as arguments";
    EXPECT_EQ(c.echo, console) << "as arguments";

    WriteFile("KORVANT.CFG", joined);
    TConfig fromFile = LoadCapturing({}, console);
    RemoveFile("KORVANT.CFG");
    expected.ConfigFileName = Dir_ + "KORVANT.CFG";
    expected.ConfigFileRead = Dir_ + "KORVANT.CFG";
    EXPECT_EQ(Dump(expected), Dump(fromFile)) << "as file lines";
    EXPECT_EQ(c.echo, console) << "as file lines";
  }
}

TEST_F(ConfigTest, FileLines) {
  const std::string longLine = "INBOUND=" + std::string(300, 'a');
  WriteFile("KORVANT.CFG",
            "; a comment\r\n"
            "   ;LOGLEVEL=9 indented comment\r\n"
            "\r\n"
            "     \n"
            "  LOGLEVEL=3  \r\n"          // blanks around the line are trimmed
            "LOGFILENAME=Run.Log\r\n"     // the CR belongs to the line end, not to the name
            + longLine + "\n"             // only the first 255 characters are used
            "OUTBOUND=Out\r\r\n"          // a CR alone ends a line too: an empty one follows
            "MAXOUTPKTCOUNT=77");         // the last line needs no line end
  TConfig config = Load({});
  TConfig expected;
  expected.ConfigFileName = Dir_ + "KORVANT.CFG";
  expected.ConfigFileRead = Dir_ + "KORVANT.CFG";
  expected.LogLevel = 3;
  expected.LogFileName = "Run.Log";
  expected.Inbound = WithSep(std::string(255 - 8, 'a'));
  expected.Outbound = WithSep("Out");
  expected.MaxOutPktCount = 77;
  EXPECT_EQ(Dump(expected), Dump(config));
}

TEST_F(ConfigTest, ArgumentsComeAfterTheFileAndAFileErrorStays) {
  WriteFile("KORVANT.CFG", "MAXOUTPKTCOUNT=500\nLOGLEVEL=10\nLOGLEVEL=2\n");
  TConfig config = Load({"/PC200", "/STIME"});
  EXPECT_EQ(200, config.MaxOutPktCount);
  EXPECT_EQ(TSortBy::Time, config.SortBy);
  EXPECT_EQ(2, config.LogLevel);
  EXPECT_EQ(ErrCfgLogLevel, config.ErrorCode);
  EXPECT_EQ(LogLevelText, config.ErrorText);
}

TEST_F(ConfigTest, ConfigSwitch) {
  WriteFile("KORVANT.CFG", "LOGLEVEL=7\n");   // must never be read when "/C" is given
  WriteFile("Other.Cfg", "LOGLEVEL=4\n");
  WriteFile("Second.Cfg", "LOGLEVEL=5\n");
  const std::string other = Dir_ + "Other.Cfg";
  const std::string second = Dir_ + "Second.Cfg";
  const std::string missing = Dir_ + "Missing.Cfg";
  const bool windows = korvant::testing::IsWindowsBuild();
  struct Case {
    std::vector<std::string> args;
    std::string configFileName;
    int logLevel;
    TResult error;
  };
  const Case cases[] = {
      {{}, Dir_ + "KORVANT.CFG", 7, 0},
      {{"/C" + other}, other, 4, 0},
      {{"/c" + other, "/PC3"}, other, 4, 0},
      {{"/C" + other, "/C" + second}, second, 5, 0},
      {{"/C" + missing}, missing, 1, ErrCfgKeyword},
      {{"/C"}, "", 1, ErrCfgKeyword},
      // The name keeps its case: another file on Linux, the same one on Windows.
      {{"/C" + Dir_ + "other.cfg"}, Dir_ + "other.cfg", windows ? 4 : 1,
       static_cast<TResult>(windows ? 0 : ErrCfgKeyword)},
      {{"/C" + Dir_}, Dir_, 1, ErrCfgKeyword},                               // a directory
      {{"/C" + missing, "/C" + other}, other, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string console;
    TConfig config = LoadCapturing(c.args, console);
    EXPECT_EQ(c.configFileName, config.ConfigFileName);
    EXPECT_EQ(c.logLevel, config.LogLevel);
    EXPECT_EQ(c.error, config.ErrorCode);
    EXPECT_EQ(ErrorTextOf(c.error), config.ErrorText);
    EXPECT_EQ(c.error == 0 ? c.configFileName : "", config.ConfigFileRead);
    EXPECT_EQ("", console);   // "/C" is no unknown word
  }
}

// On the command line "-" may stand for "/": the dash form must give exactly what the slash
// form gives, errors included.
TEST_F(ConfigTest, DashSwitchesOnTheCommandLine) {
  WriteFile("Other.Cfg", "LOGLEVEL=4\n");
  const std::string other = Dir_ + "Other.Cfg";
  const std::vector<std::vector<std::string>> slashForms = {
      {"/PC200"},
      {"/pc$1F4", "/SS100", "/stimesub", "/D", "/R", "/ML64", "/MC3", "/MS4", "/PS5"},
      {"/SSUBJECT"},
      {"/I" + Dir_ + "In", "/OOut", "/Lx.Log"},
      {"/C" + other, "/PC7"},
      {"/PC12x"},
      {"/C" + Dir_ + "missing.cfg"},
  };
  for (const std::vector<std::string>& slashArgs : slashForms) {
    std::vector<std::string> dashArgs = slashArgs;
    for (std::string& arg : dashArgs) arg[0] = '-';
    SCOPED_TRACE(::testing::PrintToString(dashArgs));
    std::string slashConsole, dashConsole;
    TConfig viaSlash = LoadCapturing(slashArgs, slashConsole);
    TConfig viaDash = LoadCapturing(dashArgs, dashConsole);
    EXPECT_EQ(Dump(viaSlash), Dump(viaDash));
    EXPECT_EQ(slashConsole, dashConsole);
    // Neither form may simply have been ignored.
    EXPECT_NE(Dump(TConfig()), Dump(viaDash));
  }
  std::string console;
  EXPECT_EQ(200, LoadCapturing({"-PC200"}, console).MaxOutPktCount);
  TConfig fromOther = LoadCapturing({"-c" + other}, console);
  EXPECT_EQ(other, fromOther.ConfigFileRead);
  EXPECT_EQ(4, fromOther.LogLevel);
}

// What is not a switch stays an unknown word, echoed as the user typed it (upper-cased).
TEST_F(ConfigTest, NotASwitch) {
  struct Case {
    std::vector<std::string> args;
    std::string echo;
  };
  const Case cases[] = {
      {{"inbox"}, "\nINBOX\n"},
      {{"-"}, "\n-\n"},
      {{"--PC200"}, "\n--PC200\n"},
      {{"--frob"}, "\n--FROB\n"},
      {{"-x"}, "\n-X\n"},
      {{"-PC5", "mail"}, "\nMAIL\n"},
      {{"-C"}, ""},   // the configuration switch with no name: no such file, nothing echoed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string console;
    TConfig config = LoadCapturing(c.args, console);
    EXPECT_EQ(ErrCfgKeyword, config.ErrorCode);
    EXPECT_EQ(KeywordText, config.ErrorText);
    EXPECT_EQ(c.echo, console);
  }
}

// Lines of the configuration file keep their old meaning: a "-" line is no switch.
TEST_F(ConfigTest, DashLineInTheFileIsAnUnknownKeyword) {
  WriteFile("KORVANT.CFG", "-PC200\n");
  std::string console;
  TConfig config = LoadCapturing({}, console);
  EXPECT_EQ(ErrCfgKeyword, config.ErrorCode);
  EXPECT_EQ(1000, config.MaxOutPktCount);
  EXPECT_EQ("\n-PC200\n", console);
}

// Without "/C": KORVANT.CFG beside the program, else KORVANT.CFG in any letter case in the
// system-wide directory, else none. "/C" overrides both.
TEST_F(ConfigTest, SearchOrder) {
  struct TFileForm {
    std::string name;   // relative to the case's directory
    std::string content;
  };
  struct Case {
    std::string title;
    std::vector<TFileForm> files;
    std::vector<std::string> args;   // "@" at the start stands for the case's directory
    std::string read;                // relative; "" when nothing is read
    int logLevel;
    TResult error;
  };
  const bool windows = korvant::testing::IsWindowsBuild();
  const TFileForm inBin{"bin/KORVANT.CFG", "LOGLEVEL=3\n"};
  const TFileForm inEtc{"etc/KORVANT.CFG", "LOGLEVEL=5\n"};
  const TFileForm other{"other.cfg", "LOGLEVEL=7\n"};
  const Case cases[] = {
      {"nothing anywhere", {}, {}, "", 1, 0},
      {"system-wide only", {inEtc}, {}, "etc/KORVANT.CFG", 5, 0},
      // Windows finds the upper-case name in any spelling on the disk.
      {"system-wide in lower case", {{"etc/korvant.cfg", "LOGLEVEL=6\n"}}, {},
       windows ? "etc/KORVANT.CFG" : "etc/korvant.cfg", 6, 0},
      {"system-wide in mixed case", {{"etc/Korvant.Cfg", "LOGLEVEL=6\n"}}, {},
       windows ? "etc/KORVANT.CFG" : "etc/Korvant.Cfg", 6, 0},
      {"upper case first", {{"etc/korvant.cfg", "LOGLEVEL=6\n"}, inEtc}, {}, "etc/KORVANT.CFG",
       5, 0},
      {"a directory of that name is no file", {{"etc/korvant.cfg/x", ""}}, {}, "", 1,
       ErrCfgKeyword},
      {"program directory first", {inBin, inEtc}, {}, "bin/KORVANT.CFG", 3, 0},
      {"program directory alone", {inBin}, {}, "bin/KORVANT.CFG", 3, 0},
      {"switches still follow the file", {inEtc}, {"/PC9"}, "etc/KORVANT.CFG", 5, 0},
      {"/C over both", {inBin, inEtc, other}, {"/C@other.cfg"}, "other.cfg", 7, 0},
      {"-C over both", {inBin, inEtc, other}, {"-C@other.cfg"}, "other.cfg", 7, 0},
      {"/C missing reads neither", {inBin, inEtc}, {"/C@missing.cfg"}, "", 1, ErrCfgKeyword},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string dir = Dir_ + "case" + std::to_string(++number) + "/";
    std::filesystem::create_directories(dir + "bin");
    for (const TFileForm& file : c.files) {
      std::filesystem::create_directories(std::filesystem::path(dir + file.name).parent_path());
      WriteFile(dir.substr(Dir_.size()) + file.name, file.content);
    }
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
      if (std::size_t at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, dir);

    TConfig config;
    config.LoadConfig(SystemFileSystem(), args, dir + "bin/korvant", dir + "etc/");
    EXPECT_EQ(c.read.empty() ? "" : dir + c.read, config.ConfigFileRead);
    EXPECT_EQ(c.logLevel, config.LogLevel);
    EXPECT_EQ(c.error, config.ErrorCode);
  }
}

// A system that names no configuration directory (Windows without an application data folder)
// skips that step: the empty place must not turn into the current directory.
TEST_F(ConfigTest, NoSystemDirectoryIsNotTheCurrentOne) {
  WriteFile("KORVANT.CFG", "LOGLEVEL=4\n");
  std::filesystem::create_directories(Dir_ + "bin");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(Dir_);
  TConfig config;
  config.LoadConfig(SystemFileSystem(), {}, Dir_ + "bin/korvant", "");
  std::filesystem::current_path(before);
  EXPECT_EQ("", config.ConfigFileRead);
  EXPECT_EQ(1, config.LogLevel);
}

// The sample configuration that is installed with the program must load as it stands, with the
// defaults it claims and the node's directories it names.
TEST_F(ConfigTest, InstalledSampleLoadsWithoutError) {
  const std::string sample = std::string(KORVANT_SOURCE_DIR) + "/packaging/KORVANT.CFG.sample";
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
  std::string console;
  TConfig config = LoadCapturing({"/C" + sample}, console);
  TConfig expected;
  expected.ConfigFileName = sample;
  expected.ConfigFileRead = sample;
  expected.Inbound = WithSep("/var/spool/ftn/korvant/in");
  expected.Outbound = WithSep("/var/spool/ftn/korvant/out");
  expected.LogFileName = "/var/log/ftn/korvant.log";
  expected.LogCharset = TLogCharset::Utf8;
  EXPECT_EQ(Dump(expected), Dump(config));
  EXPECT_EQ("", console);
}

// A configuration file that exists but cannot be opened or read ends the program with the
// system's error number.
TEST_F(ConfigTest, UnreadableFileEndsTheProgram) {
  WriteFile("KORVANT.CFG", "LOGLEVEL=3\n");
  struct Case {
    TSysError openError, readError;
  };
  const Case cases[] = {{EACCES, 0}, {0, EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.openError << "/" << c.readError);
    EXPECT_EXIT(
        {
          testing::TFailingFileSystem failing;
          if (c.openError != 0) failing.FailEvery(testing::OpOpen, c.openError);
          if (c.readError != 0) failing.FailEvery(testing::OpRead, c.readError);
          static_cast<void>(Load({}, failing));
        },
        ::testing::ExitedWithCode(c.openError + c.readError), "KORVANT\\.CFG");
  }
}

// Where each setting got its value, as the check shows it: the last line or argument that set it,
// counted as the file's lines are, comments and blank lines included.
TEST_F(ConfigTest, OriginsNameTheLastLineOrArgumentThatSetAValue) {
  WriteFile("KORVANT.CFG", "; node\n\nMAXOUTPKTCOUNT=500\r\nLOGFILENAME=node.log\nDELETEOLDPKTS=NO\n");
  const TConfig config = Load({"/PC200", "/L", "/SSUBJECT"});
  const std::string file = Dir_ + "KORVANT.CFG";
  EXPECT_EQ("Kommandozeile: /PC200", config.OriginOf("MAXOUTPKTCOUNT"));
  EXPECT_EQ(file + ", Zeile 4", config.OriginOf("LOGFILENAME"));   // "/L" alone sets nothing
  EXPECT_EQ(file + ", Zeile 5", config.OriginOf("DELETEOLDPKTS"));
  EXPECT_EQ("Kommandozeile: /SSUBJECT", config.OriginOf("SORTMESSAGESBY"));
  EXPECT_EQ("Vorgabe", config.OriginOf("SPLITSIZE"));
  EXPECT_EQ("Vorgabe", config.OriginOf("LOGLEVEL"));
  EXPECT_TRUE(config.ErrorWhere.empty());
}

// LF, CR LF and a CR alone each end one line, in any mix; the line numbers of error texts count
// them as an editor does.
TEST_F(ConfigTest, EveryKindOfLineEndEndsOneLine) {
  WriteFile("KORVANT.CFG",
            "LOGLEVEL=3\r"             // 1
            "MAXOUTPKTCOUNT=5\r\n"     // 2
            "\r\n"                     // 3
            "SPLITSIZE=100\n"          // 4
            "\n"                       // 5
            "\r"                       // 6
            "MAXMESSAGECOUNT=x\r"      // 7
            "MAXOUTPKTSIZE=9");        // 8
  const TConfig config = Load({});
  EXPECT_EQ(3, config.LogLevel);
  EXPECT_EQ(5, config.MaxOutPktCount);
  EXPECT_EQ(100, config.SplitSize);
  EXPECT_EQ(9, config.MaxOutPktSize);
  EXPECT_EQ(ErrCfgNumber, config.ErrorCode);
  EXPECT_EQ(Dir_ + "KORVANT.CFG, Zeile 7: MAXMESSAGECOUNT=x", config.ErrorWhere);
  EXPECT_EQ(Dir_ + "KORVANT.CFG, Zeile 8", config.OriginOf("MAXOUTPKTSIZE"));
}

// A file of garbage keeps only the first unknown words for the console, and counts the rest.
TEST_F(ConfigTest, OnlyTheFirstUnknownWordsAreKept) {
  std::string lines;
  for (int i = 1; i <= 25; ++i) lines += "WORD" + std::to_string(i) + "\n";
  WriteFile("KORVANT.CFG", lines);
  const TConfig config = Load({"lastword"});
  ASSERT_EQ(MaxUnknownTexts, config.UnknownTexts.size());
  EXPECT_EQ("WORD1", config.UnknownTexts.front());
  EXPECT_EQ("WORD20", config.UnknownTexts.back());
  EXPECT_EQ(26u, config.UnknownCount);
  EXPECT_EQ(ErrCfgKeyword, config.ErrorCode);
  EXPECT_EQ("Kommandozeile, Argument 1: lastword", config.ErrorWhere);   // the last error still
}

// A configuration name that is there but no file is never opened: an error that says what it
// is, whether the name came with "/C" or was found in the program's or the system's directory.
TEST_F(ConfigTest, ANameThatIsNoFileIsAnErrorSayingWhatItIs) {
  std::filesystem::create_directories(Dir_ + "asdir");
  struct Case {
    std::string title;
    std::string inBin;   // made a directory beside the program
    std::string inEtc;   // made a directory in the system's directory
    std::vector<std::string> args;
    std::string where;   // "@" at the start stands for the case's directory
  };
  const std::string dirText = " (ist ein Verzeichnis)";
  const Case cases[] = {
      {"/C names a directory", "", "", {"/PC3", "/C" + Dir_ + "asdir"},
       "Kommandozeile, Argument 2: /C" + Dir_ + "asdir" + dirText},
      {"/C names a missing file", "", "", {"/C" + Dir_ + "nothing.cfg"},
       "Kommandozeile, Argument 1: /C" + Dir_ + "nothing.cfg (Datei nicht gefunden)"},
      {"beside the program", "KORVANT.CFG", "", {}, "@bin/KORVANT.CFG" + dirText},
      // Windows finds the upper-case name in any spelling on the disk.
      {"in the system's directory", "", "korvant.cfg", {},
       (korvant::testing::IsWindowsBuild() ? "@etc/KORVANT.CFG" : "@etc/korvant.cfg") + dirText},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string dir = Dir_ + "case" + std::to_string(++number) + "/";
    const std::string bin = dir + "bin/";
    const std::string etc = dir + "etc/";
    std::filesystem::create_directories(bin + c.inBin);
    std::filesystem::create_directories(etc + c.inEtc);
    std::string where = c.where;
    if (where[0] == '@') where.replace(0, 1, dir);
    TConfig config;
    config.LoadConfig(SystemFileSystem(), c.args, bin + "korvant", etc);
    EXPECT_EQ(ErrCfgKeyword, config.ErrorCode);
    EXPECT_EQ(KeywordText, config.ErrorText);
    EXPECT_EQ(where, config.ErrorWhere);
    EXPECT_EQ("", config.ConfigFileRead);
  }
}

// The environment's fixed clock must be a moment "YYYY-MM-DD HH:MM:SS": anything else is a
// configuration error that shows the value, its control bytes made visible. Unset or empty, the
// system's clock runs and nothing is wrong.
TEST_F(ConfigTest, AFixedClockThatIsNoMomentIsANumberError) {
  const char* before = std::getenv("KORVANT_CLOCK");
  const std::string saved = before != nullptr ? before : "";
  struct Case {
    std::string value;
    std::string shown;   // empty: no error
  };
  const Case cases[] = {
      {"garbage", "garbage"},
      {"2026-13-45 99:99:99", "2026-13-45 99:99:99"},
      {"2026-02-29 12:00:00", "2026-02-29 12:00:00"},
      {"2026-01-10 12:00:00\r\x1b[2J\x7f", "2026-01-10 12:00:00^M^[[2J^?"},
      {std::string(100, '9'), std::string(64, '9') + "..."},
      {"2024-02-29 12:00:00", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testing::SetEnv("KORVANT_CLOCK", c.value);
    const TConfig config = Load({});
    if (c.shown.empty()) {
      EXPECT_EQ(0, config.ErrorCode);
      continue;
    }
    EXPECT_EQ(ErrCfgNumber, config.ErrorCode);
    EXPECT_EQ(NumberText, config.ErrorText);
    EXPECT_EQ("Umgebung: KORVANT_CLOCK=" + c.shown + " (erwartet JJJJ-MM-TT HH:MM:SS)",
              config.ErrorWhere);
  }
  // The environment comes before the file: an error there is the later one.
  testing::SetEnv("KORVANT_CLOCK", "garbage");
  WriteFile("KORVANT.CFG", "LOGLEVEL=12\n");
  const TConfig config = Load({});
  EXPECT_EQ(ErrCfgLogLevel, config.ErrorCode);
  if (before != nullptr) testing::SetEnv("KORVANT_CLOCK", saved);
  else testing::SetEnv("KORVANT_CLOCK", "");
}

#ifndef _WIN32
// A FIFO or a device under a configuration name is refused without being opened: neither waits
// for a writer nor reads without end.
TEST_F(ConfigTest, AFifoOrADeviceIsNoConfigurationFile) {
  ASSERT_EQ(0, ::mkfifo((Dir_ + "fifo.cfg").c_str(), 0644));
  std::filesystem::create_directories(Dir_ + "bin");
  std::filesystem::create_directories(Dir_ + "etc");
  ASSERT_EQ(0, ::mkfifo((Dir_ + "etc/KORVANT.CFG").c_str(), 0644));
  const std::string noFile = " (keine gew\x94hnliche Datei)";
  struct Case {
    std::vector<std::string> args;
    std::string where;
  };
  const Case cases[] = {
      {{"/C" + Dir_ + "fifo.cfg"}, "Kommandozeile, Argument 1: /C" + Dir_ + "fifo.cfg" + noFile},
      {{"/C/dev/zero"}, "Kommandozeile, Argument 1: /C/dev/zero" + noFile},
      {{}, Dir_ + "etc/KORVANT.CFG" + noFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TConfig config;
    config.LoadConfig(SystemFileSystem(), c.args, Dir_ + "bin/korvant", Dir_ + "etc/");
    EXPECT_EQ(ErrCfgKeyword, config.ErrorCode);
    EXPECT_EQ(c.where, config.ErrorWhere);
  }
}

// The sysop's link to the configuration is read as its file, also when the link and the file
// have different owners (root's link in /etc/korvant to the node user's file): the owner rule of
// the inbound's packets is not the configuration's. Only root can give the file another owner.
TEST_F(ConfigTest, ALinkToTheConfigurationIsReadWhoeverOwnsWhat) {
  std::filesystem::create_directories(Dir_ + "bin");
  std::filesystem::create_directories(Dir_ + "etc");
  {
    std::ofstream(Dir_ + "node.cfg") << "MAXOUTPKTCOUNT=7\n";
  }
  if (korvant::testing::IsSuperUser()) {
    ASSERT_EQ(0, ::chown((Dir_ + "node.cfg").c_str(), 65534, 65534));
  }
  ASSERT_EQ(0, ::symlink((Dir_ + "node.cfg").c_str(), (Dir_ + "etc/KORVANT.CFG").c_str()));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/C" + Dir_ + "etc/KORVANT.CFG"}}) {
    TConfig config;
    config.LoadConfig(SystemFileSystem(), args, Dir_ + "bin/korvant", Dir_ + "etc/");
    EXPECT_EQ(0, config.ErrorCode) << config.ErrorWhere;
    EXPECT_EQ(7, config.MaxOutPktCount);
  }
}

// A configuration place that is there but cannot be read ends the program as a file that cannot
// be read does: the run-time I/O error, naming the place and the system's reason, with its error
// number as exit status. Root may read anything, so the child acts as "nobody" there; a loop of
// links binds everyone.
TEST_F(ConfigTest, APlaceThatCannotBeReadEndsTheProgram) {
  const std::string closed = Dir_ + "closed/";
  const std::string loop = Dir_ + "loop";
  std::filesystem::create_directories(closed);
  std::filesystem::create_directories(Dir_ + "bin");
  WriteFile("closed/KORVANT.CFG", "LOGLEVEL=3\n");
  std::filesystem::create_directory_symlink(loop, loop);
  ASSERT_TRUE(korvant::testing::SetMode(Dir_, 0755));
  ASSERT_TRUE(korvant::testing::SetMode(closed, 0));
  struct Case {
    std::string title;
    std::vector<std::string> args;
    std::string systemDir;
    int error;
    std::string named;   // the name in the error line
  };
  const Case cases[] = {
      {"system directory closed", {}, closed, EACCES, closed},
      {"system directory a loop", {}, loop + "/", ELOOP, loop + "/"},
      {"/C behind a closed directory", {"/C" + closed + "KORVANT.CFG"}, Dir_ + "etc/", EACCES,
       closed + "KORVANT.CFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EXIT(
        {
          if (korvant::testing::IsSuperUser() && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(99);
          TConfig config;
          config.LoadConfig(SystemFileSystem(), c.args, Dir_ + "bin/korvant", c.systemDir);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(c.error),
        "E/A-Fehler bei \\[" + c.named + "\\]: " + std::strerror(c.error));
  }
  // A directory that is missing holds no file, and that is no error.
  TConfig config;
  config.LoadConfig(SystemFileSystem(), {}, Dir_ + "bin/korvant", Dir_ + "missing/");
  EXPECT_EQ(0, config.ErrorCode);
  EXPECT_EQ("", config.ConfigFileRead);
  korvant::testing::SetMode(closed, 0755);
}
#endif

}  // namespace
}  // namespace korvant
