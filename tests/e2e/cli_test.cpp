// The command line as a Linux sysop meets it: --help and --version, switches that begin with
// "-", and where the configuration file is looked for, seen through the real program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string VersionLine = "KORVANT  1.09.2 rev 981201 " + korvant::testing::BuildName();

// Every run gets a configuration directory of its own, which the help names; these tests name
// the system's usual one instead, so that the help reads as a node's sysop sees it. Asking for
// help reads no configuration.
const std::vector<std::pair<std::string, std::string>> UsualConfigDir = {
    {"KORVANT_CONFIG_DIR", IsWindowsBuild() ? "C:\\ProgramData\\KORVANT\\" : "/etc/korvant/"}};

TEST(Cli, HelpIsTheSameForAllThreeSpellingsAndLeavesNoTrace) {
  std::string first;
  for (const std::string word : {"--help", "-h", "-?", "/?"}) {
    SCOPED_TRACE(word);
    TTempDir dir;
    TRunResult run = RunProgram(dir.Path(), {word}, UsualConfigDir);
    EXPECT_EQ(0, run.ExitStatus);
    EXPECT_EQ("", run.Errors);
    EXPECT_THAT(run.Console, StartsWith(VersionLine + "\n"));
    EXPECT_THAT(run.Console, Not(HasSubstr(std::string(60, '*'))));   // no banner
    EXPECT_THAT(ListDir(dir.Path()), IsEmpty());                       // no log, no lock
    if (first.empty()) first = run.Console;
    EXPECT_EQ(first, run.Console);
  }
}

TEST(Cli, HelpNamesEveryKeywordSwitchSearchPlaceAndExitStatus) {
  TTempDir dir;
  TRunResult run = RunProgram(dir.Path(), {"--help"}, UsualConfigDir);
  ASSERT_EQ(0, run.ExitStatus);
  const std::vector<std::string> lines = SplitLines(run.Console);
  auto lineStarting = [&](const std::string& start) {
    for (const std::string& line : lines)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  };
  // Each switch opens a line of the table, its value letter behind it.
  for (const std::string sw : {"/MCn", "/MSn", "/PCn", "/PSn", "/SSn", "/MLn", "/Sx", "/R ",
                               "/D ", "/Idir", "/Odir", "/Ldatei", "/Cdatei"}) {
    EXPECT_TRUE(lineStarting(sw)) << sw;
  }
  for (const std::string keyword :
       {"MAXMESSAGECOUNT=n", "MAXMESSAGESIZE=n", "MAXOUTPKTCOUNT=n", "MAXOUTPKTSIZE=n",
        "SPLITSIZE=n", "MEMORYLIMIT=n", "SORTMESSAGESBY=x", "IGNORERE", "DELETEOLDPKTS",
        "POINTMAIL", "INBOUND=dir", "OUTBOUND=dir", "LOGFILENAME=datei", "LOGLEVEL=n",
        "LOGCHARSET=x"}) {
    EXPECT_THAT(run.Console, HasSubstr(keyword));
  }
  for (const std::string text :
       {"(1000)", "0..64000", "0..9 (1)", "(SUBTIME)", "(KORVANT.LOG)",
        "2. sonst KORVANT.CFG im Verzeichnis des Programms",
        IsWindowsBuild() ? "\\KORVANT\\KORVANT.CFG,\n"   // in the application data folder
                         : "3. sonst /etc/korvant/KORVANT.CFG (der Name in beliebiger Schreibweise),",
        "\"-PC200\" ist \"/PC200\"", "  0 ", "210..214",
        "-9006..-9002", "  255 "}) {
    EXPECT_THAT(run.Console, HasSubstr(text));
  }
  // Every status a run can end with is named on its own: the configuration's errors, the run's
  // own stops, and the packet stream's codes -8 to -2.
  const std::size_t statusPart = run.Console.find("Exitstatus:\n");
  ASSERT_NE(std::string::npos, statusPart);
  const std::string statuses = run.Console.substr(statusPart);
  // The number as a word of its own, not the end of a range such as "248..254".
  auto named = [&](const std::string& number) {
    auto apart = [](char c) { return (c < '0' || c > '9') && c != '.'; };
    for (auto at = statuses.find(number); at != std::string::npos;
         at = statuses.find(number, at + 1)) {
      if (at > 0 && apart(statuses[at - 1]) && at + number.size() < statuses.size() &&
          apart(statuses[at + number.size()]))
        return true;
    }
    return false;
  };
  for (int status : {210, 211, 212, 213, 214, 220, 227, 228, 229, 233, 235, 238, 248, 249, 250,
                     251, 252, 253, 254, 255}) {
    EXPECT_TRUE(named(std::to_string(status))) << status;
  }
}

TEST(Cli, HelpReachesAUtf8ConsoleConverted) {
  if (korvant::testing::IsWindowsBuild())
    GTEST_SKIP() << "on Windows the console's code page decides, not the locale; output going "
                    "to a file has no console and stays code page 437";
  TTempDir dir;
  TRunResult plain = RunProgram(dir.Path(), {"-h"});
  TRunResult utf8 = RunProgram(dir.Path(), {"-h"}, {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}});
  EXPECT_THAT(plain.Console, HasSubstr("Schl\x81sselwort"));
  EXPECT_THAT(utf8.Console, HasSubstr("Schl\xC3\xBCsselwort"));
  EXPECT_THAT(utf8.Console, HasSubstr("diese \xC3\x9C" "bersicht"));
  EXPECT_EQ(std::string::npos, utf8.Console.find('\x81'));
}

TEST(Cli, VersionPrintsTheVersionLineAlone) {
  TTempDir dir;
  TRunResult run = RunProgram(dir.Path(), {"--version"});
  EXPECT_EQ(0, run.ExitStatus);
  EXPECT_EQ(VersionLine + "\n", run.Console);
  EXPECT_EQ("", run.Errors);
  EXPECT_THAT(ListDir(dir.Path()), IsEmpty());
}

// The first of the words decides, wherever it stands; what else is on the line is not parsed,
// so a bad switch beside it is no error.
TEST(Cli, InfoWordsWinOverTheRestOfTheLine) {
  struct Case {
    std::vector<std::string> args;
    bool help;
  };
  const Case cases[] = {
      {{"/X", "--help"}, true},
      {{"/PC12x", "--version"}, false},
      {{"--version", "--help"}, false},
      {{"inbox", "-?", "--version"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TTempDir dir;
    TRunResult run = RunProgram(dir.Path(), c.args);
    EXPECT_EQ(0, run.ExitStatus);
    if (c.help) {
      EXPECT_THAT(run.Console, StartsWith(VersionLine + "\nSortiert "));
    } else {
      EXPECT_EQ(VersionLine + "\n", run.Console);
    }
    EXPECT_THAT(ListDir(dir.Path()), IsEmpty());
  }
}

// The same run once with "/" and once with "-" switches: the same new packets, byte for byte,
// and the log under the name given with "-L".
TEST(Cli, DashSwitchesRunLikeSlashSwitches) {
  pktgen::TMsgForm message;
  message.Text = pktgen::EchoText("TEST.ECHO", "Hallo");
  const std::string packet = pktgen::PacketBytes({}, {message, message, message});
  std::vector<std::string> outNames[2];
  std::string outBytes[2];
  const char leads[2] = {'/', '-'};
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(std::string(1, leads[form]));
    TTempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    pktgen::WriteFile(dir / "in/0001.PKT", packet);
    std::vector<std::string> args = {"Iin", "Oout", "PC1", "D", "Lrun.log"};
    for (std::string& arg : args) arg.insert(0, 1, leads[form]);

    TRunResult run = RunProgram(dir.Path(), args);

    ASSERT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
    EXPECT_TRUE(fs::exists(dir / "run.log"));
    EXPECT_FALSE(fs::exists(dir / "KORVANT.LOG"));
    EXPECT_THAT(ListDir(dir / "in"), Not(::testing::Contains("0001.PKT")));   // "/D": deleted
    for (const std::string& name : ListDir(dir / "out")) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".PKT") {
        outNames[form].push_back(name);
        outBytes[form] += pktgen::ReadFile(dir / ("out/" + name));
      }
    }
  }
  EXPECT_EQ(3u, outNames[1].size());   // "-PC1": one message per new packet
  EXPECT_EQ(outNames[0], outNames[1]);
  EXPECT_EQ(outBytes[0], outBytes[1]);
}

// A word that is no switch, "-" alone and "--" words are refused as before: echoed, then the
// keyword error with exit status 212.
TEST(Cli, BareWordIsStillRefused) {
  struct Case {
    std::string arg;
    std::string echo;
  };
  const Case cases[] = {{"inbox", "INBOX"}, {"-", "-"}, {"--frob", "--FROB"}, {"-x", "-X"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    TTempDir dir;
    TRunResult run = RunProgram(dir.Path(), {c.arg});
    EXPECT_EQ(212, run.ExitStatus);
    EXPECT_THAT(run.Console, HasSubstr("\n\n" + c.echo +
                                       "\nFehler -9004: Falsches Schl\x81sselwort in CFG-File/CMD-Zeile\n"
                                       "Konfigurationsfehler\n"
                                       "Falsches Schl\x81sselwort in CFG-File/CMD-Zeile\n"
                                       "Kommandozeile, Argument 1: " + c.arg + "\n"));
  }
}

// A copy of the program in a directory of its own, so that the file beside it can be chosen.
class CliSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Root_ / "bin");
    fs::create_directory(Root_ / "work");
    fs::copy_file(ProgramPath(), Root_ / "bin/korvant");
  }
  TRunResult Run(const std::vector<std::string>& args) {
    return RunProgramAs(Root_ / "bin/korvant", Root_ / "work", args);
  }
  std::vector<std::string> LogOf(const std::string& name) {
    return LogEntries(pktgen::ReadFile(Root_ / ("work/" + name)));
  }
  // The entry behind the operating-system line, where the file read is named.
  static std::string EntryAfterSystemLine(const std::vector<std::string>& entries) {
    for (std::size_t i = 0; i + 1 < entries.size(); ++i)
      if (entries[i].rfind("0 Betriebssystem: ", 0) == 0) return entries[i + 1];
    return "(no system line)";
  }

  TTempDir Root_;
};

TEST_F(CliSearch, TheFileBesideTheProgramIsReadAndNamedAtLevelTwo) {
  pktgen::WriteFile(Root_ / "bin/KORVANT.CFG", "LOGFILENAME=fromexe.log\nLOGLEVEL=2\n");
  TRunResult run = Run({});
  ASSERT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  // The program names its own directory as the system gives it: with "\" on Windows.
  const std::string separator = korvant::testing::IsWindowsBuild() ? "\\" : "/";
  EXPECT_EQ("2 Konfiguration gelesen aus " + Root_ / "bin" + separator + "KORVANT.CFG",
            EntryAfterSystemLine(LogOf("fromexe.log")));
}

TEST_F(CliSearch, ConfigSwitchOverridesTheFileBesideTheProgram) {
  pktgen::WriteFile(Root_ / "bin/KORVANT.CFG", "LOGFILENAME=fromexe.log\n");
  pktgen::WriteFile(Root_ / "work/other.cfg", "LOGFILENAME=fromc.log\nLOGLEVEL=2\n");
  for (const std::string sw : {"/C", "-C", "-c"}) {
    SCOPED_TRACE(sw);
    TRunResult run = Run({sw + "other.cfg"});
    ASSERT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
    EXPECT_EQ("2 Konfiguration gelesen aus other.cfg", EntryAfterSystemLine(LogOf("fromc.log")));
    EXPECT_FALSE(fs::exists(Root_ / "work/fromexe.log"));
    fs::remove(Root_ / "work/fromc.log");
  }
}

// The system-wide place as the program's help names it.
std::string SystemConfigDirFromHelp(const std::vector<std::pair<std::string, std::string>>& env) {
  TTempDir dir;
  const std::string start = "  3. sonst ";
  for (const std::string& line : SplitLines(RunProgram(dir.Path(), {"-h"}, env).Console)) {
    const std::size_t name = line.find("KORVANT.CFG");
    if (line.rfind(start, 0) == 0 && name != std::string::npos)
      return line.substr(start.size(), name - start.size());
  }
  return {};
}

// A test run searches a directory of its own in place of the machine's: a node's file in
// /etc/korvant is never read by the tests (CI runs the suite with a hostile one there).
TEST_F(CliSearch, TestRunsSearchTheirOwnConfigurationDirectory) {
  const std::string ownDir = SystemConfigDirFromHelp({});
  EXPECT_THAT(ownDir, Not(HasSubstr("/etc/korvant")));
  EXPECT_THAT(ownDir, StartsWith(fs::temp_directory_path().string()));
  EXPECT_EQ(UsualConfigDir[0].second, SystemConfigDirFromHelp(UsualConfigDir));

  // The directory named in the environment is searched like the system's, in any letter case.
  fs::create_directory(Root_ / "etc");
  pktgen::WriteFile(Root_ / "etc/korvant.cfg", "LOGFILENAME=frometc.log\nLOGLEVEL=2\n");
  TRunResult run = RunProgramAs(Root_ / "bin/korvant", Root_ / "work", {},
                                {{"KORVANT_CONFIG_DIR", Root_ / "etc"}});
  ASSERT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  const std::string separator = korvant::testing::IsWindowsBuild() ? "\\" : "/";
  // Windows matches names in any letter case, so the upper-case name finds the file there.
  const std::string name = korvant::testing::IsWindowsBuild() ? "KORVANT.CFG" : "korvant.cfg";
  EXPECT_EQ("2 Konfiguration gelesen aus " + Root_ / "etc" + separator + name,
            EntryAfterSystemLine(LogOf("frometc.log")));
}

TEST_F(CliSearch, WithoutAnyFileTheLogSaysSoAtLevelTwoOnly) {
  TRunResult run = Run({"LOGLEVEL=2"});
  ASSERT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  EXPECT_EQ("2 Keine Konfigurationsdatei gelesen", EntryAfterSystemLine(LogOf("KORVANT.LOG")));

  fs::remove(Root_ / "work/KORVANT.LOG");
  run = Run({});
  ASSERT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  for (const std::string& entry : LogOf("KORVANT.LOG"))
    EXPECT_THAT(entry, Not(HasSubstr("Konfiguration")));
}

// Asking for help or the version reads no configuration: a broken file beside the program is no
// error then, and no log appears anywhere.
TEST_F(CliSearch, HelpAndVersionReadNoConfiguration) {
  pktgen::WriteFile(Root_ / "bin/KORVANT.CFG", "FROBNICATE\n");
  for (const std::string word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    TRunResult run = Run({word});
    EXPECT_EQ(0, run.ExitStatus);
    EXPECT_THAT(run.Console, Not(HasSubstr("FROBNICATE")));
    EXPECT_THAT(ListDir(Root_ / "work"), IsEmpty());
    EXPECT_THAT(ListDir(Root_ / "bin"), ElementsAre("KORVANT.CFG", "korvant"));
  }
  // Without them the same program does read the file and stops on it.
  TRunResult run = Run({});
  EXPECT_EQ(212, run.ExitStatus);
  EXPECT_THAT(run.Console, HasSubstr("\nFROBNICATE\n"));
}

}  // namespace
}  // namespace korvant::testing
