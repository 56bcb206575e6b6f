// A run as root among another user's directories says once what will go wrong for that user's
// later runs, and how to avoid it. A run as that user, or as root in root's own directories,
// says nothing. What such a run leaves behind (a log, a lock file of root's) stops the later run
// of the node's user, which then names the owner and the chown that mends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "faulty_program.h"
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

const std::string Warning = "Warnung: KORVANT l\x84uft als root, aber [";

TEST(RunAsRoot, AnotherUsersInboundGivesOneWarningNamingTheFix) {
  TTempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  pktgen::TMsgForm msg;
  msg.Text = pktgen::EchoText("AREA", "Hallo\r");
  pktgen::WriteFile(dir / "in/A.PKT", pktgen::PacketBytes({}, {msg}));

  // In directories of the user running it: no warning, as root or not.
  TRunResult run = RunProgram(dir.Path(), {"/Iin", "/Oout"});
  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, Not(HasSubstr("Warnung")));

  pktgen::WriteFile(dir / "in/B.PKT", pktgen::PacketBytes({}, {msg}));
  if (IsSuperUser()) {
    // The node's user, as a mailer package would have made it.
    ASSERT_EQ(0, ::chown((dir / "in").c_str(), 65534, 65534));
    run = RunProgram(dir.Path(), {"/Iin", "/Oout"});
    ASSERT_EQ(0, run.ExitStatus) << run.Console;
    // The user by the name the system gives it, looked up here as the program must.
    const struct passwd* entry = ::getpwuid(65534);
    ASSERT_NE(nullptr, entry);
    const std::string user = entry->pw_name;
    const std::string line = Warning + "in/] geh\x94rt " + user +
                             ": Dateien dieses Laufs geh\x94ren root.";
    const std::string second = "Ein sp\x84terer Lauf als " + user +
                               " kann sie nicht \x94" "ffnen; besser: runuser -u " + user +
                               " -- korvant";
    EXPECT_THAT(run.Console, HasSubstr("\n" + line + "\n" + second + "\n"));
    for (const std::string& shown : {line, second}) EXPECT_GE(110u, shown.size()) << shown;
    EXPECT_THAT(LogEntries(pktgen::ReadFile(dir / "KORVANT.LOG")), Contains("0 " + second));
    EXPECT_THAT(LogEntries(pktgen::ReadFile(dir / "KORVANT.LOG")), Contains("0 " + line));
    EXPECT_EQ(run.Console.find(Warning), run.Console.rfind(Warning));   // one line only
  } else {
    // Not root: directories of another user are simply another user's; no warning.
    run = RunProgram(dir.Path(), {"/Iin", "/Oout"});
    ASSERT_EQ(0, run.ExitStatus) << run.Console;
    EXPECT_THAT(run.Console, Not(HasSubstr("Warnung")));
    EXPECT_NE(0u, FileOwner(dir / "in"));
  }
}

// A log and a lock file that a run as root left with mode 0600 stop the node's user's run; its
// words name root and give the chown for that user. A file of the user's own that the user may
// not open gets no such line: a change of owner would not mend it.
TEST(RunAsRoot, AFileOfRootsThatStopsTheNodesUserNamesTheOwnerAndTheChown) {
  const std::string denied = std::strerror(EACCES);
  TTempDir root;
  if (!IsSuperUser()) {
    pktgen::WriteFile(root / "own.log", "");
    ASSERT_TRUE(SetMode(root / "own.log", 0));
    const TRunResult run = RunProgram(root.Path(), {"/Lown.log"});
    EXPECT_EQ(227, run.ExitStatus) << run.Console;
    EXPECT_THAT(run.Console, HasSubstr("Log [own.log] kann nicht ge\x94" "ffnet werden: " + denied +
                                       "\nProgramm wird abgebrochen !\n"));
    EXPECT_THAT(run.Console, Not(HasSubstr("chown")));
    return;
  }
  const struct passwd* entry = ::getpwuid(65534);
  ASSERT_NE(nullptr, entry);
  const std::string user = entry->pw_name;
  ASSERT_TRUE(SetMode(root.Path(), 0755));
  const std::string node = root / "node";
  fs::create_directory(node);
  ASSERT_EQ(0, ::chown(node.c_str(), 65534, 65534));
  const std::string program = ProgramAsNobody(root.Path());

  const std::string log = node + "/korvant.log";
  pktgen::WriteFile(log, "1 01 DEC 14:30:20 KORV Ende\r\n");   // root's run's
  ASSERT_TRUE(SetMode(log, 0600));
  const std::string logLines = "Log [" + log + "] kann nicht ge\x94" "ffnet werden: " + denied +
                               "\nDie Datei geh\x94rt root; als root beheben: chown " + user +
                               ": " + log + "\n";
  TRunResult run = RunProgramAs(program, node, {"/L" + log});
  EXPECT_EQ(227, run.ExitStatus) << run.Console << run.Errors;
  EXPECT_THAT(run.Console, HasSubstr(logLines + "Programm wird abgebrochen !\n"));
  run = RunProgramAs(program, node, {"/L" + log, "--check"});
  EXPECT_EQ(227, run.ExitStatus) << run.Console << run.Errors;
  EXPECT_THAT(run.Console, HasSubstr(logLines + "Ein Lauf w\x81rde"));

  // Once the log is the user's, the lock file root's run left in the inbound stops the run.
  ASSERT_EQ(0, ::chown(log.c_str(), 65534, 65534));
  fs::create_directory(node + "/in");
  ASSERT_EQ(0, ::chown((node + "/in").c_str(), 65534, 65534));
  const std::string lock = node + "/in/KORVANT.LCK";
  pktgen::WriteFile(lock, "");
  ASSERT_TRUE(SetMode(lock, 0600));
  run = RunProgramAs(program, node, {"/L" + log, "/I" + node + "/in"});
  EXPECT_EQ(235, run.ExitStatus) << run.Console << run.Errors;
  const std::string lockLines = "Fehler beim Anlegen der Sperrdatei [" + lock + "] !\n" + denied +
                                "\nDie Datei geh\x94rt root; als root beheben: chown " + user +
                                ": " + lock + "\nProgramm wird abgebrochen !\n";
  EXPECT_THAT(run.Console, HasSubstr(lockLines));
  EXPECT_THAT(LogEntries(pktgen::ReadFile(log)),
              Contains("0 Die Datei geh\x94rt root; als root beheben: chown " + user + ": " + lock));
}

// The node's directories as a run as root leaves them: the inbound the node's user's, a packet in
// it root's with mode 0600. Root is the one user the modes do not bind, so the run is made as
// nobody. Another user's test run gets a packet of its own closed to it, which no chown mends.
struct TClosedPacketNode {
  TTempDir Root;
  std::string Node, In, Out, Log, Program, User, ChownLine;
  explicit TClosedPacketNode(const std::string& program) {
    EXPECT_TRUE(SetMode(Root.Path(), 0755));
    Node = Root / "node";
    In = Node + "/in/";
    Out = Node + "/out/";
    Log = Node + "/korvant.log";
    fs::create_directories(In);
    fs::create_directories(Out);
    Program = program;
    if (IsSuperUser()) {
      for (const std::string& dir : {Node, In, Out})
        EXPECT_EQ(0, ::chown(dir.c_str(), 65534, 65534));
      Program = ProgramAsNobody(Root.Path(), program);
      const struct passwd* entry = ::getpwuid(65534);
      User = entry != nullptr ? entry->pw_name : "";
      EXPECT_NE("", User);
    }
    pktgen::TMsgForm msg;
    msg.Text = pktgen::EchoText("AREA", "Hallo\r");
    for (const char* name : {"A.PKT", "B.PKT"})
      pktgen::WriteFile(In + name, pktgen::PacketBytes({}, {msg}));
    ChownLine = "Die Datei geh\x94rt root; als root beheben: chown " + User + ": " + In + "A.PKT";
  }
  void Close(const std::string& name) const {
    EXPECT_TRUE(SetMode(In + name, IsSuperUser() ? 0600 : 0));
  }
  std::vector<std::string> Args(const std::string& more = "") const {
    std::vector<std::string> args = {"/L" + Log, "/I" + In, "/O" + Out};
    if (!more.empty()) args.push_back(more);
    return args;
  }
};

// A packet the run cannot open is skipped when the inbound is searched; the line that says so
// names its owner and the chown that mends it, in the run as in the check.
TEST(RunAsRoot, APacketOfRootsTheRunCannotOpenNamesTheOwnerAndTheChown) {
  const TClosedPacketNode node(ProgramPath());
  node.Close("A.PKT");
  const std::string skipped =
      "Datei A.PKT wird \x81" "bersprungen: " + std::string(std::strerror(EACCES));
  TRunResult check = RunProgramAs(node.Program, node.Node, node.Args("--check"));
  EXPECT_EQ(0, check.ExitStatus) << check.Console << check.Errors;
  TRunResult run = RunProgramAs(node.Program, node.Node, node.Args());
  EXPECT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  EXPECT_THAT(run.Console, HasSubstr("B.PKT"));
  const std::vector<std::string> log = LogEntries(pktgen::ReadFile(node.Log));
  EXPECT_THAT(log, Contains("1 " + skipped));
  if (IsSuperUser()) {
    EXPECT_THAT(run.Console, HasSubstr("\n" + skipped + "\n" + node.ChownLine + "\n"));
    EXPECT_THAT(log, Contains("1 " + node.ChownLine));
    EXPECT_THAT(check.Console, HasSubstr(std::string(std::strerror(EACCES)) + "\n    " +
                                         node.ChownLine + "\n"));
  } else {
    EXPECT_THAT(run.Console, HasSubstr("\n" + skipped + "\n"));
    EXPECT_THAT(run.Console + check.Console, Not(HasSubstr("chown")));
  }
}

// `program` held to `files` descriptors, too few to keep any packet open beside the program's
// own files: every packet is opened again by name for its reading.
std::string WithFewDescriptors(const std::string& dir, const std::string& program, int files) {
  const std::string wrapper = dir + "/few-descriptors";
  pktgen::WriteFile(wrapper, "#!/bin/sh\nulimit -n " + std::to_string(files) + " || exit 99\nexec " +
                                 program + " \"$@\"\n");
  EXPECT_TRUE(SetMode(wrapper, 0755));
  return wrapper;
}

// A packet found and then closed to the run before its turn to be read: the file its search
// opened and kept is read whole; where no file could be kept, opening it again stops the run,
// whose words name the owner and the chown. The run pauses while it opens B.PKT in its search,
// after A.PKT; the packet is closed then.
TEST(RunAsRoot, APacketClosedToTheRunBeforeItIsReadIsReadThroughTheKeptFileElseStopsTheRun) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept open" : "opened again");
    const TClosedPacketNode node(FaultyProgram());
    const std::string pauseDir = node.Node + "/";
    const std::string program =
        kept ? node.Program : WithFewDescriptors(node.Root.Path(), node.Program, 200);
    TStartedProgram started(program, node.Node, node.Args(),
                            {{"KORVANT_PAUSE_AT_OPEN", "B.PKT"}, {"KORVANT_PAUSE_DIR", pauseDir}});
    for (int i = 0; i < 6000 && !fs::exists(pauseDir + "paused"); ++i) SleepMilliseconds(10);
    ASSERT_TRUE(fs::exists(pauseDir + "paused"));
    node.Close("A.PKT");
    pktgen::WriteFile(pauseDir + "resume", "");
    const TRunResult run = started.Wait();
    if (kept) {
      EXPECT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
      EXPECT_THAT(run.Console, HasSubstr("Fertig A.PKT: 1 Msgs"));
      EXPECT_THAT(run.Console, HasSubstr("Fertig B.PKT: 1 Msgs"));
      continue;
    }
    EXPECT_EQ(252, run.ExitStatus) << run.Console << run.Errors;
    const std::string words = "Fehler -4: Fehler beim \x99" "ffnen, Anlegen oder Schlie\xE1" "en "
                              "einer Datei (" + std::string(std::strerror(EACCES)) + ")\n"
                              "Fehler beim \x99" "ffnen der Datei [" + node.In + "A.PKT] !\n" +
                              (IsSuperUser() ? node.ChownLine + "\n" : std::string()) +
                              "Programm wird abgebrochen !\n";
    EXPECT_THAT(run.Console, HasSubstr(words));
    if (IsSuperUser()) {
      EXPECT_THAT(LogEntries(pktgen::ReadFile(node.Log)), Contains("0 " + node.ChownLine));
    } else {
      EXPECT_THAT(run.Console, Not(HasSubstr("chown")));
    }
    EXPECT_THAT(ListDir(node.In), ::testing::IsSupersetOf({"A.PKT", "B.PKT"}));
  }
}

}  // namespace
}  // namespace korvant::testing
