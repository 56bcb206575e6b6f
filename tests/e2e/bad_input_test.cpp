// Hostile and odd inboxes: each gets a clear message, and no message is lost or doubled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "pkt_parse.h"
#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

pktgen::TMsgForm Echo(const std::string& area, const std::string& token) {
  pktgen::TMsgForm m;
  m.Text = pktgen::EchoText(area, token + "\r");
  return m;
}

// How often each message's bytes stand in the ".PKT" files of `dir`.
std::map<std::string, int> MessageCounts(const std::string& dir) {
  std::map<std::string, int> counts;
  for (const std::string& name : ListDir(dir)) {
    if (fs::path(name).extension() != ".PKT") continue;
    for (const TParsedMsg& m : ParsePacketFile(dir + name).Messages) ++counts[m.Bytes];
  }
  return counts;
}

struct TDirs {
  TTempDir Root;
  std::string In = Root / "in/";
  std::string Out = Root / "out/";
  TDirs() {
    fs::create_directory(In);
    fs::create_directory(Out);
  }
  TRunResult Run(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"/I" + In, "/O" + Out};
    args.insert(args.end(), more.begin(), more.end());
    return RunProgram(Root.Path(), args);
  }
};

TEST(BadInput, AnInboundThatDoesNotExistIsNamedAndNothingIsMade) {
  TDirs dirs;
  TRunResult run = RunProgram(dirs.Root.Path(), {"/I" + dirs.Root / "nowhere/", "/O" + dirs.Out});
  EXPECT_EQ(228, run.ExitStatus);
  EXPECT_THAT(run.Console, HasSubstr("Fehler -10012: Verzeichnis nicht gefunden\n"
                                     "Verzeichnis [" + dirs.Root / "nowhere/] nicht gefunden !\n"));
  EXPECT_TRUE(ListDir(dirs.Out).empty());
}

TEST(BadInput, AnOutboundThatIsAFileIsNamedAndThePacketsStay) {
  TDirs dirs;
  const std::string bytes = pktgen::PacketBytes({}, {Echo("A", "one")});
  pktgen::WriteFile(dirs.In + "A.PKT", bytes);
  pktgen::WriteFile(dirs.Root / "file", "");
  TRunResult run = RunProgram(dirs.Root.Path(), {"/I" + dirs.In, "/O" + dirs.Root / "file"});
  EXPECT_EQ(228, run.ExitStatus);
  EXPECT_THAT(ListDir(dirs.In), ::testing::ElementsAre("A.PKT"));
  EXPECT_EQ(bytes, pktgen::ReadFile(dirs.In + "A.PKT"));
}

TEST(BadInput, NamesWithBlanksAndBytesBeyondAsciiAreSortedLikeAnyOther) {
  TDirs dirs;
  fs::remove(dirs.In);
  // Linux takes a name's bytes as they stand, a lone byte beyond ASCII too. Windows keeps names
  // in UTF-16: there the names hold characters that no ANSI code page has.
  const bool windows = IsWindowsBuild();
  dirs.In = dirs.Root / (windows ? "Eingang m\xC3\xBC \xD0\x96 x/"   // a blank, ü, Cyrillic Zhe
                                 : "Eingang m\xC3\xBC\x81 x/");       // a blank, ü, a lone byte
  fs::create_directory(pktgen::Utf8Path(dirs.In));
  const std::string odd = windows ? "\xCE\xA9\xE6\x97\xA5" : "\x81\x94";   // Omega, CJK "day"
  const std::string names[] = {"with blank.PKT", "gr\xC3\xBCn.pkt", odd + ".PKT"};
  std::map<std::string, int> expected;
  int n = 0;
  for (const std::string& name : names) {
    pktgen::TMsgForm m = Echo("AREA", "msg" + std::to_string(n++));
    pktgen::WriteFile(dirs.In + name, pktgen::PacketBytes({}, {m}));
    ++expected[pktgen::MessageBytes(m)];
  }
  TRunResult run = dirs.Run();
  EXPECT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_EQ(expected, MessageCounts(dirs.Out));
  EXPECT_THAT(ListDir(dirs.In),
              ::testing::UnorderedElementsAre("with blank.PK$", "gr\xC3\xBCn.PK$", odd + ".PK$"));
}

TEST(BadInput, TenThousandTinyPacketsOfManyGroupsAllArriveOnce) {
  TDirs dirs;
  std::map<std::string, int> expected;
  for (int i = 0; i < 10000; ++i) {
    pktgen::THeaderForm h;
    h.Orig.Node = static_cast<std::uint16_t>(1 + i % 7);   // seven groups
    pktgen::TMsgForm m = Echo("AREA" + std::to_string(i % 3), "tiny " + std::to_string(i));
    char name[16];
    std::snprintf(name, sizeof name, "%08X.PKT", i);
    pktgen::WriteFile(dirs.In + name, pktgen::PacketBytes(h, {m}));
    ++expected[pktgen::MessageBytes(m)];
  }
  TRunResult run = dirs.Run({"/D", "/PC0"});
  EXPECT_EQ(0, run.ExitStatus);
  EXPECT_THAT(run.Console, HasSubstr("Lese 10000 PKT-Datei(en)\n"));
  EXPECT_EQ(expected, MessageCounts(dirs.Out));
  EXPECT_EQ(7u, ListDir(dirs.Out).size());   // one packet per group
  EXPECT_TRUE(ListDir(dirs.In).empty());
}

TEST(BadInput, AValidHeaderBeforeMegabytesOfRandomBytesLosesNothingAndIsKept) {
  TDirs dirs;
  std::mt19937 random(7);
  std::string noise(3 << 20, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  const pktgen::TMsgForm good = Echo("AREA", "before the noise");
  std::string bytes = pktgen::HeaderBytes({}) + pktgen::MessageBytes(good) + noise;
  pktgen::WriteFile(dirs.In + "NOISE.PKT", bytes);

  TRunResult run = dirs.Run({"/D"});

  EXPECT_EQ(0, run.ExitStatus) << run.Console.substr(0, 2000);
  // Whatever the noise reads as passes through unchanged; the good message is there once.
  EXPECT_EQ(1, MessageCounts(dirs.Out)[pktgen::MessageBytes(good)]);
  // The packet broke off somewhere in the noise: it is kept whole, never deleted.
  EXPECT_THAT(ListDir(dirs.In), ::testing::ElementsAre("NOISE.PK$"));
  EXPECT_EQ(bytes, pktgen::ReadFile(dirs.In + "NOISE.PK$"));
}

TEST(BadInput, ATextOf300KBWithoutItsNulStopsNothingButItsPacket) {
  TDirs dirs;
  const pktgen::TMsgForm first = Echo("AREA", "first");
  pktgen::TMsgForm huge = Echo("AREA", std::string(300 << 10, 'y'));
  std::string hugeBytes = pktgen::MessageBytes(huge);
  hugeBytes.pop_back();   // no NUL: the text runs to the end of the file
  const std::string bad = pktgen::HeaderBytes({}) + pktgen::MessageBytes(first) + hugeBytes;
  pktgen::WriteFile(dirs.In + "BIG.PKT", bad);
  pktgen::THeaderForm other;
  other.Orig.Node = 9;
  const pktgen::TMsgForm later = Echo("AREA", "in another packet");
  pktgen::WriteFile(dirs.In + "LATER.PKT", pktgen::PacketBytes(other, {later}));

  TRunResult run = dirs.Run({"/D"});

  EXPECT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, HasSubstr("Message zu gro\xE1 in Datei BIG.PKT an Position " +
                                     std::to_string(58 + pktgen::MessageBytes(first).size()) + "\n"));
  std::map<std::string, int> counts = MessageCounts(dirs.Out);
  EXPECT_EQ(1, counts[pktgen::MessageBytes(first)]);
  EXPECT_EQ(1, counts[pktgen::MessageBytes(later)]);
  EXPECT_THAT(ListDir(dirs.In), ::testing::ElementsAre("BIG.PK$"));
  EXPECT_EQ(bad, pktgen::ReadFile(dirs.In + "BIG.PK$"));
}

}  // namespace
}  // namespace korvant::testing
