// "korvant --check" on a sample inbound: the settings with their sources, the packets a run
// would take with their groups and those it would leave, and nothing changed on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "pktgen.h"
#include "log/reporter.h"
#include "run/journal.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Every entry below `root`: its kind, size, modification time and bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string state = entry.is_directory() ? "dir" : "file";
    state += " " + std::to_string(entry.last_write_time().time_since_epoch().count());
    if (entry.is_regular_file()) state += " " + pktgen::ReadFile(entry.path().string());
    tree[entry.path().string()] = state;
  }
  return tree;
}

// The program appends its system's separator to a directory value and names files below it.
const std::string Sep = IsWindowsBuild() ? "\\" : "/";

class CheckMode : public ::testing::Test {
 protected:
  // A directory below the test's root as the program writes it, and a file in it.
  std::string Dir(const std::string& name) { return Root_ / name + Sep; }
  void SetUp() override {
    fs::create_directory(Root_ / "in");
    fs::create_directory(Root_ / "out");
    fs::create_directory(Root_ / "work");
    pktgen::TMsgForm msg;
    msg.Text = pktgen::EchoText("AREA.ONE", "Hallo\r");
    pktgen::THeaderForm node;   // 2:240/5.0 -> 2:240/6.0, a 2+ header
    pktgen::THeaderForm point;
    point.Orig = {2, 240, 6, 0};
    point.TwoPlus = false;      // plain header, same net/node both ways: point mail
    pktgen::THeaderForm plain;
    plain.Orig = {2, 240, 7, 0};
    plain.TwoPlus = false;
    pktgen::WriteFile(Root_ / "in/A1.PKT", pktgen::PacketBytes(node, {msg}));
    pktgen::WriteFile(Root_ / "in/a2.pkt", pktgen::PacketBytes(node, {msg, msg}));
    pktgen::WriteFile(Root_ / "in/B1.PKT", pktgen::PacketBytes(plain, {msg}));
    pktgen::WriteFile(Root_ / "in/POINT.PKT", pktgen::PacketBytes(point, {msg}));
    pktgen::WriteFile(Root_ / "in/SHORT.PKT", "too short");
    pktgen::WriteFile(Root_ / "in/NOTES.TXT", "no packet name");
    fs::create_directory(Root_ / "in/DIR.PKT");
    pktgen::WriteFile(Root_ / "work/node.cfg",
                      "; the node's file\nMAXOUTPKTCOUNT=50\nDELETEOLDPKTS=NO\nINBOUND=" + Root_ / "in" +
                          "\nOUTBOUND=" + Root_ / "out" + "\nLOGFILENAME=node.log\n");
  }
  TRunResult Check(std::vector<std::string> args) {
    return RunProgram(Root_ / "work", args);
  }
  TTempDir Root_;
};

TEST_F(CheckMode, ShowsSettingsWithSourcesAndPacketsByGroupAndChangesNothing) {
  const auto before = Tree(Root_.Path());
  for (const std::string word : {"--check", "/K", "-k"}) {
    SCOPED_TRACE(word);
    TRunResult run = Check({"/Cnode.cfg", word, "/PC7", "LOGLEVEL=3"});
    EXPECT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
    const std::string& out = run.Console;
    EXPECT_THAT(out, HasSubstr("Konfigurationsdatei: node.cfg\n"));
    // The value a run would use, and where it came from: a switch over the file, the file's
    // line, the default; a flag keyword is on whatever follows its "=".
    EXPECT_THAT(out, HasSubstr("  MAXOUTPKTCOUNT = 7 "));
    EXPECT_THAT(out, HasSubstr(" Kommandozeile: /PC7\n"));
    EXPECT_THAT(out, HasSubstr("  DELETEOLDPKTS = an "));
    EXPECT_THAT(out, HasSubstr(" node.cfg, Zeile 3\n"));
    EXPECT_THAT(out, HasSubstr("  LOGLEVEL = 3 "));
    EXPECT_THAT(out, HasSubstr(" Kommandozeile: LOGLEVEL=3\n"));
    EXPECT_THAT(out, HasSubstr("  SORTMESSAGESBY = SUBTIME "));
    EXPECT_THAT(out, HasSubstr("  INBOUND = " + Dir("in") + " "));
    EXPECT_THAT(out, HasSubstr("  LOGFILENAME = node.log "));
    EXPECT_THAT(out, HasSubstr("  POINTMAIL = aus                          Vorgabe\n"));
    // The packets by group, in the run's order, and the ones left with their reasons.
    const std::string in = Dir("in");
    EXPECT_THAT(out, HasSubstr("Pakete, die ein Lauf nehmen w\x81rde:\n"
                               "  Gruppe 2:240/5.0 -> 2:240/6.0 (Typ 2+):\n"
                               "    " + in + "A1.PKT\n"
                               "    " + in + "a2.pkt\n"
                               "  Gruppe 2:240/7 -> 2:240/6 (Typ 2):\n"
                               "    " + in + "B1.PKT\n"
                               "Pakete, die ein Lauf liegen l\x84sst:\n"
                               "  " + in + "DIR.PKT: keine gew\x94hnliche Datei\n"
                               "  " + in + "POINT.PKT: PointMail, POINTMAIL ist nicht gesetzt\n"
                               "  " + in + "SHORT.PKT: kein vollst\x84ndiger PKT-Header\n"));
    EXPECT_THAT(out, HasSubstr("\nEin Lauf w\x81rde starten.\n"));
    EXPECT_THAT(out, Not(HasSubstr("NOTES.TXT")));
    // No log (neither the configured one nor the default), no lock, no new packet: the trees
    // are the same to the byte and the time.
    EXPECT_EQ(before, Tree(Root_.Path()));
  }
  // POINTMAIL on the command line takes the point packet into the run.
  TRunResult run = Check({"/Cnode.cfg", "--check", "POINTMAIL"});
  EXPECT_EQ(0, run.ExitStatus);
  EXPECT_THAT(run.Console, HasSubstr("    " + Dir("in") + "POINT.PKT\n"));
  EXPECT_THAT(run.Console, HasSubstr("  POINTMAIL = an                           Kommandozeile: POINTMAIL\n"));
}

// Two 2.2 packets from two points of one node are two groups, each labelled with its point as
// the run names it.
TEST_F(CheckMode, LabelsType22GroupsWithTheirPoints) {
  fs::create_directory(Root_ / "in22");
  pktgen::TMsgForm msg;
  msg.Text = pktgen::EchoText("AREA.ONE", "Hallo\r");
  for (const std::uint16_t point : {1, 2}) {
    pktgen::THeaderForm h;
    h.Type22 = true;
    h.Orig = {2, 240, 5, point};
    h.Dest = {2, 240, 1, 0};
    h.OrigDomain = h.DestDomain = "fidonet";
    pktgen::WriteFile(Root_ / ("in22/P" + std::to_string(point) + ".PKT"),
                      pktgen::PacketBytes(h, {msg}));
  }
  const auto before = Tree(Root_.Path());
  TRunResult run = Check({"/Cnode.cfg", "--check", "/I" + Root_ / "in22"});
  EXPECT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  const std::string in = Dir("in22");
  EXPECT_THAT(run.Console, HasSubstr("Pakete, die ein Lauf nehmen w\x81rde:\n"
                                     "  Gruppe 2:240/5.1 -> 2:240/1.0 (Typ 2.2):\n"
                                     "    " + in + "P1.PKT\n"
                                     "  Gruppe 2:240/5.2 -> 2:240/1.0 (Typ 2.2):\n"
                                     "    " + in + "P2.PKT\n"
                                     "Pakete, die ein Lauf liegen l\x84sst:\n"
                                     "  keine\n"));
  EXPECT_EQ(before, Tree(Root_.Path()));
}

TEST_F(CheckMode, NamesAWaitingJournalWithoutActingOnIt) {
  TReporter report(SystemFileSystem(), SystemClock());
  report.Log().Silence();
  ASSERT_EQ(0, WriteJournal(SystemFileSystem(), report, Dir("out"),
                            {{TJournalEntry::TKind::OldPacket, Dir("in") + "A1.PKT", "", true,
                              std::nullopt}}));
  const auto before = Tree(Root_.Path());
  TRunResult run = Check({"/Cnode.cfg", "--check"});
  EXPECT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, HasSubstr("Journal eines unterbrochenen Laufs wartet: [" + Dir("out") +
                                     "KORVANT.JNL]"));
  EXPECT_EQ(before, Tree(Root_.Path()));   // the packet the journal would delete is still there
}

TEST_F(CheckMode, AConfigurationErrorOrAMissingInboundGivesTheRunsStatusAndNoLog) {
  const auto before = Tree(Root_.Path());
  TRunResult run = Check({"/Cnode.cfg", "--check", "/PCmany"});
  EXPECT_EQ(214, run.ExitStatus) << run.Console;   // -9002
  EXPECT_THAT(run.Console, HasSubstr("Kommandozeile, Argument 3: /PCmany\n"));
  run = Check({"/Cnode.cfg", "--check", "/I" + Root_ / "nowhere"});
  EXPECT_EQ(228, run.ExitStatus) << run.Console;   // -10012
  EXPECT_THAT(run.Console, HasSubstr("Verzeichnis [" + Dir("nowhere") + "] nicht gefunden !\n"));
  EXPECT_EQ(before, Tree(Root_.Path()));
}

}  // namespace
}  // namespace korvant::testing
