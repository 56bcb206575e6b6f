// What discovery makes of a packet's 58 header bytes: the header, its kind and the group key, and
// whether it is point mail. (A file too short for a header is discovery's to leave: its tests.)
#include "pkt/found_packet.h"

#include <gtest/gtest.h>

#include <string>

#include "pktgen.h"

namespace korvant {
namespace {

// The rows differ in the form of the header and in PktVer, so a wrong kind or key points to one of
// the two.
TEST(FoundPacket, TakeHeaderOutcomes) {
  struct Case {
    const char* what;
    std::string bytes;
    TResult result;
    THeaderKind kind;
    // Two addresses of four 4-digit hex fields each: 000200F000050000 is zone 2, net 240 (0x00F0),
    // node 5, point 0. A plain header gets SSSS in place of each point.
    const char* groupKey;
  };
  pktgen::THeaderForm plain;
  plain.TwoPlus = false;
  pktgen::THeaderForm version1;
  version1.PktVer = 1;
  const Case cases[] = {
      {"2+ header", pktgen::HeaderBytes({}), ErrOk, THeaderKind::TwoPlus,
       "000200F000050000000200F000060000"},
      {"plain header", pktgen::HeaderBytes(plain), ErrOk, THeaderKind::Plain,
       "000200F00005SSSS000200F00006SSSS"},
      {"PktVer 1: key and variant are still set", pktgen::HeaderBytes(version1), ErrNotPkt,
       THeaderKind::TwoPlus, "000200F000050000000200F000060000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(PKTHeaderSize, c.bytes.size());
    TFoundPacket packet;
    // TakeHeader is given no path, so the name expected in the status must be in the packet before
    // the call.
    packet.FileName = "IN.PKT";
    const TStatus status = TakeHeader(packet, c.bytes);
    EXPECT_EQ(c.result, status.Code);
    if (status) {
      EXPECT_EQ("IN.PKT", status.File);
    }
    // Checked after ErrNotPkt too: a refused header still leaves its kind, key and decoded fields
    // in the packet.
    EXPECT_EQ(c.kind, packet.Kind);
    EXPECT_EQ(c.groupKey, packet.GroupKey);
    EXPECT_EQ(DecodePKTHeader(c.bytes), packet.Header);
  }
}

TEST(FoundPacket, PointMailIsAPlainHeaderFromANodeToItself) {
  struct Case {
    const char* what;
    bool twoPlus;
    std::uint16_t pktVer;
    // In the order zone, net, node, point.
    pktgen::TAddr orig, dest;
    TResult result;
    bool type22 = false;
  };
  const Case cases[] = {
      {"plain, same net/node, zones differ", false, 2, {2, 240, 5, 0}, {1, 240, 5, 0},
       ErrPointMail},
      {"plain, other node", false, 2, {2, 240, 5, 0}, {2, 240, 6, 0}, ErrOk},
      {"plain, other net", false, 2, {2, 240, 5, 0}, {2, 241, 5, 0}, ErrOk},
      {"2+, points 0 and 7", true, 2, {2, 240, 5, 0}, {2, 240, 5, 7}, ErrOk},
      {"plain after ErrNotPkt", false, 1, {2, 240, 5, 0}, {2, 240, 5, 0}, ErrPointMail},
      // A 2.2 header names its points as a 2+ header does.
      {"2.2, points 3 and 0", false, 2, {2, 240, 5, 3}, {2, 240, 5, 0}, ErrOk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pktgen::THeaderForm form;
    form.Type22 = c.type22;
    form.TwoPlus = c.twoPlus;
    form.PktVer = c.pktVer;
    form.Orig = c.orig;
    form.Dest = c.dest;
    TFoundPacket packet;
    // Fills the packet that CheckPointMail looks at, so it must run first; its result here depends
    // on PktVer alone.
    EXPECT_EQ(c.pktVer == 2 ? ErrOk : ErrNotPkt,
              TakeHeader(packet, pktgen::HeaderBytes(form)).Code);
    // With PktVer 1 this still gives ErrPointMail, for 240/5 to 240/5, although TakeHeader has
    // just returned ErrNotPkt.
    EXPECT_EQ(c.result, CheckPointMail(packet).Code);
  }
}

}  // namespace
}  // namespace korvant
