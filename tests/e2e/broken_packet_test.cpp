// Packets that do not read as they should: a disk that fails in the middle of a packet, packets
// that broke off anywhere, and the header variants whose addresses lie in other fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "faulty_program.h"
#include "pkt_parse.h"
#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

pktgen::TMsgForm Echo(const std::string& area, const std::string& body) {
  pktgen::TMsgForm m;
  m.Text = pktgen::EchoText(area, body + "\r");
  return m;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct TOutPkt {
  std::string Name;
  TParsedPkt Pkt;
};

class TDirs : public TRunDirs {
 public:
  std::string Add(const std::string& name, const std::string& bytes) {
    pktgen::WriteFile(In() + name, bytes);
    return bytes;
  }

  // The new packets: ".PKT" files of the outbound.
  std::vector<TOutPkt> Outputs() const {
    std::vector<TOutPkt> result;
    for (const std::string& name : ListDir(Out())) {
      if (EndsWith(name, ".PKT")) result.push_back({name, ParsePacketFile(Out() + name)});
    }
    return result;
  }
};

TEST(BrokenPacket, AReadErrorStopsTheRunNamingTheFileAndTheNextRunTakesEveryMessageOnce) {
  TDirs dirs;
  // Three groups, read in the order A, B, C: A's batch is written out before B is read. B is
  // larger than the stream buffer (at most 65526 bytes), so the bad part behind 66000 is read
  // in the middle of the packet, after some of its messages.
  pktgen::THeaderForm header;
  std::map<std::string, int> expected;
  std::map<std::string, std::string> inputs;
  const char* const names[] = {"A.PKT", "B.PKT", "C.PKT"};
  for (int i = 0; i < 3; ++i) {
    header.Orig.Node = static_cast<std::uint16_t>(i + 1);
    std::vector<pktgen::TMsgForm> msgs;
    const int count = i == 1 ? 7 : 2;
    for (int k = 0; k < count; ++k) {
      msgs.push_back(Echo("AREA", std::string(i == 1 ? 10000 : 100, static_cast<char>('a' + k)) +
                                      names[i]));
      ++expected[pktgen::MessageBytes(msgs.back())];
    }
    inputs[names[i]] = dirs.Add(names[i], pktgen::PacketBytes(header, msgs));
  }
  ASSERT_GT(inputs["B.PKT"].size(), 70000u);

  const TRunResult failed =
      dirs.Run({"/D"}, FaultyProgram(), {{"KORVANT_FAULT_READ", "66000:B.PKT"}});

  EXPECT_EQ(235, failed.ExitStatus) << failed.Console;   // ErrFileAccess
  const std::vector<std::string> lines = SplitLines(failed.Console);
  const auto named = std::find(lines.begin(), lines.end(),
                               "Fehler beim Lesen der Datei [" + dirs.In() + "B.PKT] !");
  ASSERT_NE(lines.end(), named) << failed.Console;
  ASSERT_NE(lines.end(), named + 1);
  EXPECT_EQ(IsWindowsBuild() ? named[1] : std::string("Input/output error"), named[1]);
  EXPECT_THAT(named[1], Not(IsEmpty()));
  EXPECT_THAT(failed.Console, Not(HasSubstr("Unerwartetes Ende")));
  EXPECT_THAT(failed.Console, Not(HasSubstr("umbenannt")));
  // Every input packet stays as it was; nothing in the outbound is a packet yet.
  EXPECT_THAT(ListDir(dirs.In()), ElementsAre("A.PKT", "B.PKT", "C.PKT"));
  for (const auto& [name, bytes] : inputs) EXPECT_EQ(bytes, pktgen::ReadFile(dirs.In() + name));
  EXPECT_THAT(dirs.Outputs(), IsEmpty());

  // The disk recovers: the next run clears what the failed one left and takes every message once.
  const TRunResult again = dirs.Run({"/D"});
  EXPECT_EQ(0, again.ExitStatus) << again.Console;
  EXPECT_EQ(expected, dirs.MessageCounts());
  EXPECT_THAT(ListDir(dirs.In()), IsEmpty());
  for (const std::string& name : ListDir(dirs.Out())) EXPECT_TRUE(EndsWith(name, ".PKT")) << name;
}

TEST(BrokenPacket, EveryBreakIsReportedAndThePacketIsKept) {
  const pktgen::TMsgForm first = Echo("AREA", "first");
  pktgen::TMsgForm second = Echo("AREA", "second");
  second.To = "Somebody";
  second.From = "Someone";
  second.Subject = "A subject";
  const std::string m1 = pktgen::MessageBytes(first);
  const std::string m2 = pktgen::MessageBytes(second);
  const std::string head = pktgen::HeaderBytes({}) + m1;
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"two bytes of a message in place of the terminator", head + m2.substr(0, 2)},
      {"no terminator", head},
      {"inside the message header", head + m2.substr(0, 20)},
      {"inside ToUserName", head + m2.substr(0, 34 + 4)},
      {"inside FromUserName", head + m2.substr(0, 34 + 9 + 3)},
      {"inside the subject", head + m2.substr(0, 34 + 9 + 8 + 2)},
      {"inside the text", head + m2.substr(0, m2.size() - 5)},
      {"behind the text without its NUL", head + m2.substr(0, m2.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDirs dirs;
    dirs.Add("CUT.PKT", c.bytes);

    const TRunResult run = dirs.Run({"/D"});

    EXPECT_EQ(0, run.ExitStatus) << run.Console;
    EXPECT_THAT(run.Console, HasSubstr("\nUnerwartetes Ende der Datei CUT.PKT\n"
                                       "Fehler wird ignoriert\n"));
    const std::string kept = "Datei CUT.PKT nicht vollst\x84ndig gelesen, wird nicht gel\x94scht";
    EXPECT_THAT(run.Console, HasSubstr(kept + "\n"));
    const std::vector<std::string> log = dirs.Log();
    EXPECT_THAT(log, ::testing::Contains("1 Unerwartetes Ende der Datei CUT.PKT"));
    EXPECT_THAT(log, ::testing::Contains("1 Fehler wird ignoriert"));
    EXPECT_THAT(log, ::testing::Contains("1 " + kept));
    // The message before the break is delivered once; the cut one is not delivered in part.
    EXPECT_EQ((std::map<std::string, int>{{m1, 1}}), dirs.MessageCounts());
    EXPECT_THAT(ListDir(dirs.In()), ElementsAre("CUT.PK$"));
    EXPECT_EQ(c.bytes, pktgen::ReadFile(dirs.In() + "CUT.PK$"));
  }
}

// Which input packet each new packet's messages came from, by a word in their text.
std::string SourceOf(const TOutPkt& out) {
  std::string source;
  for (const TParsedMsg& m : out.Pkt.Messages) {
    const std::size_t at = m.Text.find("from ");
    const std::string word = at == std::string::npos ? "?" : m.Text.substr(at + 5, 2);
    if (!source.empty() && source != word) return "mixed";
    source = word;
  }
  return source;
}

TEST(BrokenPacket, Type22PacketsAreGroupedByPointsAndDomainsAndKeepTheirHeaders) {
  TDirs dirs;
  auto form = [](std::uint16_t point, std::uint16_t destNode, std::uint16_t destPoint,
                 const std::string& domain) {
    pktgen::THeaderForm h;
    h.Type22 = true;
    h.Orig = {2, 240, 5, point};
    h.Dest = {2, 240, destNode, destPoint};
    h.OrigDomain = domain;
    h.DestDomain = domain;
    return h;
  };
  // P1 and P2 differ in the origin point alone, P1 and P3 in the domains alone. P4 goes from a
  // point to its own node: a 2.2 header names both points, so it is no point mail and is taken
  // without the POINTMAIL option.
  const std::map<std::string, pktgen::THeaderForm> packets = {
      {"P1", form(1, 6, 0, "fidonet")},
      {"P2", form(2, 6, 0, "fidonet")},
      {"P3", form(1, 6, 0, "othernet")},
      {"P4", form(3, 5, 0, "fidonet")},
  };
  std::map<std::string, std::string> headers;
  for (const auto& [name, h] : packets) {
    headers[name] = pktgen::HeaderBytes(h);
    dirs.Add(name + ".PKT",
             pktgen::PacketBytes(h, {Echo("AREA", "from " + name + " a"),
                                     Echo("AREA", "from " + name + " b")}));
  }

  const TRunResult run = dirs.Run({"/D"});

  EXPECT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, HasSubstr("Lese P2.PKT: 2:240/5.2 -> 2:240/6.0"));
  std::map<std::string, int> groups;
  for (const TOutPkt& out : dirs.Outputs()) {
    const std::string source = SourceOf(out);
    SCOPED_TRACE(out.Name + " from " + source);
    ++groups[source];
    EXPECT_EQ(2u, out.Pkt.Messages.size());
    // Every header field stays as the sender wrote it: no date is stamped over the points.
    if (headers.count(source) != 0) {
      EXPECT_EQ(headers[source], out.Pkt.Header);
    }
  }
  EXPECT_EQ((std::map<std::string, int>{{"P1", 1}, {"P2", 1}, {"P3", 1}, {"P4", 1}}), groups);
  EXPECT_THAT(ListDir(dirs.In()), IsEmpty());
}

TEST(BrokenPacket, PointHeadersWithNet65535AreGroupedByTheirRealNet) {
  TDirs dirs;
  // Two points with the same node and point number under two nets, both in the form that
  // writes net 65535 and keeps the real net in AuxNet.
  std::map<std::string, std::string> headers;
  for (const auto& [name, net] : std::map<std::string, std::uint16_t>{{"F1", 240}, {"F2", 241}}) {
    pktgen::THeaderForm h;
    h.Orig = {2, 0xFFFF, 5, 1};
    h.AuxNet = net;
    headers[name] = pktgen::HeaderBytes(h);
    dirs.Add(name + ".PKT", pktgen::PacketBytes(h, {Echo("AREA", "from " + name)}));
  }

  const TRunResult run = dirs.Run({"/D"});

  EXPECT_EQ(0, run.ExitStatus) << run.Console;
  std::map<std::string, int> groups;
  for (const TOutPkt& out : dirs.Outputs()) {
    const std::string source = SourceOf(out);
    SCOPED_TRACE(out.Name + " from " + source);
    ++groups[source];
    // The header goes out as it came in but for the date (offsets 4 to 15).
    if (headers.count(source) != 0) {
      EXPECT_EQ(headers[source].substr(0, 4), out.Pkt.Header.substr(0, 4));
      EXPECT_EQ(headers[source].substr(16), out.Pkt.Header.substr(16));
    }
  }
  EXPECT_EQ((std::map<std::string, int>{{"F1", 1}, {"F2", 1}}), groups);
}

}  // namespace
}  // namespace korvant::testing
