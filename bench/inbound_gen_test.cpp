// The benchmark's inbound, read back with the tests' independent packet reader: the figures the
// generator prints (above all the largest batch, which the memory target is measured against)
// must be those of the files it wrote, and the mail must have the traits the benchmark promises.
#include "inbound_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "pkt_parse.h"
#include "pktgen.h"
#include "run_program.h"

namespace korvant::bench {
namespace {

using testing::ListDir;
using testing::TTempDir;

// Non-fatal EXPECT is needed here, since gtest's ASSERT macros only work in functions that return
// void; after a failure the caller goes on with whatever figures were filled in. The batch limit
// stays at its default, so the test that needs a small limit calls GenerateInbound itself.
TInboundStats Generate(const std::string& dir, double megabytes, std::uint64_t seed) {
  TInboundStats stats;
  std::string error;
  EXPECT_TRUE(GenerateInbound(dir, megabytes, seed, stats, error)) << error;
  return stats;
}

TEST(InboundGen, SameSeedSameBytesOtherSeedOtherBytes) {
  TTempDir a, b, c;
  Generate(a.Path(), 2, 7);
  Generate(b.Path(), 2, 7);
  Generate(c.Path(), 2, 8);
  const std::vector<std::string> names = ListDir(a.Path());
  // The name lists must agree before the contents are compared, because the loop opens the files
  // of both directories under the names of the first.
  ASSERT_EQ(names, ListDir(b.Path()));
  for (const std::string& name : names)
    EXPECT_EQ(pktgen::ReadFile(a / name), pktgen::ReadFile(b / name)) << name;
  const std::vector<std::string> otherNames = ListDir(c.Path());
  // Different file names are proof enough of a different inbound; only when the lists agree are
  // the first files compared.
  EXPECT_TRUE(names != otherNames ||
              pktgen::ReadFile(a / names[0]) != pktgen::ReadFile(c / otherNames[0]));
}

TEST(InboundGen, FiguresAreThoseOfTheFilesWritten) {
  TTempDir dir;
  const TInboundStats stats = Generate(dir.Path(), 12, 3);

  // Group by the header's address fields and both capability words; keep file-name order.
  std::map<std::string, std::vector<std::int64_t>> groups;
  std::int64_t fileBytes = 0, msgBytes = 0, messages = 0, netmails = 0, bigOnes = 0;
  std::int64_t replies = 0, replyKludges = 0, plainPackets = 0, twoPlusPackets = 0;
  std::set<std::string> areas;
  const std::vector<std::string> names = ListDir(dir.Path());
  for (const std::string& name : names) {
    const std::string bytes = pktgen::ReadFile(dir / name);
    fileBytes += static_cast<std::int64_t>(bytes.size());
    const testing::TParsedPkt pkt = testing::ParsePacket(bytes);
    // An unterminated packet ends the test here, as the figures summed from it would mean nothing.
    ASSERT_TRUE(pkt.Terminated) << name;
    EXPECT_TRUE(pkt.Trailing.empty()) << name;
    (pktgen::GetLE16(pkt.Header, 44) == 0 ? plainPackets : twoPlusPackets) += 1;
    // The key takes bytes 0-3, 20-23, 34-37 and 40-53 of the header, 26 in all. The creation date
    // and time, which follow the first four bytes, stay out: with them in the key, packets of one
    // link written at different times would fall into different groups.
    const std::string key = pkt.Header.substr(0, 4) + pkt.Header.substr(20, 4) +
                            pkt.Header.substr(34, 4) + pkt.Header.substr(40, 14);
    for (const testing::TParsedMsg& m : pkt.Messages) {
      const auto size = static_cast<std::int64_t>(m.Bytes.size());
      groups[key].push_back(size);
      msgBytes += size;
      ++messages;
      // The limit is inclusive, as in MsgsAtLeast16000: a message of 15999 bytes is not counted,
      // one of 16000 is.
      if (size >= 16000) ++bigOnes;
      // The packed message format gives a subject 72 bytes with its NUL, so 71 characters are the
      // most.
      EXPECT_LT(m.Subject.size(), 72u);
      // A message without an area is a netmail; the two kinds carry different control lines and
      // are checked apart.
      if (m.Area.empty()) {
        ++netmails;
        // rfind with position 0 can match only at the very start, so this is a "begins with" test.
        EXPECT_EQ(0, m.Text.rfind("\x01INTL ", 0));
      } else {
        areas.insert(m.Area);
        // The "\r" in front of each pattern ties it to the start of a line, so the same words in
        // the middle of a body line do not count.
        EXPECT_NE(std::string::npos, m.Text.find("\r\x01MSGID: "));
        EXPECT_NE(std::string::npos, m.Text.find("\r * Origin: "));
        EXPECT_NE(std::string::npos, m.Text.find("\rSEEN-BY: "));
        EXPECT_NE(std::string::npos, m.Text.find("\r\x01PATH: "));
        // Any subject that begins with "Re" counts as a reply. Since replies and replyKludges must
        // come out equal, a new ordinary subject such as "Release" in the generator would fail the
        // test.
        if (m.Subject.rfind("Re", 0) == 0) {
          ++replies;
          if (m.Text.find("\r\x01REPLY: ") != std::string::npos) ++replyKludges;
        }
      }
    }
  }
  EXPECT_EQ(stats.Packets, static_cast<std::int64_t>(names.size()));
  EXPECT_EQ(stats.FileBytes, fileBytes);
  EXPECT_EQ(stats.MsgBytes, msgBytes);
  EXPECT_EQ(stats.Messages, messages);
  EXPECT_EQ(stats.Netmails, netmails);
  EXPECT_EQ(stats.MsgsAtLeast16000, bigOnes);
  // One group for each of the six links; a header field that varied within a link would raise this
  // number.
  EXPECT_EQ(6u, groups.size());
  EXPECT_GT(plainPackets, 0);
  EXPECT_GT(twoPlusPackets, plainPackets);
  EXPECT_GT(netmails, 0);
  EXPECT_GT(bigOnes, 0);
  EXPECT_GE(areas.size(), 50u);
  EXPECT_LE(areas.size(), 200u);
  EXPECT_GT(replies, messages / 4);
  EXPECT_EQ(replies, replyKludges);
  // The size asked for is a lower bound: the generator may go over it but not stop short.
  EXPECT_GE(stats.FileBytes, 12'000'000);

  std::int64_t largestGroup = 0;
  for (const auto& [key, sizes] : groups) {
    std::int64_t total = 0;
    for (std::int64_t s : sizes) total += s;
    largestGroup = std::max(largestGroup, total);
  }
  EXPECT_EQ(stats.LargestGroupBytes, largestGroup);
  // 12 MB hold fewer messages than one batch takes, so the largest batch is the largest group.
  ASSERT_LT(messages, MaxBatchItems);
  EXPECT_EQ(stats.LargestBatchBytes, largestGroup);
}

// Rebuilds the batches from the files alone: sizes are collected per group in reading order, then
// cut into runs of `limit`, and the largest run must match the generator's figures in both bytes
// and messages.
TEST(InboundGen, LargestBatchIsCutAtTheBatchLimitInReadingOrder) {
  // A small limit stands in for the program's 16370, which only inbounds of 100 MB reach.
  constexpr std::int64_t limit = 300;
  TTempDir dir;
  TInboundStats stats;
  std::string error;
  ASSERT_TRUE(GenerateInbound(dir.Path(), 12, 5, stats, error, limit)) << error;
  std::map<std::string, std::vector<std::int64_t>> groups;
  for (const std::string& name : ListDir(dir.Path())) {   // file-name order
    const testing::TParsedPkt pkt = testing::ParsePacketFile(dir / name);
    const std::string key = pkt.Header.substr(0, 4) + pkt.Header.substr(20, 4) +
                            pkt.Header.substr(34, 4) + pkt.Header.substr(40, 14);
    for (const testing::TParsedMsg& m : pkt.Messages)
      groups[key].push_back(static_cast<std::int64_t>(m.Bytes.size()));
  }
  std::int64_t largest = 0, largestMsgs = 0;
  for (const auto& [key, sizes] : groups) {
    // A group of 700 messages gives batches of 300, 300 and 100: the last one ends at the group's
    // end, and no batch reaches into the next group.
    for (std::size_t start = 0; start < sizes.size(); start += limit) {
      std::int64_t bytes = 0;
      const std::size_t end = std::min(sizes.size(), start + static_cast<std::size_t>(limit));
      for (std::size_t i = start; i < end; ++i) bytes += sizes[i];
      // Bytes and count change together so that both describe the same batch; of two equally large
      // batches the first one met is kept.
      if (bytes > largest) largest = bytes, largestMsgs = static_cast<std::int64_t>(end - start);
    }
  }
  EXPECT_EQ(largest, stats.LargestBatchBytes);
  EXPECT_EQ(largestMsgs, stats.LargestBatchMsgs);
  // Shows that the limit really cut something: had the largest group fitted into one batch, the
  // two figures would be equal.
  EXPECT_LT(stats.LargestBatchBytes, stats.LargestGroupBytes);
}

// The small-packet form: every packet has a size of the range, the links share the packets
// about evenly, no plain header looks like point mail (the program would leave such packets
// out, and the benchmark would time fewer than it counts), and the figures are the files'.
TEST(InboundGen, ManyPacketsHaveTheirSizesLinksAndFigures) {
  struct TCase {
    TManyPacketsForm Form;
    std::uint64_t Seed;
  };
  const TCase cases[] = {
      {{600, 1000, 3000, 50}, 4},
      {{40, 10000, 30000, 6}, 9},   // a timer run's inbound: its messages keep their sizes
  };
  for (const TCase& c : cases) {
    // Both cases run through the same checks, so a failure message needs this to tell which form
    // it belongs to.
    SCOPED_TRACE(std::to_string(c.Form.Packets) + " packets of " +
                 std::to_string(c.Form.MinBytes) + " bytes and more");
    TTempDir dir;
    TInboundStats stats;
    std::string error;
    ASSERT_TRUE(GenerateManyPackets(dir.Path(), c.Form, c.Seed, stats, error)) << error;
    std::map<std::string, std::int64_t> packetsOf, bytesOf;
    std::int64_t fileBytes = 0, msgBytes = 0, messages = 0, netmails = 0, plainPackets = 0;
    const std::vector<std::string> names = ListDir(dir.Path());
    for (const std::string& name : names) {
      const std::string bytes = pktgen::ReadFile(dir / name);
      const auto size = static_cast<std::int64_t>(bytes.size());
      EXPECT_GE(size, c.Form.MinBytes) << name;
      EXPECT_LE(size, c.Form.MaxBytes) << name;
      fileBytes += size;
      const testing::TParsedPkt pkt = testing::ParsePacket(bytes);
      ASSERT_TRUE(pkt.Terminated) << name;
      EXPECT_TRUE(pkt.Trailing.empty()) << name;
      ASSERT_FALSE(pkt.Messages.empty()) << name;
      if (pktgen::GetLE16(pkt.Header, 44) == 0) {
        ++plainPackets;
        // Originating net and node (20, 0) against the destination's (22, 2).
        EXPECT_NE(pkt.Header.substr(20, 2) + pkt.Header.substr(0, 2),
                  pkt.Header.substr(22, 2) + pkt.Header.substr(2, 2))
            << name;
      }
      const std::string key = pkt.Header.substr(0, 4) + pkt.Header.substr(20, 4) +
                              pkt.Header.substr(34, 4) + pkt.Header.substr(40, 14);
      ++packetsOf[key];
      for (const testing::TParsedMsg& m : pkt.Messages) {
        msgBytes += static_cast<std::int64_t>(m.Bytes.size());
        bytesOf[key] += static_cast<std::int64_t>(m.Bytes.size());
        ++messages;
        if (m.Area.empty()) {
          ++netmails;
          EXPECT_EQ(0, m.Text.rfind("\x01INTL ", 0));
          // The Via line must follow the tear line directly, with nothing between them.
          EXPECT_NE(std::string::npos, m.Text.find("\r---\r\x01Via "));
        } else {
          EXPECT_NE(std::string::npos, m.Text.find("\r\x01MSGID: "));
          EXPECT_NE(std::string::npos, m.Text.find("\r * Origin: "));
          EXPECT_NE(std::string::npos, m.Text.find("\rSEEN-BY: "));
          EXPECT_NE(std::string::npos, m.Text.find("\r\x01PATH: "));
        }
      }
    }
    EXPECT_EQ(c.Form.Packets, static_cast<std::int64_t>(names.size()));
    EXPECT_EQ(stats.Packets, static_cast<std::int64_t>(names.size()));
    EXPECT_EQ(stats.FileBytes, fileBytes);
    EXPECT_EQ(stats.MsgBytes, msgBytes);
    EXPECT_EQ(stats.Messages, messages);
    EXPECT_EQ(stats.Netmails, netmails);
    EXPECT_GT(plainPackets, 0);
    // Every link must have sent at least one packet; this is the lower bound to the upper one
    // checked in the loop below.
    ASSERT_EQ(static_cast<std::size_t>(c.Form.Groups), packetsOf.size());
    ASSERT_EQ(static_cast<std::size_t>(c.Form.Groups), stats.Groups.size());
    // Integer division: 600 packets from 50 links give 12 and allow up to 36 per link, 40 from 6
    // give 6 and allow up to 18.
    const std::int64_t even = c.Form.Packets / c.Form.Groups;
    std::int64_t largestGroup = 0;
    for (const auto& [key, packets] : packetsOf) {
      EXPECT_LE(packets, 3 * even) << "a link sends far more than its share";
      largestGroup = std::max(largestGroup, bytesOf[key]);
    }
    EXPECT_EQ(stats.LargestGroupBytes, largestGroup);
    // Below the batch limit no group is cut, which is what lets the largest batch be compared with
    // the largest group.
    ASSERT_LT(messages, MaxBatchItems);
    EXPECT_EQ(stats.LargestBatchBytes, largestGroup);

    // The same seed and form give the same bytes.
    TTempDir again;
    TInboundStats againStats;
    ASSERT_TRUE(GenerateManyPackets(again.Path(), c.Form, c.Seed, againStats, error)) << error;
    ASSERT_EQ(names, ListDir(again.Path()));
    for (const std::string& name : names)
      EXPECT_EQ(pktgen::ReadFile(dir / name), pktgen::ReadFile(again / name)) << name;
  }
}

TEST(InboundGen, ManyPacketsRefuseFormsOutOfRange) {
  // Each form breaks one limit, most of them by the smallest step: no packets, a size one below
  // the minimum, a range upside down by one byte, no groups, one group too many.
  const TManyPacketsForm forms[] = {
      {0, 1000, 3000, 50},      {10, MinPacketBytes - 1, 3000, 50}, {10, 3000, 2999, 50},
      {10, 1000, 3000, 0},      {10, 1000, 3000, MaxGroups + 1},
  };
  for (const TManyPacketsForm& form : forms) {
    TTempDir dir;
    TInboundStats stats;
    std::string error;
    EXPECT_FALSE(GenerateManyPackets(dir.Path(), form, 1, stats, error));
    EXPECT_FALSE(error.empty());
    // A refused form must leave nothing behind, so the generator has to check the form before it
    // writes its first file.
    EXPECT_TRUE(ListDir(dir.Path()).empty());
  }
}

}  // namespace
}  // namespace korvant::bench
