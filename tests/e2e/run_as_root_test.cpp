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

#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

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

}  // namespace
}  // namespace korvant::testing
