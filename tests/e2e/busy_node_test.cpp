// A node's inbound as it really behaves: packets still being written while the run starts or
// while it works, new mail under the name of an old packet after an end of run that failed or was
// cut off, a run started from another directory, files reached under two names. After every case
// each message must be in exactly one ".PKT" of the outbound once the next run has ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "faulty_program.h"
#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Messages whose bodies hold "<prefix>-<n>", so that each can be counted in the output.
std::vector<pktgen::TMsgForm> Messages(const std::string& prefix, int count) {
  std::vector<pktgen::TMsgForm> msgs;
  for (int m = 0; m < count; ++m) {
    pktgen::TMsgForm msg;
    msg.Subject = "Thema " + std::to_string(m);
    msg.Text = pktgen::EchoText("AREA.ONE", prefix + "-" + std::to_string(m) + "\r");
    msgs.push_back(msg);
  }
  return msgs;
}

pktgen::THeaderForm From(std::uint16_t node) {
  pktgen::THeaderForm header;
  header.Orig.Node = node;
  return header;
}

// How often "<prefix>-<n>\r" stands in the ".PKT" files of `dir`, for n below `count`.
std::map<std::string, int> Counts(const std::string& dir, const std::string& prefix, int count) {
  std::map<std::string, int> counts;
  for (int m = 0; m < count; ++m) counts[prefix + "-" + std::to_string(m) + "\r"] = 0;
  for (const std::string& name : ListDir(dir)) {
    if (fs::path(name).extension() != ".PKT") continue;
    const std::string bytes = pktgen::ReadFile(dir + name);
    for (auto& [token, n] : counts) {
      for (auto at = bytes.find(token); at != std::string::npos; at = bytes.find(token, at + 1)) ++n;
    }
  }
  return counts;
}

void ExpectEachOnce(const std::string& dir, const std::string& prefix, int count) {
  for (const auto& [token, n] : Counts(dir, prefix, count)) EXPECT_EQ(1, n) << token;
}

std::vector<std::string> PacketsIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : ListDir(dir))
    if (name != "KORVANT.LCK") names.push_back(name);
  return names;
}

struct TNode {
  TTempDir Dir;
  TNode() {
    fs::create_directory(Dir / "in");
    fs::create_directory(Dir / "out");
  }
  std::string In() const { return Dir / "in/"; }
  std::string Out() const { return Dir / "out/"; }
  std::string Log() const { return pktgen::ReadFile(Dir / "KORVANT.LOG"); }
};

// The modification time of `path` as the program's clock text, in the local time zone.
std::string ClockText(const std::string& path, int offsetSeconds) {
  const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys)) + offsetSeconds;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return text;
}

// ---- a packet that another program is still writing --------------------------------------

TEST(InUse, APacketHeldOpenByAWriterIsLeftForTheNextRun) {
  TNode node;
  pktgen::WriteFile(node.In() + "A.PKT", pktgen::PacketBytes(From(1), Messages("A", 3)));
  const std::string whole = pktgen::PacketBytes(From(2), Messages("B", 4));
  pktgen::WriteFile(node.In() + "B.PKT", whole.substr(0, 58));
  {
    // The writer has written the header and goes on writing.
    std::ofstream writer(node.In() + "B.PKT", std::ios::binary | std::ios::app);
    ASSERT_TRUE(writer.is_open());
    TRunResult run = RunProgram(node.Dir.Path(), {"/Iin/", "/Oout/", "/D"});
    EXPECT_EQ(0, run.ExitStatus) << run.Console;
    EXPECT_THAT(run.Console,
                HasSubstr("Datei B.PKT wird noch geschrieben, bleibt f\x81r den n\x84" "chsten Lauf\n"));
    EXPECT_THAT(LogEntries(node.Log()),
                ::testing::Contains("1 Datei B.PKT wird noch geschrieben, bleibt f\x81r den n\x84"
                                    "chsten Lauf"));
    EXPECT_THAT(PacketsIn(node.In()), ::testing::ElementsAre("B.PKT"));
    writer << whole.substr(58);
  }
  TRunResult next = RunProgram(node.Dir.Path(), {"/Iin/", "/Oout/", "/D"});
  EXPECT_EQ(0, next.ExitStatus) << next.Console;
  EXPECT_THAT(PacketsIn(node.In()), ::testing::IsEmpty());
  ExpectEachOnce(node.Out(), "A", 3);
  ExpectEachOnce(node.Out(), "B", 4);
}

// The age rule: a packet modified within 10 seconds of the program's clock, either way, is left;
// the clock is set from the file's own time, so the case does not depend on how fast the test is.
TEST(InUse, APacketModifiedJustNowIsLeftForTheNextRun) {
  const struct {
    int Offset;
    bool Left;
  } cases[] = {{0, true}, {9, true}, {-9, true}, {11, false}, {-11, false}, {3600, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Offset);
    TNode node;
    const std::string name = node.In() + "A.PKT";
    pktgen::WriteFile(name, pktgen::PacketBytes(From(1), Messages("A", 2)));
    TRunResult run = RunProgram(node.Dir.Path(), {"/Iin/", "/Oout/", "/D"},
                                {{"KORVANT_CLOCK", ClockText(name, c.Offset)}});
    EXPECT_EQ(0, run.ExitStatus) << run.Console;
    if (c.Left) {
      EXPECT_THAT(run.Console, HasSubstr("Datei A.PKT wird noch geschrieben"));
      EXPECT_THAT(run.Console, HasSubstr("Keine PKT-Datei oder PointMail in [in/]"));
      EXPECT_THAT(PacketsIn(node.In()), ::testing::ElementsAre("A.PKT"));
    } else {
      EXPECT_THAT(run.Console, Not(HasSubstr("wird noch geschrieben")));
      EXPECT_THAT(PacketsIn(node.In()), ::testing::IsEmpty());
      ExpectEachOnce(node.Out(), "A", 2);
    }
  }
}

// A writer that opens the packet, appends and closes again while the run works: the run pauses
// when it creates its first new packet, after it has read A.PKT; the test appends the rest of
// A.PKT then. The group of A is withdrawn, its new packet deleted, A.PKT stays whole; the next
// run takes it.
TEST(InUse, APacketThatGrowsDuringTheRunIsNeitherDeletedNorRenamed) {
  for (const bool deleteOld : {false, true}) {
    SCOPED_TRACE(deleteOld ? "DELETEOLDPKTS" : "rename to .PK$");
    TNode node;
    const std::string whole = pktgen::PacketBytes(From(1), Messages("A", 10));
    const std::size_t firstThree = pktgen::PacketBytes(From(1), Messages("A", 3)).size() - 2;
    pktgen::WriteFile(node.In() + "A.PKT", whole.substr(0, firstThree));
    pktgen::WriteFile(node.In() + "B.PKT", pktgen::PacketBytes(From(9), Messages("B", 2)));
    std::vector<std::string> args = {"/Iin/", "/Oout/"};
    if (deleteOld) args.push_back("/D");

    TStartedProgram run(FaultyProgram(), node.Dir.Path(), args,
                        {{"KORVANT_PAUSE_AT_OPEN", ".$KT"}, {"KORVANT_PAUSE_DIR", node.Dir.Path()}});
    for (int i = 0; i < 6000 && !fs::exists(node.Dir / "paused"); ++i) SleepMilliseconds(10);
    ASSERT_TRUE(fs::exists(node.Dir / "paused"));
    {
      std::ofstream writer(node.In() + "A.PKT", std::ios::binary | std::ios::app);
      writer << whole.substr(firstThree);
    }
    pktgen::WriteFile(node.Dir / "resume", "");
    TRunResult first = run.Wait();

    EXPECT_EQ(0, first.ExitStatus) << first.Console;
    const std::string changed = "Datei A.PKT wurde w\x84hrend des Laufs ver\x84ndert, ihre Gruppe "
                                "bleibt f\x81r den n\x84" "chsten Lauf";
    EXPECT_THAT(first.Console, HasSubstr(changed + "\n"));
    EXPECT_THAT(LogEntries(node.Log()), ::testing::Contains("0 " + changed));
    EXPECT_EQ(whole, pktgen::ReadFile(node.In() + "A.PKT"));
    for (const auto& [token, n] : Counts(node.Out(), "A", 10)) EXPECT_EQ(0, n) << token;
    ExpectEachOnce(node.Out(), "B", 2);

    TRunResult next = RunProgram(node.Dir.Path(), args);
    EXPECT_EQ(0, next.ExitStatus) << next.Console;
    ExpectEachOnce(node.Out(), "A", 10);
    ExpectEachOnce(node.Out(), "B", 2);
    for (const std::string& name : PacketsIn(node.In()))
      EXPECT_THAT(name, ::testing::EndsWith(".PK$"));
  }
}

// ---- the end of a run that fails or is cut off --------------------------------------------

// Operations counted on a name holding an old packet's: its identity when found, before the
// journal and before it is touched, then the deletion or rename itself.
const char* const TouchOfB = "4";

TEST(EndOfRun, AFailedRenameOrDeletionEndsWithItsOwnStatusAndTheNextStartFinishes) {
  struct TCase {
    const char* What;
    bool DeleteOld;
    const char* Name;   // operations on names holding it are counted
    const char* Line;
  };
  // "first" and "second": the old packets in the order the directory lists them, which is the
  // order in which they go. A deletion that fails is told even when one after it goes through.
  const TCase cases[] = {
      {"deleting the first old packet", true, "first",
       "Fehler 5 beim L\x94schen der alten PKTs!"},
      {"deleting the second old packet", true, "second",
       "Fehler 5 beim L\x94schen der alten PKTs!"},
      {"renaming an old packet", false, "second", "Fehler 5 beim Umbenennen der alten PKTs!"},
      {"renaming a new packet", false, ".$KT", "Fehler 5 beim Umbenennen der neuen PKTs!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TNode node;
    pktgen::WriteFile(node.In() + "A.PKT", pktgen::PacketBytes(From(1), Messages("A", 3)));
    pktgen::WriteFile(node.In() + "B.PKT", pktgen::PacketBytes(From(2), Messages("B", 3)));
    std::vector<std::string> listed;
    for (const fs::directory_entry& e : fs::directory_iterator(node.In()))
      listed.push_back(e.path().filename().string());
    ASSERT_EQ(2u, listed.size());
    std::string name = c.Name;
    if (name == "first") name = listed[0];
    if (name == "second") name = listed[1];
    std::vector<std::string> args = {"/Iin/", "/Oout/"};
    if (c.DeleteOld) args.push_back("/D");
    std::string at = TouchOfB;
    if (name == ".$KT") {
      // The last operation on a ".$KT" name is the rename of the last new packet.
      TNode probe;
      pktgen::WriteFile(probe.In() + "A.PKT", pktgen::ReadFile(node.In() + "A.PKT"));
      pktgen::WriteFile(probe.In() + "B.PKT", pktgen::ReadFile(node.In() + "B.PKT"));
      RunProgramAs(FaultyProgram(), probe.Dir.Path(), args,
                   {{"KORVANT_FAULT", "0:none"}, {"KORVANT_FAULT_NAME", name},
                    {"KORVANT_FAULT_COUNT", probe.Dir / "count"}});
      at = std::to_string(std::atoi(pktgen::ReadFile(probe.Dir / "count").c_str()));
    }
    TRunResult run = RunProgramAs(FaultyProgram(), node.Dir.Path(), args,
                                  {{"KORVANT_FAULT", at + ":eio"}, {"KORVANT_FAULT_NAME", name}});

    EXPECT_EQ(static_cast<std::uint8_t>(-10020), run.ExitStatus) << run.Console;
    EXPECT_THAT(run.Console, HasSubstr(std::string(c.Line) + "\n"));
    EXPECT_THAT(run.Console, HasSubstr("Fehler -10020: Ende des Laufs nicht abgeschlossen\n"));
    EXPECT_THAT(run.Console, HasSubstr("Ergebnis: 6 Msgs"));   // the statistics stay
    EXPECT_TRUE(fs::exists(node.Out() + "KORVANT.JNL"));

    TRunResult next = RunProgram(node.Dir.Path(), args);
    EXPECT_EQ(0, next.ExitStatus) << next.Console;
    EXPECT_THAT(next.Console, HasSubstr("Unterbrochener Lauf abgeschlossen\n"));
    EXPECT_FALSE(fs::exists(node.Out() + "KORVANT.JNL"));
    ExpectEachOnce(node.Out(), "A", 3);
    ExpectEachOnce(node.Out(), "B", 3);
  }
}

// The end of a run deletes the first old packet and fails on (or is cut off at) the second; new
// mail then arrives under the first one's name. The next start must not take the new packet for
// the old one. The old packets go in the order the directory lists them.
TEST(EndOfRun, NewMailUnderTheNameOfAnOldPacketIsNotTouchedByTheJournal) {
  for (const char* action : {"eio", "crash"}) {
    SCOPED_TRACE(action);
    TNode node;
    pktgen::WriteFile(node.In() + "A.PKT", pktgen::PacketBytes(From(1), Messages("A", 3)));
    pktgen::WriteFile(node.In() + "B.PKT", pktgen::PacketBytes(From(2), Messages("B", 3)));
    std::vector<std::string> listed;
    for (const fs::directory_entry& e : fs::directory_iterator(node.In()))
      listed.push_back(e.path().filename().string());
    ASSERT_EQ(2u, listed.size());
    const std::string first = listed[0], second = listed[1];
    const std::vector<std::string> args = {"/Iin/", "/Oout/", "/D"};
    RunProgramAs(FaultyProgram(), node.Dir.Path(), args,
                 {{"KORVANT_FAULT", std::string(TouchOfB) + ":" + action},
                  {"KORVANT_FAULT_NAME", second}});
    ASSERT_TRUE(fs::exists(node.Out() + "KORVANT.JNL"));
    ASSERT_FALSE(fs::exists(node.In() + first));
    ASSERT_TRUE(fs::exists(node.In() + second));
    pktgen::WriteFile(node.In() + first, pktgen::PacketBytes(From(1), Messages("NEW", 5)));

    TRunResult next = RunProgram(node.Dir.Path(), args);
    EXPECT_EQ(0, next.ExitStatus) << next.Console;
    // The journal names the file absolutely; Windows spells that name in capitals.
    const std::string left = first + " ist nicht mehr das gelesene Paket und bleibt unber\x81hrt";
    EXPECT_THAT(next.Console, HasSubstr(left + "\n"));
    EXPECT_THAT(LogEntries(node.Log()),
                ::testing::Contains(::testing::AllOf(::testing::StartsWith("0 Datei "),
                                                     ::testing::EndsWith(left))));
    ExpectEachOnce(node.Out(), "A", 3);
    ExpectEachOnce(node.Out(), "B", 3);
    ExpectEachOnce(node.Out(), "NEW", 5);
    EXPECT_THAT(PacketsIn(node.In()), ::testing::IsEmpty());
  }
}

// The first run works with relative names from the node's directory; the next start comes from
// elsewhere and names the directories absolutely.
TEST(EndOfRun, RecoveryFromAnotherDirectoryFindsTheFilesOfTheJournal) {
  TNode node;
  pktgen::WriteFile(node.In() + "A.PKT", pktgen::PacketBytes(From(1), Messages("A", 3)));
  pktgen::WriteFile(node.In() + "B.PKT", pktgen::PacketBytes(From(2), Messages("B", 2)));
  RunProgramAs(FaultyProgram(), node.Dir.Path(), {"/Iin/", "/Oout/", "/D"},
               {{"KORVANT_FAULT", std::string(TouchOfB) + ":eio"}, {"KORVANT_FAULT_NAME", "B.PKT"}});
  ASSERT_TRUE(fs::exists(node.Out() + "KORVANT.JNL"));
  ASSERT_TRUE(fs::exists(node.In() + "B.PKT"));

  fs::create_directory(node.Dir / "elsewhere");
  TRunResult next =
      RunProgram(node.Dir / "elsewhere", {"/I" + node.In(), "/O" + node.Out(), "/D"});
  EXPECT_EQ(0, next.ExitStatus) << next.Console;
  EXPECT_THAT(next.Console, HasSubstr("Unterbrochener Lauf abgeschlossen\n"));
  EXPECT_THAT(PacketsIn(node.In()), ::testing::IsEmpty());
  ExpectEachOnce(node.Out(), "A", 3);
  ExpectEachOnce(node.Out(), "B", 2);
}

// ---- discovery ------------------------------------------------------------------------------

TEST(Discovery, AnInboundThatCannotBeListedIsAnError) {
  TNode node;
  // A name no other path of the run holds (the program's own directory among them), so that
  // only the inbound's listing fails.
  fs::create_directory(node.Dir / "unlistable");
  pktgen::WriteFile(node.Dir / "unlistable/A.PKT", pktgen::PacketBytes(From(1), Messages("A", 1)));
  TRunResult run = RunProgramAs(FaultyProgram(), node.Dir.Path(), {"/Iunlistable/", "/Oout/"},
                                {{"KORVANT_FAULT", "1:eio"}, {"KORVANT_FAULT_NAME", "unlistable/"}});
  EXPECT_EQ(static_cast<std::uint8_t>(-10005), run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, HasSubstr("Verzeichnis [unlistable/] kann nicht gelesen werden !\n"));
  EXPECT_THAT(run.Console, Not(HasSubstr("Keine PKT-Datei")));
  EXPECT_THAT(PacketsIn(node.Dir / "unlistable/"), ::testing::ElementsAre("A.PKT"));
}

TEST(Discovery, FilesThatCannotBeTakenAreNamedWithTheReason) {
  TNode node;
  pktgen::WriteFile(node.In() + "A.PKT", pktgen::PacketBytes(From(1), Messages("A", 1)));
  pktgen::WriteFile(node.In() + "SHORT.PKT", std::string(20, '\x02'));
  pktgen::THeaderForm type3 = From(2);
  type3.PktVer = 3;
  pktgen::WriteFile(node.In() + "TYPE3.PKT", pktgen::PacketBytes(type3, Messages("C", 1)));

  TRunResult run = RunProgram(node.Dir.Path(), {"/Iin/", "/Oout/", "/D"});
  EXPECT_EQ(0, run.ExitStatus) << run.Console;
  const std::vector<std::string> log = LogEntries(node.Log());
  EXPECT_THAT(log, ::testing::Contains(
                       "1 Datei SHORT.PKT wird \x81" "bersprungen: kein vollst\x84ndiger PKT-Header"));
  EXPECT_THAT(log, ::testing::Contains(
                       "1 Datei TYPE3.PKT wird \x81" "bersprungen: Datei ist kein PKT-File"));
  EXPECT_THAT(PacketsIn(node.In()), ::testing::ElementsAre("SHORT.PKT", "TYPE3.PKT"));
  ExpectEachOnce(node.Out(), "A", 1);
}

// One file under several names is read once; its other names go with it at the end, so that
// the next run does not read it again either.
TEST(Discovery, OneFileUnderSeveralNamesIsOnePacket) {
  for (const bool deleteOld : {false, true}) {
    SCOPED_TRACE(deleteOld ? "DELETEOLDPKTS" : "rename to .PK$");
    TNode node;
    pktgen::WriteFile(node.In() + "A.PKT", pktgen::PacketBytes(From(1), Messages("A", 3)));
    fs::create_hard_link(node.In() + "A.PKT", node.In() + "B.PKT");
    if (!IsWindowsBuild()) fs::create_symlink("A.PKT", node.In() + "C.PKT");
    std::vector<std::string> args = {"/Iin/", "/Oout/"};
    if (deleteOld) args.push_back("/D");

    TRunResult run = RunProgram(node.Dir.Path(), args);
    EXPECT_EQ(0, run.ExitStatus) << run.Console;
    EXPECT_THAT(run.Console, HasSubstr("Lese 1 PKT-Datei(en)\n"));
    ExpectEachOnce(node.Out(), "A", 3);
    for (const std::string& name : PacketsIn(node.In()))
      EXPECT_THAT(name, ::testing::EndsWith(".PK$"));

    TRunResult next = RunProgram(node.Dir.Path(), args);
    EXPECT_THAT(next.Console, HasSubstr("Keine PKT-Datei oder PointMail in [in/]"));
    ExpectEachOnce(node.Out(), "A", 3);
  }
}

}  // namespace
}  // namespace korvant::testing
