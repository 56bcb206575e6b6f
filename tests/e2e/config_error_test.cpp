// Configuration errors say where they stand, also when the log cannot be written, and every error
// line names its cause: the configuration's text, the system's text of a failed file operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

#ifndef KORVANT_FAULTY_DEFAULT
#define KORVANT_FAULTY_DEFAULT ""
#endif

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string Banner = "KORVANT  1.09.2 rev 981201 " + BuildName() + "\n" +
                           std::string(60, '*') + "\n\n";

TEST(ConfigError, EachKindNamesFileLineOrArgumentAndTheText) {
  struct Case {
    const char* name;
    std::string file;                 // node.cfg; empty: none
    std::vector<std::string> args;    // "/Cnode.cfg" is put in front when there is a file
    int status;
    std::string text;                 // the configuration error's own text
    std::string where;                // the line that says where, without the directory
  };
  const std::string number = "Fehler beim Lesen eines Zahlenwertes";
  const std::string sortBy = "Falsches Sortierkriterium in CFG-File/CMD-Zeile";
  const std::string keyword = "Falsches Schl\x81sselwort in CFG-File/CMD-Zeile";
  const std::string level = "Falscher LogLevel in CFG-File";
  const Case cases[] = {
      {"number in file", "LOGLEVEL=2\n\n  MAXOUTPKTCOUNT = lots\n", {}, 214, number,
       "node.cfg, Zeile 3: MAXOUTPKTCOUNT = lots"},
      {"sort in file", "SORTMESSAGESBY=DATE\n", {}, 213, sortBy, "node.cfg, Zeile 1: SORTMESSAGESBY=DATE"},
      {"keyword in file", "; comment\r\nFrobnicate=1\r\n", {}, 212, keyword,
       "node.cfg, Zeile 2: Frobnicate=1"},
      {"level in file", "LOGLEVEL=10\n", {}, 211, level, "node.cfg, Zeile 1: LOGLEVEL=10"},
      {"the later of two", "LOGLEVEL=10\nSPLITSIZE=64001\n", {"/PC1"}, 214, number,
       "node.cfg, Zeile 2: SPLITSIZE=64001"},
      {"number switch", "", {"/D", "-PC=5"}, 214, number, "Kommandozeile, Argument 2: -PC=5"},
      {"sort switch", "", {"/SDATE"}, 213, sortBy, "Kommandozeile, Argument 1: /SDATE"},
      {"bare word", "", {"/PC5", "mail"}, 212, keyword, "Kommandozeile, Argument 2: mail"},
      {"switch over a good file", "MAXOUTPKTCOUNT=5\n", {"LOGLEVEL=x"}, 211, level,
       "Kommandozeile, Argument 2: LOGLEVEL=x"},
      {"missing /C file", "", {"/Cmissing.cfg"}, 212, keyword,
       "Kommandozeile, Argument 1: /Cmissing.cfg (Datei nicht gefunden)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    std::vector<std::string> args = c.args;
    std::string where = c.where;
    if (!c.file.empty()) {
      pktgen::WriteFile(dir / "node.cfg", c.file);
      args.insert(args.begin(), "/C" + dir / "node.cfg");
      if (where.rfind("node.cfg", 0) == 0) where = dir / where;
    }
    TRunResult run = RunProgram(dir.Path(), args);
    EXPECT_EQ(c.status, run.ExitStatus) << run.Console;
    EXPECT_THAT(run.Console, HasSubstr(": " + c.text + "\nKonfigurationsfehler\n" + c.text + "\n" +
                                       where + "\nProgramm wird abgebrochen !\n"));
    const std::vector<std::string> log = LogEntries(pktgen::ReadFile(dir / "KORVANT.LOG"));
    EXPECT_THAT(log, Contains("0 Konfigurationsfehler"));
    EXPECT_THAT(log, Contains("0 " + where));
    EXPECT_THAT(log, Contains(HasSubstr(": " + c.text)));
  }
}

// "-C /etc/korvant/node.cfg" with a blank, as other programs take their file: the name on its own
// is no switch or is taken for another one ("/srv" for a sort criterion, "/data" for "/D"). It is
// refused as the unknown word it would be, naming both arguments, and a line shows the form
// meant. A switch behind a bare "-C" is no name that was meant: no such line.
TEST(ConfigError, ABlankBehindTheConfigSwitchIsRefusedWithTheFormMeant) {
  struct Case {
    std::vector<std::string> args;
    std::string where;   // "" when no hint is to be given
    std::string hint;
  };
  const std::string keyword = "Falsches Schl\x81sselwort in CFG-File/CMD-Zeile";
  const std::string hint = "Hinweis: der Dateiname steht ohne Leerzeichen direkt hinter dem "
                           "Schalter: ";
  const Case cases[] = {
      {{"-C", "/etc/foo.cfg"}, "Kommandozeile, Argument 1 und 2: -C /etc/foo.cfg",
       hint + "-C/etc/foo.cfg"},
      {{"/PC5", "/c", "/srv/node.cfg"}, "Kommandozeile, Argument 2 und 3: /c /srv/node.cfg",
       hint + "/c/srv/node.cfg"},
      {{"-C", "/data/node.cfg", "/PC5"}, "Kommandozeile, Argument 1 und 2: -C /data/node.cfg",
       hint + "-C/data/node.cfg"},
      {{"-C", "node.cfg"}, "Kommandozeile, Argument 1 und 2: -C node.cfg", hint + "-Cnode.cfg"},
      {{"-Cnode.cfg", "-C", "-PC5"}, "Kommandozeile, Argument 2: -C (Datei nicht gefunden)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TTempDir dir;
    pktgen::WriteFile(dir / "node.cfg", "MAXOUTPKTCOUNT=5\n");
    TRunResult run = RunProgram(dir.Path(), c.args);
    EXPECT_EQ(212, run.ExitStatus) << run.Console;
    const std::string lines = "\nKonfigurationsfehler\n" + keyword + "\n" + c.where + "\n" +
                              (c.hint.empty() ? "" : c.hint + "\n") +
                              "Programm wird abgebrochen !\n";
    EXPECT_THAT(run.Console, HasSubstr("Fehler -9004: " + keyword + lines));
    const std::vector<std::string> log = LogEntries(pktgen::ReadFile(dir / "KORVANT.LOG"));
    EXPECT_THAT(log, Contains("0 " + c.where));
    if (c.hint.empty())
      EXPECT_THAT(run.Console, Not(HasSubstr("Hinweis")));
    else
      EXPECT_THAT(log, Contains("0 " + c.hint));
  }
}

// As from cron with "cd /": the default log cannot be made in the current directory. Here a
// directory holds the log's name, which binds for root too.
TEST(ConfigError, ReachesTheConsoleWithItsOwnStatusWhenTheLogCannotBeWritten) {
  TTempDir dir;
  fs::create_directory(dir / "KORVANT.LOG");
  TRunResult run = RunProgram(dir.Path(), {"/PC5", "/SDATE"});
  EXPECT_EQ(213, run.ExitStatus) << run.Console << run.Errors;
  const std::string logLine = "Log [KORVANT.LOG] nicht beschreibbar: ist ein Verzeichnis";
  EXPECT_THAT(run.Console, ::testing::StartsWith(Banner + logLine + "\n"));
  const std::vector<std::string> lines = SplitLines(run.Console);
  ASSERT_EQ(9u, lines.size()) << run.Console;
  EXPECT_EQ(std::vector<std::string>(
                {"Fehler -9003: Falsches Sortierkriterium in CFG-File/CMD-Zeile",
                 "Konfigurationsfehler", "Falsches Sortierkriterium in CFG-File/CMD-Zeile",
                 "Kommandozeile, Argument 2: /SDATE", "Programm wird abgebrochen !"}),
            std::vector<std::string>(lines.begin() + 4, lines.end()));
  EXPECT_EQ("", run.Errors);
  EXPECT_TRUE(fs::is_directory(dir / "KORVANT.LOG"));
}

// A full disk at any file operation of a run: the first error line carries the code's text and,
// for a failed write or close, the system's words; no line says "Unbekannter Fehler!".
TEST(ErrorText, AFullDiskNamesItsCauseInTheFirstLine) {
  const std::string faulty = KORVANT_FAULTY_DEFAULT;
  ASSERT_FALSE(faulty.empty());
  auto run = [&](const std::string& fault, const std::string& countFile) {
    TTempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    pktgen::TMsgForm msg;
    msg.Text = pktgen::EchoText("AREA", "Hallo\r");
    pktgen::WriteFile(dir / "in/A.PKT", pktgen::PacketBytes({}, {msg, msg}));
    std::vector<std::pair<std::string, std::string>> env = {{"KORVANT_FAULT", fault}};
    if (!countFile.empty()) env.push_back({"KORVANT_FAULT_COUNT", countFile});
    return RunProgramAs(faulty, dir.Path(), {"/Iin", "/Oout"}, env);
  };
  TTempDir countDir;
  ASSERT_EQ(0, run("0:none", countDir / "count").ExitStatus);
  const int operations = std::atoi(pktgen::ReadFile(countDir / "count").c_str());
  ASSERT_GT(operations, 5);
  int failedWrites = 0;
  for (int n = 1; n <= operations; ++n) {
    SCOPED_TRACE(n);
    const TRunResult result = run(std::to_string(n) + ":enospc", "");
    EXPECT_THAT(result.Console, Not(HasSubstr("Unbekannter Fehler")));
    if (result.Console.find("\nFehler -8: ") != std::string::npos) {
      ++failedWrites;
      // The fault is the Linux number; the Windows build names its own system's text for it.
      EXPECT_THAT(result.Console,
                  HasSubstr("\nFehler -8: Fehler beim Schreiben einer Datei (" +
                            (IsWindowsBuild() ? std::string() : std::strerror(ENOSPC) + std::string(")\n"))));
    }
  }
  EXPECT_GT(failedWrites, 0) << "no write failed on the way";
}

}  // namespace
}  // namespace korvant::testing
