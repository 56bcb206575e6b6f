// Directories that other users write, and names that come from the network. A mailer or an
// unpacker, often as another user, may put anything into the inbound and the outbound: links at
// the program's own names, links to files it may not read itself, FIFOs, and packet names that
// hold control bytes. None of it may make a run write, read or show what it must not; and what
// vanishes under a run's hands is told as it happened.
//
// The run is root here as in CI; the other user is `nobody`, acting in a child process. Run
// without root, the tests make the same things as the running user where the rule does not
// depend on the owner, and say so where it does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "faulty_program.h"
#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uid_t Nobody = 65534;

// Runs `act` as `nobody` in a child process when the test is root, else as the running user;
// true when it returned true.
bool AsOtherUser(const std::function<bool()>& act) {
  if (!IsSuperUser()) return act();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) ::_exit(2);
    ::_exit(act() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool Link(const std::string& target, const std::string& name) {
  return ::symlink(target.c_str(), name.c_str()) == 0;
}

bool IsLink(const std::string& name) {
  return fs::is_symlink(fs::symlink_status(name));
}

// A node whose inbound and outbound the other user may write.
struct TSharedNode {
  TTempDir Dir;
  TSharedNode() {
    fs::create_directory(Dir / "in");
    fs::create_directory(Dir / "out");
    // The temporary directory is the test's own; the other user must reach into it.
    SetMode(Dir.Path(), 0755);
    for (const char* sub : {"in", "out"}) {
      SetMode(Dir / sub, 0777);
      if (IsSuperUser()) {
        EXPECT_EQ(0, ::chown((Dir / sub).c_str(), Nobody, Nobody));
      }
    }
  }
  std::string In() const { return Dir / "in/"; }
  std::string Out() const { return Dir / "out/"; }
  std::string Log() const { return pktgen::ReadFile(Dir / "KORVANT.LOG"); }
};

pktgen::TMsgForm Echo(const std::string& body, const std::string& subject = "Test") {
  pktgen::TMsgForm msg;
  msg.Subject = subject;
  msg.Text = pktgen::EchoText("AREA", body + "\r");
  return msg;
}

pktgen::THeaderForm From(std::uint16_t node) {
  pktgen::THeaderForm header;
  header.Orig.Node = node;
  return header;
}

// Every byte of the new packets in `dir`.
std::string OutputBytes(const std::string& dir) {
  std::string bytes;
  for (const std::string& name : ListDir(dir))
    if (fs::path(name).extension() == ".PKT") bytes += pktgen::ReadFile(dir + name);
  return bytes;
}

TEST(SharedDirectories, LinksAtTheLocksAndTheJournalAreRemovedNeverFollowed) {
  TSharedNode node;
  pktgen::WriteFile(node.In() + "A.PKT", pktgen::PacketBytes({}, {Echo("Hallo")}));
  // What the links lead to: two names where nothing is yet (a run would create them), and two
  // files of the running user's that must stay as they are.
  const std::string nowhere1 = node.Dir / "created-by-in-lock";
  const std::string nowhere2 = node.Dir / "created-by-out-lock";
  const std::string journalVictim = node.Dir / "victim-journal";
  const std::string tempVictim = node.Dir / "victim-temp";
  pktgen::WriteFile(journalVictim, "KORVANT JOURNAL 2\nO D 10:/etc/nonex 1 2 3 4\nEND\n");
  pktgen::WriteFile(tempVictim, "geheim");
  ASSERT_TRUE(AsOtherUser([&] {
    return Link(nowhere1, node.In() + "KORVANT.LCK") && Link(nowhere2, node.Out() + "KORVANT.LCK") &&
           Link(journalVictim, node.Out() + "KORVANT.JNL") &&
           Link(tempVictim, node.Out() + "KORVANT.JN$");
  }));

  const TRunResult run = RunProgram(node.Dir.Path(), {"/Iin", "/Oout"});
  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_FALSE(fs::exists(nowhere1));
  EXPECT_FALSE(fs::exists(nowhere2));
  EXPECT_EQ("KORVANT JOURNAL 2\nO D 10:/etc/nonex 1 2 3 4\nEND\n", pktgen::ReadFile(journalVictim));
  EXPECT_EQ("geheim", pktgen::ReadFile(tempVictim));
  for (const char* name : {"in/KORVANT.LCK", "out/KORVANT.LCK", "out/KORVANT.JNL"}) {
    const std::string line = "Warnung: symbolischer Verweis an Stelle einer KORVANT-Datei [" +
                             std::string(name) + "] entfernt, nicht benutzt";
    EXPECT_THAT(SplitLines(run.Console), Contains(line));
    EXPECT_THAT(LogEntries(node.Log()), Contains("1 " + line));
    EXPECT_FALSE(IsLink(node.Dir / name)) << name;
  }
  // A temporary of the journal is what a stopped run leaves: the start removes it, link or not.
  EXPECT_FALSE(IsLink(node.Out() + "KORVANT.JN$"));
  // The run itself went as every run goes.
  EXPECT_THAT(ListDir(node.In()), ::testing::ElementsAre("A.PK$"));
  EXPECT_THAT(OutputBytes(node.Out()), HasSubstr("Hallo\r"));
}

// A link raced in at the journal's temporary while a run goes on: the loop plants it as fast as
// it can, the run removes it each time it finds it and creates its own file exclusively.
TEST(SharedDirectories, ALinkRacedInAtTheJournalsTemporaryIsNeverWrittenThrough) {
  TSharedNode node;
  for (int i = 0; i < 20; ++i) {
    pktgen::WriteFile(node.In() + std::to_string(100 + i) + ".PKT",
                      pktgen::PacketBytes(From(static_cast<std::uint16_t>(i + 1)),
                                          {Echo("M" + std::to_string(i))}));
  }
  const std::string victim = node.Dir / "victim";
  pktgen::WriteFile(victim, "geheim");
  SetMode(victim, 0600);
  const std::string temp = node.Out() + "KORVANT.JN$";
  const std::string stop = node.Dir / "stop";
  const pid_t planter = ::fork();
  if (planter == 0) {
    if (IsSuperUser() && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)) ::_exit(2);
    // Bounded: a test that fails before it stops the loop must not leave it running.
    for (int i = 0; i < 2000000 && ::access(stop.c_str(), F_OK) != 0; ++i) {
      // Most tries find the link there already; each one that does not puts it back.
      if (::symlink(victim.c_str(), temp.c_str()) != 0) continue;
    }
    ::_exit(0);
  }
  ASSERT_GT(planter, 0);
  const TRunResult run = RunProgram(node.Dir.Path(), {"/Iin", "/Oout"});
  pktgen::WriteFile(stop, "");
  int status = 0;
  ::waitpid(planter, &status, 0);

  EXPECT_EQ("geheim", pktgen::ReadFile(victim));
  // Whether the run met the link or not, it ended as a run ends, or refused with its reason.
  if (run.ExitStatus == 0) {
    for (int i = 0; i < 20; ++i) EXPECT_THAT(OutputBytes(node.Out()), HasSubstr("M" + std::to_string(i) + "\r"));
  } else {
    EXPECT_THAT(run.Console, HasSubstr("KORVANT.JN")) << run.Console;
  }
}

TEST(SharedDirectories, APacketLinkedToAnotherUsersFileIsSkippedWithItsReason) {
  TSharedNode node;
  pktgen::WriteFile(node.In() + "A.PKT", pktgen::PacketBytes({}, {Echo("Offen")}));
  // A packet of the running user's that the other user may not read: 0600 in a 0700 directory.
  fs::create_directory(node.Dir / "private");
  SetMode(node.Dir / "private", 0700);
  const std::string secret = node.Dir / "private/S.PKT";
  pktgen::WriteFile(secret, pktgen::PacketBytes({}, {Echo("Geheim")}));
  SetMode(secret, 0600);
  ASSERT_TRUE(AsOtherUser([&] { return Link(secret, node.In() + "S.PKT"); }));
  // Whatever is no regular file behind its name is named with the reason too.
  ASSERT_EQ(0, ::mkfifo((node.In() + "F.PKT").c_str(), 0666));
  ASSERT_TRUE(Link("/dev/zero", node.In() + "Z.PKT"));

  const TRunResult run = RunProgram(node.Dir.Path(), {"/Iin", "/Oout"});
  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  const std::string fifoLine = "Datei F.PKT wird \x81" "bersprungen: keine gew\x94hnliche Datei "
                               "(Ger\x84t, FIFO oder Socket)";
  EXPECT_THAT(SplitLines(run.Console), Contains(fifoLine));
  EXPECT_THAT(LogEntries(node.Log()), Contains("1 " + fifoLine));
  // A link to a device: root's own link to root's device is a device; anyone else's link to it
  // leads to another user's file.
  const std::string zeroLine = std::string("Datei Z.PKT wird \x81" "bersprungen: ") +
                               (IsSuperUser() ? "keine gew\x94hnliche Datei (Ger\x84t, FIFO oder Socket)"
                                              : "Verweis auf die Datei eines anderen Benutzers");
  EXPECT_THAT(SplitLines(run.Console), Contains(zeroLine));
  EXPECT_THAT(OutputBytes(node.Out()), HasSubstr("Offen\r"));
  if (IsSuperUser()) {
    const std::string line = "Datei S.PKT wird \x81" "bersprungen: Verweis auf die Datei eines "
                             "anderen Benutzers";
    EXPECT_THAT(SplitLines(run.Console), Contains(line));
    EXPECT_THAT(LogEntries(node.Log()), Contains("1 " + line));
    EXPECT_THAT(OutputBytes(node.Out()), Not(HasSubstr("Geheim")));
    EXPECT_TRUE(IsLink(node.In() + "S.PKT"));
    EXPECT_EQ(pktgen::PacketBytes({}, {Echo("Geheim")}), pktgen::ReadFile(secret));
  } else {
    // Not root: the link is the running user's own, like the file, and a link whose owner owns
    // what it leads to is read as that file.
    EXPECT_THAT(OutputBytes(node.Out()), HasSubstr("Geheim\r"));
  }
}

TEST(SharedDirectories, ControlBytesFromOutsideReachConsoleAndLogOnlyAsVisibleEscapes) {
  TSharedNode node;
  // A name as a received bundle may carry it: a terminal title, a bell, and a forged log line.
  const std::string name = "x\x1b]0;pwned\x07\r\n0 01 DEC 00:00:00 KORV FAKE\n.PKT";
  const std::string shown = "x^[]0;pwned^G^M^J0 01 DEC 00:00:00 KORV FAKE^J.PKT";
  // A subject that reaches the console and the log in the warning for a message that cannot be
  // split: more lines from the tear line on than a part can take.
  std::string tail = "--- \r * Origin: x (2:240/5)\r";
  for (int i = 0; i < 120; ++i) tail += "SEEN-BY: 240/" + std::to_string(100 + i) + "\r";
  pktgen::TMsgForm big;
  big.Subject = "a\x1b[31mrot\x07\rb";
  big.Text = "AREA:BIG\r" + std::string(20000, 'x') + "\r" + tail;
  pktgen::WriteFile(node.In() + name, pktgen::PacketBytes({}, {big}));

  const TRunResult run = RunProgram(node.Dir.Path(), {"/Iin", "/Oout", "/SS16000"});
  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  const std::string log = node.Log();
  ASSERT_FALSE(log.empty());
  for (const std::string* text : {&run.Console, &log}) {
    EXPECT_EQ(std::string::npos, text->find('\x1b'));
    EXPECT_EQ(std::string::npos, text->find('\x07'));
    EXPECT_THAT(*text, HasSubstr("Lese " + shown));
    EXPECT_THAT(*text, HasSubstr("Subject: A^[[31MROT^G^MB"));
  }
  // Every line of the log is an entry of the program's own: level, stamp, " KORV ", text.
  for (const std::string& line : SplitLines(log)) {
    if (line.empty() || line == "\r") continue;
    EXPECT_THAT(line, ::testing::MatchesRegex("[0-9] [0-9][0-9] [A-Z]{3} [0-9:]{8} KORV .*\r"));
    EXPECT_THAT(line, Not(::testing::StartsWith("0 01 DEC 00:00:00")));
  }
  // On the console, no line is begun by the name's own line ends either.
  for (const std::string& line : SplitLines(run.Console))
    EXPECT_THAT(line, Not(::testing::StartsWith("0 01 DEC"))) << line;
}

// A directory that takes no new file from the running user stops a run at its lock, and the check
// says so in the same words instead of promising a run.
TEST(SharedDirectories, TheCheckFindsADirectoryARunCannotLockAsTheRunDoes) {
  TTempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  pktgen::WriteFile(dir / "in/A.PKT", pktgen::PacketBytes({}, {Echo("Hallo")}));
  std::string program = ProgramPath();
  if (IsSuperUser()) {
    // Root may create files anywhere: the program runs as nobody, for whom "in" is closed.
    SetMode(dir.Path(), 0755);
    SetMode(dir / "in", 0755);
    for (const char* writable : {"", "out"}) {
      ASSERT_EQ(0, ::chown((dir / writable).c_str(), Nobody, Nobody));
    }
    program = ProgramAsNobody(dir.Path());
  } else {
    SetMode(dir / "in", 0555);
  }
  const std::string words = "Fehler beim Anlegen der Sperrdatei [in/KORVANT.LCK] !\n" +
                            std::string(std::strerror(EACCES)) + "\n";
  const TRunResult run = RunProgramAs(program, dir.Path(), {"/Iin", "/Oout"});
  EXPECT_EQ(235, run.ExitStatus) << run.Console << run.Errors;
  EXPECT_THAT(run.Console, HasSubstr(words));
  const TRunResult check = RunProgramAs(program, dir.Path(), {"/Iin", "/Oout", "--check"});
  EXPECT_EQ(235, check.ExitStatus) << check.Console << check.Errors;
  EXPECT_THAT(check.Console, HasSubstr(words + "Ein Lauf w\x81rde mit Fehler -10005"));
  SetMode(dir / "in", 0755);
  EXPECT_THAT(ListDir(dir / "in/"), ::testing::ElementsAre("A.PKT"));
}

// ---- what vanishes under a run's hands ----------------------------------------------------

// Starts the test build that pauses at the first opening of a name holding `pauseAt`, does
// `meanwhile` there, and lets it go on.
TRunResult RunPausing(const TSharedNode& node, const std::vector<std::string>& args,
                      const std::string& pauseAt, const std::function<void()>& meanwhile) {
  TStartedProgram run(FaultyProgram(), node.Dir.Path(), args,
                      {{"KORVANT_PAUSE_AT_OPEN", pauseAt}, {"KORVANT_PAUSE_DIR", node.Dir.Path()}});
  for (int i = 0; i < 6000 && !fs::exists(node.Dir / "paused"); ++i) SleepMilliseconds(10);
  EXPECT_TRUE(fs::exists(node.Dir / "paused"));
  meanwhile();
  pktgen::WriteFile(node.Dir / "resume", "");
  return run.Wait();
}

// The inbound moved away after the new packets were made, before the old ones' turn: their
// messages stand in the new packets already, so the run must not end as if all were well, and
// its lines tell only what happened.
TEST(SharedDirectories, OldPacketsGoneBeforeTheirTurnEndTheRunWith220) {
  for (const bool deleteOld : {false, true}) {
    SCOPED_TRACE(deleteOld ? "DELETEOLDPKTS" : "rename to .PK$");
    TSharedNode node;
    pktgen::WriteFile(node.In() + "A.PKT", pktgen::PacketBytes(From(1), {Echo("Eins")}));
    pktgen::WriteFile(node.In() + "B.PKT", pktgen::PacketBytes(From(2), {Echo("Zwei")}));
    std::vector<std::string> args = {"/Iin", "/Oout"};
    if (deleteOld) args.push_back("/D");
    const TRunResult run = RunPausing(node, args, "KORVANT.JN$", [&] {
      fs::rename(node.Dir / "in", node.Dir / "moved");
    });

    EXPECT_EQ(220, run.ExitStatus) << run.Console;
    const std::vector<std::string> lines = SplitLines(run.Console);
    for (const char* name : {"A.PKT", "B.PKT"}) {
      const std::string line = std::string("Datei ") + name + " ist w\x84hrend des Laufs verschwunden";
      EXPECT_THAT(lines, Contains(line));
      EXPECT_THAT(LogEntries(node.Log()), Contains("0 " + line));
    }
    const std::string summary = deleteOld ? "Alte *.PKT gel\x94scht" : "Alte *.PKT in *.PK$ umbenannt";
    EXPECT_THAT(lines, Not(Contains(summary)));
    EXPECT_THAT(lines, Contains(summary + ": 0 von 2, 2 ver\x84ndert oder verschwunden und "
                                          "unber\x81hrt"));
    EXPECT_THAT(lines, Contains("Fehler -10020: Ende des Laufs nicht abgeschlossen"));
    // Nothing was lost: the new packets hold every message, the moved packets are whole.
    EXPECT_THAT(OutputBytes(node.Out()), HasSubstr("Eins\r"));
    EXPECT_THAT(OutputBytes(node.Out()), HasSubstr("Zwei\r"));
    EXPECT_THAT(ListDir(node.Dir / "moved/"), ::testing::IsSupersetOf({"A.PKT", "B.PKT"}));
    EXPECT_FALSE(fs::exists(node.Out() + "KORVANT.JNL"));
  }
}

// A packet that vanishes after it was found and before it is read is told once, with what becomes
// of its group; no empty packet is reported for it.
TEST(SharedDirectories, APacketThatVanishesBeforeItIsReadIsToldOnce) {
  TSharedNode node;
  pktgen::WriteFile(node.In() + "A.PKT", pktgen::PacketBytes(From(1), {Echo("Eins")}));
  pktgen::WriteFile(node.In() + "B.PKT", pktgen::PacketBytes(From(9), {Echo("Neun")}));
  // A's group is written before B is read; the run pauses at A's first new packet.
  const TRunResult run = RunPausing(node, {"/Iin", "/Oout"}, ".$KT", [&] {
    fs::remove(node.In() + "B.PKT");
  });

  EXPECT_EQ(0, run.ExitStatus) << run.Console;
  const std::string line = "Datei B.PKT ist w\x84hrend des Laufs verschwunden, ihre Gruppe bleibt "
                           "f\x81r den n\x84" "chsten Lauf";
  EXPECT_THAT(SplitLines(run.Console), Contains(line));
  EXPECT_EQ(run.Console.find("B.PKT ist"), run.Console.rfind("B.PKT ist"));
  EXPECT_THAT(run.Console, Not(HasSubstr("Leeres PKT")));
  EXPECT_THAT(OutputBytes(node.Out()), HasSubstr("Eins\r"));
  EXPECT_THAT(ListDir(node.In()), Contains("A.PK$"));
}

}  // namespace
}  // namespace korvant::testing
