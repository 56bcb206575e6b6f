// The mail chain the package ships as an example (packaging/korvant-chain), run on a node of the
// test's own: bundles received are unpacked into the inbound, korvant sorts, and the tosser is
// started only when korvant says no mail waits. The tosser here is a stand-in on PATH that notes
// each call; the bundles are ZIP files made with zip, as a sender's packer makes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string Chain = std::string(KORVANT_SOURCE_DIR) + "/packaging/korvant-chain";

// Packet bytes whose messages hold "<token>-<n>\r", so that each can be counted after the run.
std::string Packet(const std::string& token, int count, std::uint16_t origNode = 5) {
  pktgen::THeaderForm header;
  header.Orig.Node = origNode;
  std::vector<pktgen::TMsgForm> msgs;
  for (int m = 0; m < count; ++m) {
    pktgen::TMsgForm msg;
    msg.Subject = token + " " + std::to_string(m);
    msg.Text = pktgen::EchoText("CHAIN.AREA", token + "-" + std::to_string(m) + "\r");
    msgs.push_back(msg);
  }
  return pktgen::PacketBytes(header, msgs);
}

// A node: the inbound, the outbound, the log, and a stand-in tosser "crashmail" that writes its
// arguments into a file of its own.
class TChainNode {
 public:
  TChainNode() {
    for (const char* dir : {"in", "out", "bin"}) fs::create_directory(Dir / dir);
    pktgen::WriteFile(Dir / "bin/crashmail", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"" +
                                                 Dir / "tossed" + "\"\n");
    SetMode(Dir / "bin/crashmail", 0755);
  }
  std::string In() const { return Dir / "in/"; }
  std::string Out() const { return Dir / "out/"; }

  // A bundle in the inbound holding the packets `packets` (name, bytes) under their names,
  // received a minute ago.
  void Bundle(const std::string& name, const std::map<std::string, std::string>& packets,
              bool restedAMinute = true) const {
    fs::remove_all(Dir / "packer");
    fs::create_directory(Dir / "packer");
    for (const auto& [member, bytes] : packets) pktgen::WriteFile(Dir / "packer/" + member, bytes);
    const std::string command = "cd '" + Dir / "packer" + "' && zip -q -j ../bundle.zip ./* && "
                                "mv ../bundle.zip '" + In() + name + "'";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    if (restedAMinute) SetAMinuteAgo(In() + name);
  }
  static void SetAMinuteAgo(const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  }

  TRunResult Run(const std::vector<std::string>& korvantArgs = {}) const {
    std::vector<std::string> args = {Chain, "/Iin/", "/Oout/", "/Lkorvant.log"};
    args.insert(args.end(), korvantArgs.begin(), korvantArgs.end());
    const std::string path = Dir / "bin:" + std::string(std::getenv("PATH"));
    return RunProgramAs("/bin/sh", Dir.Path(), args,
                        {{"PATH", path}, {"CHAIN_INBOUND", In()}, {"CHAIN_KORVANT", ProgramPath()}});
  }
  // The stand-in tosser's calls, one line each.
  std::vector<std::string> Tossed() const {
    return fs::exists(Dir / "tossed") ? SplitLines(pktgen::ReadFile(Dir / "tossed"))
                                      : std::vector<std::string>{};
  }
  // How often "<token>-<n>\r" stands in the outbound's packets, for n below `count`.
  std::vector<int> Counts(const std::string& token, int count) const {
    std::vector<int> counts(static_cast<std::size_t>(count), 0);
    for (const std::string& name : ListDir(Out())) {
      if (fs::path(name).extension() != ".PKT") continue;
      const std::string bytes = pktgen::ReadFile(Out() + name);
      for (int m = 0; m < count; ++m) {
        const std::string needle = token + "-" + std::to_string(m) + "\r";
        for (auto at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1))
          ++counts[static_cast<std::size_t>(m)];
      }
    }
    return counts;
  }

  TTempDir Dir;
};

// Two bundles (one of them with a blank and a "*" in its name, which an unpacker could take for
// a wildcard), a packet that came as it is, and a bundle's packet whose name the inbound already
// holds: every message reaches the outbound once, the tosser is started once, and the inbound
// keeps nothing but the old packets renamed to .PK$.
TEST(MailChain, BundlesAreUnpackedSortedAndTossed) {
  TChainNode node;
  node.Bundle("0000FFFF.MO0", {{"00000001.PKT", Packet("A", 3)}, {"00000002.PKT", Packet("B", 2)}});
  node.Bundle("a b*.tu1", {{"00000003.PKT", Packet("C", 2, 7)}});
  pktgen::WriteFile(node.In() + "00000001.PKT", Packet("D", 2));   // the same name as in a bundle
  pktgen::WriteFile(node.In() + "PLAIN.PKT", Packet("E", 1, 9));
  for (const char* name : {"00000001.PKT", "PLAIN.PKT"}) node.SetAMinuteAgo(node.In() + name);

  const TRunResult run = node.Run();
  EXPECT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  EXPECT_EQ("", run.Errors);
  EXPECT_THAT(node.Tossed(), ElementsAre("TOSS"));
  EXPECT_THAT(node.Counts("A", 3), ElementsAre(1, 1, 1));
  EXPECT_THAT(node.Counts("B", 2), ElementsAre(1, 1));
  EXPECT_THAT(node.Counts("C", 2), ElementsAre(1, 1));
  EXPECT_THAT(node.Counts("D", 2), ElementsAre(1, 1));
  EXPECT_THAT(node.Counts("E", 1), ElementsAre(1));
  EXPECT_THAT(ListDir(node.In()), ElementsAre("00000001.1.PK$", "00000001.PK$", "00000002.PK$",
                                              "00000003.PK$", "PLAIN.PK$"));
}

// Korvant ends with a status that says mail waits (here the outbound is missing): the tosser is
// not started, the chain ends with korvant's status, and the bundle's packets wait in the
// inbound for the next run.
TEST(MailChain, TheTosserIsNotStartedWhileMailWaits) {
  TChainNode node;
  node.Bundle("0000FFFF.WE2", {{"00000001.PKT", Packet("A", 2)}});
  fs::remove(node.Out());
  const TRunResult run = node.Run();
  EXPECT_EQ(228, run.ExitStatus) << run.Console << run.Errors;
  EXPECT_THAT(run.Errors, HasSubstr("korvant ended with status 228"));
  EXPECT_THAT(node.Tossed(), ElementsAre());
  EXPECT_THAT(ListDir(node.In()), ElementsAre("00000001.PKT"));
  fs::create_directory(node.Out());
  const TRunResult next = node.Run();
  EXPECT_EQ(0, next.ExitStatus) << next.Console << next.Errors;
  EXPECT_THAT(node.Tossed(), ElementsAre("TOSS"));
  EXPECT_THAT(node.Counts("A", 2), ElementsAre(1, 1));
}

// A bundle that holds a file that is no packet, and one that is still being received, stay as
// they are; the rest of the mail goes through, and the chain's status says something was left.
TEST(MailChain, ABundleItCannotTakeWholeStaysForTheSysop) {
  TChainNode node;
  node.Bundle("0000AAAA.FR0", {{"00000001.PKT", Packet("A", 2)}, {"README.TXT", "hello\n"}});
  node.Bundle("0000BBBB.SA0", {{"00000002.PKT", Packet("B", 2)}}, false);
  node.Bundle("0000CCCC.SU0", {{"00000003.PKT", Packet("C", 1)}});
  const TRunResult run = node.Run();
  EXPECT_EQ(1, run.ExitStatus) << run.Console << run.Errors;
  EXPECT_THAT(run.Errors, HasSubstr("0000AAAA.FR0: holds 1 file(s) that are no packets"));
  EXPECT_THAT(run.Errors, HasSubstr("0000BBBB.SA0 is still being written"));
  EXPECT_THAT(node.Tossed(), ElementsAre("TOSS"));
  EXPECT_THAT(node.Counts("C", 1), ElementsAre(1));
  EXPECT_THAT(node.Counts("A", 2), ElementsAre(0, 0));
  EXPECT_THAT(ListDir(node.In()), ElementsAre("00000003.PK$", "0000AAAA.FR0", "0000BBBB.SA0"));
}

}  // namespace
}  // namespace korvant::testing
