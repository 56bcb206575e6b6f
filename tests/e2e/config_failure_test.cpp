// Settings a run cannot work with end it before it touches anything, in words that say what is
// wrong: a memory limit below what the buffers need, a configuration place or name that is no
// readable file, a fixed clock that is no moment, a file full of unknown words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pkt_parse.h"
#include "pktgen.h"
#include "run/main_sequence.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string Banner = "KORVANT  1.09.2 rev 981201 " + BuildName() + "\n" +
                           std::string(60, '*') + "\n\n";
const std::string KeywordText = "Falsches Schl\x81sselwort in CFG-File/CMD-Zeile";
const std::string NumberText = "Fehler beim Lesen eines Zahlenwertes";

// What a configuration error shows on the console after the banner, the unknown words aside.
std::string ConfigErrorLines(int code, const std::string& text, const std::string& where) {
  return "Fehler " + std::to_string(code) + ": " + text + "\nKonfigurationsfehler\n" + text +
         "\n" + where + "\nProgramm wird abgebrochen !\n";
}

// ---- the memory limit ---------------------------------------------------------------------

// An inbound of one packet that holds one message of exactly a whole block (16384 bytes from its
// type word to the NUL of its text): the most one block holds.
struct TInbound {
  TInbound() {
    fs::create_directory(Root / "in");
    fs::create_directory(Root / "out");
    pktgen::TMsgForm msg;
    msg.Text = "AREA:MEMORY\r";
    msg.Text += std::string(16384 - pktgen::MessageBytes(msg).size(), 'x');
    Message = pktgen::MessageBytes(msg);
    pktgen::WriteFile(Root / "in/A.PKT", pktgen::PacketBytes({}, {msg}));
  }
  TTempDir Root;
  std::string Message;
};

TEST(MemoryLimit, TheSmallestLimitSortsAWholeBlockAndOneKBLessEndsTheRunBeforeItBegins) {
  const std::int64_t smallest = SmallestMemoryLimitKB();
  for (const std::int64_t limit : {std::int64_t{1}, std::int64_t{32}, smallest - 1}) {
    SCOPED_TRACE(limit);
    TInbound node;
    ASSERT_EQ(16384u, node.Message.size());
    const std::string ml = "/ML" + std::to_string(limit);
    const TRunResult run = RunProgram(node.Root.Path(), {"/Iin", "/Oout", ml});
    EXPECT_EQ(233, run.ExitStatus) << run.Console;   // -10007
    const std::string words = "MEMORYLIMIT von " + std::to_string(limit) +
                              " KB ist zu klein f\x81r die Puffer, mindestens " +
                              std::to_string(smallest) + " KB (Kommandozeile: " + ml + ")";
    EXPECT_EQ(Banner + "Fehler -10007: Puffer f\x81r File-IO passt nicht\n" + words +
                  "\nProgramm wird abgebrochen !\n",
              run.Console);
    const std::vector<std::string> log = LogEntries(pktgen::ReadFile(node.Root / "KORVANT.LOG"));
    EXPECT_THAT(log, Contains("0 Fehler -10007: Puffer f\x81r File-IO passt nicht"));
    EXPECT_THAT(log, Contains("0 " + words));
    // No lock, no journal, no packet touched.
    EXPECT_THAT(ListDir(node.Root / "in"), ElementsAre("A.PKT"));
    EXPECT_THAT(ListDir(node.Root / "out"), IsEmpty());
  }

  TInbound node;
  const TRunResult run =
      RunProgram(node.Root.Path(), {"/Iin", "/Oout", "/ML" + std::to_string(smallest)});
  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(ListDir(node.Root / "in"), ElementsAre("A.PK$"));
  const std::vector<std::string> made = ListDir(node.Root / "out");
  ASSERT_EQ(1u, made.size());
  const TParsedPkt packet = ParsePacketFile(node.Root / "out/" + made[0]);
  ASSERT_EQ(1u, packet.Messages.size());
  EXPECT_EQ(node.Message, packet.Messages[0].Bytes);
}

// The check names the same problem in the same words, with the run's exit status, and changes
// nothing; the value may come from the file, which the words then name.
TEST(MemoryLimit, TheCheckReportsTheSameWordsAndStatus) {
  const std::int64_t smallest = SmallestMemoryLimitKB();
  TInbound node;
  pktgen::WriteFile(node.Root / "node.cfg", "; node\nMEMORYLIMIT=" + std::to_string(smallest - 1) + "\n");
  const std::string words = "MEMORYLIMIT von " + std::to_string(smallest - 1) +
                            " KB ist zu klein f\x81r die Puffer, mindestens " +
                            std::to_string(smallest) + " KB (" + node.Root / "node.cfg" +
                            ", Zeile 2)";
  const std::vector<std::string> args = {"/C" + node.Root / "node.cfg", "/Iin", "/Oout"};
  std::vector<std::string> checkArgs = args;
  checkArgs.push_back("--check");
  const TRunResult check = RunProgram(node.Root.Path(), checkArgs);
  EXPECT_EQ(233, check.ExitStatus) << check.Console;
  EXPECT_THAT(check.Console, HasSubstr("\n\n" + words + "\nEin Lauf w\x81rde mit Fehler -10007 "
                                       "(Puffer f\x81r File-IO passt nicht) abbrechen.\n"));
  EXPECT_THAT(ListDir(node.Root.Path()), ElementsAre("in", "node.cfg", "out"));   // no log

  const TRunResult run = RunProgram(node.Root.Path(), args);
  EXPECT_EQ(233, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, HasSubstr("\n" + words + "\nProgramm wird abgebrochen !"));
  EXPECT_THAT(ListDir(node.Root / "in"), ElementsAre("A.PKT"));
}

// ---- the configuration file and its places ------------------------------------------------

// A name given with "/C" that is a directory, a FIFO or a device is refused without being opened
// (a FIFO would wait for a writer, /dev/zero would never end).
TEST(ConfigName, ThatIsNoFileIsAConfigurationErrorSayingWhatItIs) {
  TTempDir dir;
  fs::create_directory(dir / "cfgdir");
  struct Case {
    std::string name;
    std::string what;
  };
  std::vector<Case> cases = {{dir / "cfgdir", "ist ein Verzeichnis"}};
#ifndef _WIN32
  ASSERT_EQ(0, ::mkfifo((dir / "fifo.cfg").c_str(), 0644));
  cases.push_back({dir / "fifo.cfg", "keine gew\x94hnliche Datei"});
  cases.push_back({"/dev/zero", "keine gew\x94hnliche Datei"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRunResult run = RunProgram(dir.Path(), {"/C" + c.name});
    EXPECT_EQ(212, run.ExitStatus) << run.Console;
    EXPECT_EQ(Banner + ConfigErrorLines(-9004, KeywordText,
                                        "Kommandozeile, Argument 1: /C" + c.name + " (" + c.what + ")"),
              run.Console);
  }
}

#ifndef _WIN32
// Runs the program with `dir` as its working directory as the user "nobody" when the test runs as
// root, for whom no mode bit binds: a child process drops to that user, runs it and hands the
// result back through a pipe. Otherwise it runs as the test's own user.
TRunResult RunAsNobody(const TTempDir& dir, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env) {
  if (!IsSuperUser()) return RunProgram(dir.Path(), args, env);
  // A copy of the program that "nobody" may start, wherever the build tree lies.
  const std::string program = dir / "korvant";
  fs::copy_file(ProgramPath(), program);
  SetMode(program, 0755);
  SetMode(dir.Path(), 0777);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    const TRunResult run = RunProgramAs(program, dir.Path(), args, env);
    const std::string report = std::to_string(run.ExitStatus) + "\n" +
                               std::to_string(run.Console.size()) + "\n" + run.Console + run.Errors;
    std::size_t done = 0;
    while (done < report.size()) {
      const ssize_t put = ::write(fds[1], report.data() + done, report.size() - done);
      if (put <= 0) ::_exit(98);
      done += static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char block[4096];
  for (ssize_t got; (got = ::read(fds[0], block, sizeof block)) > 0;)
    report.append(block, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  TRunResult run;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the child as nobody failed: " << status;
    return run;
  }
  const std::size_t statusEnd = report.find('\n');
  const std::size_t sizeEnd = report.find('\n', statusEnd + 1);
  run.ExitStatus = std::stoi(report.substr(0, statusEnd));
  const std::size_t consoleSize = std::stoul(report.substr(statusEnd + 1, sizeEnd - statusEnd - 1));
  run.Console = report.substr(sizeEnd + 1, consoleSize);
  run.Errors = report.substr(sizeEnd + 1 + consoleSize);
  return run;
}

// A configuration directory that is there but closed to the user is the run-time I/O error, as a
// file there that cannot be read would be; one that is missing holds no file, as before.
TEST(ConfigPlace, AClosedConfigurationDirectoryEndsTheRunWithTheSystemsReason) {
  TTempDir dir;
  fs::create_directory(dir / "closed");
  pktgen::WriteFile(dir / "closed/KORVANT.CFG", "LOGLEVEL=3\n");
  SetMode(dir / "closed", 0);
  const TRunResult run = RunAsNobody(dir, {}, {{"KORVANT_CONFIG_DIR", dir / "closed"}});
  SetMode(dir / "closed", 0755);
  EXPECT_EQ(EACCES, run.ExitStatus) << run.Console << run.Errors;
  EXPECT_EQ(Banner, run.Console);
  EXPECT_EQ("Laufzeitfehler: E/A-Fehler bei [" + dir / "closed/" + "]: " + std::strerror(EACCES) +
                "\n",
            run.Errors);
  EXPECT_FALSE(fs::exists(dir / "KORVANT.LOG"));

  const TRunResult missing = RunProgram(dir.Path(), {}, {{"KORVANT_CONFIG_DIR", dir / "missing"}});
  EXPECT_EQ(0, missing.ExitStatus) << missing.Console << missing.Errors;
  EXPECT_THAT(missing.Console, HasSubstr("Keine PKT-Datei oder PointMail in []"));
}
#endif

// ---- the environment's clock -------------------------------------------------------------

TEST(FixedClock, ThatIsNoMomentIsAConfigurationError) {
  struct Case {
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"garbage", "garbage"},
      {"2026-13-45 99:99:99", "2026-13-45 99:99:99"},
      {"2026-02-29 10:00:00", "2026-02-29 10:00:00"},
      {"1998-12-01 14:30:20\x1b[H", "1998-12-01 14:30:20^[[H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TTempDir dir;
    const TRunResult run = RunProgram(dir.Path(), {}, {{"KORVANT_CLOCK", c.value}});
    EXPECT_EQ(214, run.ExitStatus) << run.Console;   // -9002
    EXPECT_EQ(Banner + ConfigErrorLines(-9002, NumberText,
                                        "Umgebung: KORVANT_CLOCK=" + c.shown +
                                            " (erwartet JJJJ-MM-TT HH:MM:SS)"),
              run.Console);
  }
}

// ---- unknown words ------------------------------------------------------------------------

// A file of garbage shows its first twenty unknown words and how many more there are, not
// megabytes of echo; the error is the last one, as before.
TEST(UnknownWords, TheEchoStopsAfterTwentyWithTheCountOfTheRest) {
  TTempDir dir;
  std::string lines;
  for (int i = 1; i <= 25; ++i) lines += "word" + std::to_string(i) + "\n";
  pktgen::WriteFile(dir / "few.cfg", lines);
  TRunResult run = RunProgram(dir.Path(), {"/C" + dir / "few.cfg"});
  EXPECT_EQ(212, run.ExitStatus);
  std::string echo;
  for (int i = 1; i <= 20; ++i) echo += "\nWORD" + std::to_string(i) + "\n";
  EXPECT_EQ(Banner + echo + "\n... und 5 weitere unbekannte Angaben\n" +
                ConfigErrorLines(-9004, KeywordText, dir / "few.cfg" + ", Zeile 25: word25"),
            run.Console);

  // Ten megabytes of lines that are no keyword.
  std::string garbage;
  int count = 0;
  while (garbage.size() < 10 * 1024 * 1024)
    garbage += "garbage " + std::to_string(++count) + " " + std::string(90, 'g') + "\n";
  pktgen::WriteFile(dir / "garbage.cfg", garbage);
  run = RunProgram(dir.Path(), {"/C" + dir / "garbage.cfg"});
  EXPECT_EQ(212, run.ExitStatus);
  EXPECT_LT(run.Console.size(), 4000u);
  EXPECT_THAT(run.Console, HasSubstr("\n... und " + std::to_string(count - 20) +
                                     " weitere unbekannte Angaben\n"));
}

}  // namespace
}  // namespace korvant::testing
