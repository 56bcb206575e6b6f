// A node whose inbound is its outbound reads its own output again on every run. A group whose
// packets are already what the run would write is left as it is, so that such a run changes
// nothing: ten runs in a row leave the files that one run leaves, byte for byte, and no message
// is lost or doubled on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "pkt_parse.h"
#include "pktgen.h"
#include "run_program.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using pktgen::THeaderForm;
using pktgen::TMsgForm;

TMsgForm Echo(const std::string& area, const std::string& subject, int day, const std::string& tag,
              std::size_t padding = 0) {
  TMsgForm m;
  m.Subject = subject;
  m.DateTime = pktgen::FidoDate(day, 11, 1998, 12, 0, 0);
  m.From = "Sender " + tag;
  m.Text = pktgen::EchoText(area, "Text " + tag + "\r" + std::string(padding, '.') + "\r",
                            "2:240/5 " + tag);
  return m;
}

THeaderForm From(std::uint16_t node) {
  THeaderForm h;
  h.Orig.Node = node;
  return h;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every file of the directory with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = pktgen::ReadFile(entry.path().string());
  return files;
}

// The messages of the packets a tosser would take: every ".PKT", each message counted.
std::map<std::string, int> WaitingMessages(const std::map<std::string, std::string>& files) {
  std::map<std::string, int> msgs;
  for (const auto& [name, bytes] : files) {
    if (Upper(fs::path(name).extension().string()) != ".PKT") continue;
    for (const TParsedMsg& m : ParsePacket(bytes).Messages) ++msgs[m.Bytes];
  }
  return msgs;
}

struct TCase {
  const char* Name;
  std::vector<std::string> Args;
  // Writes the first inbound into `dir`.
  void (*Fill)(const std::string& dir);
  bool Splits = false;   // the first run makes parts of a message: other bytes, other messages
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

void SeveralGroups(const std::string& dir) {
  // Group 5: two packets whose messages interleave; group 7: one packet already in order.
  pktgen::WriteFile(dir + "0000A001.PKT",
                    pktgen::PacketBytes(From(5), {Echo("B.ECHO", "Zulu", 3, "a1"),
                                                  Echo("A.ECHO", "Mike", 2, "a2")}));
  pktgen::WriteFile(dir + "0000A002.PKT",
                    pktgen::PacketBytes(From(5), {Echo("A.ECHO", "Alpha", 1, "a3"),
                                                  Echo("B.ECHO", "Bravo", 4, "a4")}));
  pktgen::WriteFile(dir + "0000B001.PKT",
                    pktgen::PacketBytes(From(7), {Echo("A.ECHO", "Alpha", 1, "b1"),
                                                  Echo("A.ECHO", "Bravo", 2, "b2")}));
}

void ManyMessages(const std::string& dir) {
  // More than one new packet per group: five messages at two per packet.
  std::vector<TMsgForm> msgs;
  for (int i = 0; i < 5; ++i)
    msgs.push_back(Echo("A.ECHO", "Subject " + std::to_string(9 - i), 1, std::to_string(i)));
  pktgen::WriteFile(dir + "MANY.PKT", pktgen::PacketBytes(From(5), msgs));
}

void BigMessage(const std::string& dir) {
  // One message leaves in parts; the parts are below the split size and stay as they are. They
  // keep the message's date, so by date they stand where it stood. (By subject, "[1 of 3] Big"
  // sorts behind "Small": a second run puts them in that order once.)
  pktgen::WriteFile(dir + "BIG.PKT",
                    pktgen::PacketBytes(From(5), {Echo("A.ECHO", "Big", 1, "big", 5000),
                                                  Echo("A.ECHO", "Small", 2, "small")}));
}

void JunkBehindTerminator(const std::string& dir) {
  // In order, but with bytes behind the terminator that the reader never looks at: the first
  // run writes the packet anew without them.
  pktgen::WriteFile(dir + "JUNK.PKT",
                    pktgen::PacketBytes(From(5), {Echo("A.ECHO", "Alpha", 1, "j1")}) + "junk");
}

void RealWorld(const std::string& dir) {
  const fs::path source = fs::path(KORVANT_SOURCE_DIR) / "tests" / "data" / "realworld";
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file() || Upper(entry.path().extension().string()) != ".PKT") continue;
    pktgen::WriteFile(dir + entry.path().filename().string(),
                      pktgen::ReadFile(entry.path().string()));
  }
}

class SecondRun : public ::testing::TestWithParam<TCase> {};

TEST_P(SecondRun, TenRunsLeaveWhatOneRunLeaves) {
  const TCase& c = GetParam();
  TTempDir root;
  const std::string node = root / "node/";
  fs::create_directory(node);
  c.Fill(node);
  const std::map<std::string, int> mail = WaitingMessages(Snapshot(node));
  ASSERT_FALSE(mail.empty());
  pktgen::WriteFile(root / "test.cfg", "");
  // The same directory, once as it is and once by another way to it.
  std::vector<std::string> args = {"/C" + root / "test.cfg", "/I" + node,
                                   "/O" + root / "node/../node/"};
  args.insert(args.end(), c.Args.begin(), c.Args.end());

  const TRunResult first = RunProgram(root.Path(), args);
  ASSERT_EQ(0, first.ExitStatus) << first.Console;
  const std::map<std::string, std::string> afterOne = Snapshot(node);
  if (!c.Splits) {
    EXPECT_EQ(mail, WaitingMessages(afterOne)) << "messages lost or doubled";
  }

  for (int run = 2; run <= 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const TRunResult again = RunProgram(root.Path(), args);
    ASSERT_EQ(0, again.ExitStatus) << again.Console;
    EXPECT_THAT(again.Console, HasSubstr(" ist schon sortiert und bleibt, wie sie ist\n"));
    EXPECT_THAT(again.Console, Not(HasSubstr("Geschrieben ")));
    ASSERT_EQ(afterOne, Snapshot(node)) << again.Console;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inbounds, SecondRun,
    ::testing::Values(TCase{"SeveralGroups", {}, SeveralGroups},
                      TCase{"ManyMessages", {"/PC2"}, ManyMessages},
                      TCase{"BigMessage", {"/SS2000", "/STIME"}, BigMessage, true},
                      TCase{"JunkBehindTerminator", {"/D"}, JunkBehindTerminator},
                      TCase{"RealWorld", {}, RealWorld}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SecondRunFirst, OnlyAPacketAsTheRunWouldWriteItIsLeftAsItIs) {
  TTempDir root;
  const std::string node = root / "node/";
  fs::create_directory(node);
  SeveralGroups(node);
  const std::string inOrder = pktgen::ReadFile(node + "0000B001.PKT");
  pktgen::WriteFile(root / "test.cfg", "");

  const TRunResult run = RunProgram(root.Path(), {"/C" + root / "test.cfg", "/I" + node, "/O" + node});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console,
              HasSubstr("\nPKT-Datei 0000B001.PKT ist schon sortiert und bleibt, wie sie ist\n"));
  EXPECT_THAT(run.Console, Not(HasSubstr("PKT-Datei 0000A00")));
  const std::map<std::string, std::string> files = Snapshot(node);
  EXPECT_EQ(inOrder, files.at("0000B001.PKT"));
  EXPECT_EQ(0u, files.count("0000B001.PK$"));
  EXPECT_EQ(1u, files.count("0000A001.PK$"));
  EXPECT_EQ(1u, files.count("0000A002.PK$"));
}

TEST(SecondRunFirst, AnOutboundOfItsOwnGetsEveryPacketAnew) {
  // The tosser reads the outbound: a packet in order must still arrive there.
  TTempDir root;
  fs::create_directory(root / "in");
  fs::create_directory(root / "out");
  SeveralGroups(root / "in/");
  pktgen::WriteFile(root / "test.cfg", "");

  const TRunResult run = RunProgram(
      root.Path(), {"/C" + root / "test.cfg", "/I" + root / "in/", "/O" + root / "out/"});

  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, Not(HasSubstr("ist schon sortiert")));
  EXPECT_EQ(WaitingMessages(Snapshot(root / "in/")).size(), 0u);
  EXPECT_EQ(6u, WaitingMessages(Snapshot(root / "out/")).size());
}

}  // namespace
}  // namespace korvant::testing
