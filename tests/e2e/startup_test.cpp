// The program's start and its configuration errors, seen from outside: console, log, exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

using ::testing::ElementsAre;

// The text up to and including the blank line after the sixty asterisks. Tests compare it byte for
// byte, so a new version or revision must be changed here and in the log entry that
// ANormalStartLogsVersionAndSystemBetweenStartAndEnde expects.
const std::string Banner = "KORVANT  1.09.2 rev 981201 " + korvant::testing::BuildName() + "\n" + std::string(60, '*') + "\n\n";

// The status is the low byte of the error code: -9004 + 36 * 256 = 212. The console is compared as
// a whole, so a bell character anywhere in it would fail the test.
TEST(Startup, BadKeywordEndsWithFourLinesAndStatus212AndNoBellInAFile) {
  TTempDir dir;
  pktgen::WriteFile(dir / "my.cfg", "LOGLEVEL=1\nFROBNICATE=1\n");
  // A packet is there to show that a configuration error touches none.
  const std::string packet = pktgen::PacketBytes({}, {pktgen::TMsgForm{}});
  pktgen::WriteFile(dir / "0001.PKT", packet);

  TRunResult run = RunProgram(dir.Path(), {"/C" + dir.Path() + "my.cfg", "/I" + dir.Path()});

  EXPECT_EQ(212, run.ExitStatus);
  EXPECT_EQ(Banner + "\nFROBNICATE=1\n" +
                "Fehler -9004: Falsches Schl\x81sselwort in CFG-File/CMD-Zeile\n"
                "Konfigurationsfehler\n"
                "Falsches Schl\x81sselwort in CFG-File/CMD-Zeile\n" +
                dir.Path() + "my.cfg, Zeile 2: FROBNICATE=1\n"
                "Programm wird abgebrochen !\n",
            run.Console);
  // LogEntries leaves the level digit and the text of each line. The version and system entries of
  // a normal start are absent here, because the configuration error comes first.
  EXPECT_THAT(LogEntries(pktgen::ReadFile(dir / "KORVANT.LOG")),
              ElementsAre("1 Start", "0 Fehler -9004: Falsches Schl\x81sselwort in CFG-File/CMD-Zeile",
                          "0 Konfigurationsfehler",
                          "0 Falsches Schl\x81sselwort in CFG-File/CMD-Zeile",
                          "0 " + dir.Path() + "my.cfg, Zeile 2: FROBNICATE=1", "1 Ende"));
  EXPECT_EQ(packet, pktgen::ReadFile(dir / "0001.PKT"));
  // The full listing also shows that the run left no new packet or other file beside its log.
  EXPECT_THAT(ListDir(dir.Path()), ElementsAre("0001.PKT", "KORVANT.LOG", "my.cfg"));
}

TEST(Startup, ConfigurationErrorsReachTheCallerAsTheirLowEightBits) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  // A configuration file that cannot be found is reported with the wrong-keyword text and status
  // 212. LOGCHARSET=LATIN1 shows that a keyword of the file may also stand on the command line,
  // without a slash.
  const Case cases[] = {
      {{"/PC12x"}, 214, "Fehler beim Lesen eines Zahlenwertes"},
      {{"/SDATE"}, 213, "Falsches Sortierkriterium in CFG-File/CMD-Zeile"},
      {{"/Cno-such.cfg"}, 212, "Falsches Schl\x81sselwort in CFG-File/CMD-Zeile"},
      {{"/PC-1", "/SS64001"}, 214, "Fehler beim Lesen eines Zahlenwertes"},
      {{"LOGCHARSET=LATIN1"}, 210, "Falscher LogCharset in CFG-File/CMD-Zeile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // Each case gets a fresh directory, so no log or other file of one run reaches the next.
    TTempDir dir;
    TRunResult run = RunProgram(dir.Path(), c.args);
    EXPECT_EQ(c.status, run.ExitStatus);
    // The newlines on both sides pin the text as a whole line directly after the heading; the line
    // telling where the error was found is not compared.
    EXPECT_NE(std::string::npos, run.Console.find("Konfigurationsfehler\n" + c.text + "\n"));
  }
}

TEST(Startup, LogLevelOutOfRangeInTheFile) {
  TTempDir dir;
  // The indented comment and the blanks around the equals sign must be accepted, or the run would
  // end with another error before it reaches the value 10.
  pktgen::WriteFile(dir / "k.cfg", "  ; comment\nLOGLEVEL = 10\n");
  TRunResult run = RunProgram(dir.Path(), {"/Ck.cfg"});
  EXPECT_EQ(211, run.ExitStatus);
  EXPECT_NE(std::string::npos, run.Console.find("Falscher LogLevel in CFG-File\n"));
}

TEST(Startup, ANormalStartLogsVersionAndSystemBetweenStartAndEnde) {
  TTempDir dir;
  pktgen::WriteFile(dir / "k.cfg", "LOGFILENAME=run.log\n");
  // A log that already has content shows that a run appends to it and does not start it anew.
  pktgen::WriteFile(dir / "run.log", "earlier run\r\n");

  TRunResult run = RunProgram(dir.Path(), {"/Ck.cfg"});

  EXPECT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  const std::string log = pktgen::ReadFile(dir / "run.log");
  std::vector<std::string> entries = LogEntries(log);
  // Six is the earlier line, the separator, Start, version, system and Ende. The assertion stops
  // the test before the indexes below could run past the end.
  ASSERT_GE(entries.size(), 6u) << log;
  EXPECT_EQ("earlier run", entries[0]);
  EXPECT_EQ("", entries[1]);   // the separator line between runs
  EXPECT_EQ("1 Start", entries[2]);
  EXPECT_EQ("0 KORVANT  1.09.2 rev 981201 " + korvant::testing::BuildName(), entries[3]);
  // rfind with position 0 tests for a prefix; what follows the system name depends on the machine.
  EXPECT_EQ(0u, entries[4].rfind("0 Betriebssystem: " + korvant::testing::SystemName() + " ", 0)) << entries[4];
  EXPECT_EQ("1 Ende", entries.back());
  EXPECT_EQ(0u, run.Console.rfind(Banner, 0));
  EXPECT_FALSE(std::filesystem::exists(dir / "KORVANT.LOG"));
}

// LOGCHARSET=UTF-8 writes the log as Linux tools read it: the program's umlauts in UTF-8 and
// lines ending in LF, the separator between runs too; the default stays code page 437 with CR LF,
// also in the same file after it.
TEST(Startup, ALogInUtf8HoldsTheProgramsUmlautsInUtf8AndEndsItsLinesInLf) {
  TTempDir dir;
  pktgen::WriteFile(dir / "k.cfg", "LOGFILENAME=run.log\nLOGCHARSET=UTF-8\n");

  TRunResult run = RunProgram(dir.Path(), {"/Ck.cfg"});
  EXPECT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  // The command line adds the bad sort key to a valid file, so the file's LOGCHARSET must already
  // hold when the error is logged.
  run = RunProgram(dir.Path(), {"/Ck.cfg", "/SDATE"});   // an error of the same configuration
  EXPECT_EQ(213, run.ExitStatus) << run.Console << run.Errors;
  const std::string utf8 = pktgen::ReadFile(dir / "run.log");
  EXPECT_EQ(std::string::npos, utf8.find('\r')) << utf8;
  EXPECT_EQ(0u, utf8.rfind("1 01 DEC 14:30:20 KORV Start\n0 01 DEC 14:30:20 KORV KORVANT  ", 0))
      << utf8;
  EXPECT_NE(std::string::npos, utf8.find("KORV Ende\n\n1 01 DEC 14:30:20 KORV Start\n")) << utf8;
  EXPECT_NE(std::string::npos, utf8.find("\n0 01 DEC 14:30:20 KORV Falsches Sortierkriterium"));

  // Without a configuration file, /L leads this run to the same log, now in the default character
  // set.
  run = RunProgram(dir.Path(), {"/Lrun.log", "FROBNICATE"});   // no LOGCHARSET: code page 437
  EXPECT_EQ(212, run.ExitStatus) << run.Console << run.Errors;
  run = RunProgram(dir.Path(), {"/Lrun.log", "LOGCHARSET=UTF-8", "FROBNICATE"});
  EXPECT_EQ(212, run.ExitStatus) << run.Console << run.Errors;
  const std::string both = pktgen::ReadFile(dir / "run.log");
  // What the first two runs wrote must stay untouched at the front. This must be an assertion,
  // since substr below throws if the file has become shorter than utf8.
  ASSERT_EQ(0u, both.rfind(utf8, 0));
  // The separator is written by the run that follows it, in that run's own line ending: CR LF
  // before the third run, LF before the fourth. The umlaut is the one byte 81 in code page 437 and
  // the two bytes C3 BC in UTF-8. Arguments count from 1, so FROBNICATE is number 2 and then
  // number 3.
  EXPECT_EQ("\r\n1 01 DEC 14:30:20 KORV Start\r\n"
            "0 01 DEC 14:30:20 KORV Fehler -9004: Falsches Schl\x81sselwort in CFG-File/CMD-Zeile\r\n"
            "0 01 DEC 14:30:20 KORV Konfigurationsfehler\r\n"
            "0 01 DEC 14:30:20 KORV Falsches Schl\x81sselwort in CFG-File/CMD-Zeile\r\n"
            "0 01 DEC 14:30:20 KORV Kommandozeile, Argument 2: FROBNICATE\r\n"
            "1 01 DEC 14:30:20 KORV Ende\r\n"
            "\n1 01 DEC 14:30:20 KORV Start\n"
            "0 01 DEC 14:30:20 KORV Fehler -9004: Falsches Schl\xC3\xBCsselwort in CFG-File/CMD-Zeile\n"
            "0 01 DEC 14:30:20 KORV Konfigurationsfehler\n"
            "0 01 DEC 14:30:20 KORV Falsches Schl\xC3\xBCsselwort in CFG-File/CMD-Zeile\n"
            "0 01 DEC 14:30:20 KORV Kommandozeile, Argument 3: FROBNICATE\n"
            "1 01 DEC 14:30:20 KORV Ende\n",
            both.substr(utf8.size()));
}

#ifndef _WIN32
// A console that cannot take the text (here a full device) is the run-time I/O error, told once
// on standard error, also where the text waited in a buffer until the end of the run.
TEST(Startup, AConsoleThatCannotBeWrittenEndsTheRunWithItsError) {
  TTempDir dir;
  // The shell takes the argument after the script as $0, so the program's path needs no quoting
  // inside the script. With exec the program replaces the shell, and the exit status is its own.
  // Standard output alone goes to the full device; standard error is still captured.
  TRunResult run = RunProgramAs("/bin/sh", dir.Path(),
                                {"-c", "exec \"$0\" /Ldir.log > /dev/full", ProgramPath()});
  // The exit status is the errno value of the failed write.
  EXPECT_EQ(ENOSPC, run.ExitStatus) << run.Errors;
  const std::string report = "Laufzeitfehler: E/A-Fehler bei [stdout]: ";
  // Equality, not a search, proves that the error is reported once.
  EXPECT_EQ(report + std::strerror(ENOSPC) + "\n", run.Errors);
}
#endif

}  // namespace
}  // namespace korvant::testing
