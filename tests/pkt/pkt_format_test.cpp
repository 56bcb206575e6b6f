#include "pkt/pkt_format.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "pkt/le_bytes.h"
#include "pktgen.h"

namespace korvant {

// For failure messages: the kind by its name.
void PrintTo(THeaderKind kind, std::ostream* out) {
  switch (kind) {
    case THeaderKind::Plain: *out << "Plain"; return;
    case THeaderKind::TwoPlus: *out << "TwoPlus"; return;
    case THeaderKind::Type22: *out << "Type22"; return;
  }
}

namespace {

TEST(PKTHeader, AllFiftyEightBytesComeBack) {
  std::string raw(PKTHeaderSize, '\0');
  // As 37 is odd, the 58 values all differ modulo 256 (11, 48, 85 and so on), so a swapped or lost
  // byte shows.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 37 + 11);
  EXPECT_EQ(raw, EncodePKTHeader(DecodePKTHeader(raw)));
}

TEST(PKTHeader, FieldsSitWhereTheGeneratorPutsThem) {
  pktgen::THeaderForm form;
  // No byte repeats within the two addresses, so a mixed-up field or byte order cannot pass.
  form.Orig = {0x0102, 0x0304, 0x0506, 0x0708};
  form.Dest = {0x1112, 0x1314, 0x1516, 0x1718};
  form.PktVer = 2;
  form.ProdCodeLo = 0x21;
  form.ProdCodeHi = 0x22;
  form.RevMajor = 0x23;
  form.RevMinor = 0x24;
  form.Password = "PASSWORD";
  form.Year = 1999;
  form.Month = 11;
  form.Day = 31;
  form.Hour = 23;
  form.Minute = 58;
  form.Second = 57;
  form.AuxNet = 0xFFFF;
  const TPKTHeader h = DecodePKTHeader(pktgen::HeaderBytes(form));
  EXPECT_EQ(0x0506, h.OrigNode);
  EXPECT_EQ(0x1516, h.DestNode);
  EXPECT_EQ(1999, h.Year);
  EXPECT_EQ(11, h.Month);
  EXPECT_EQ(31, h.Day);
  EXPECT_EQ(23, h.Hour);
  EXPECT_EQ(58, h.Minute);
  EXPECT_EQ(57, h.Second);
  EXPECT_EQ(2, h.PktVer);
  EXPECT_EQ(0x0304, h.OrigNet);
  EXPECT_EQ(0x1314, h.DestNet);
  EXPECT_EQ(0x21, h.ProdCodeLo);
  EXPECT_EQ(0x23, h.ProdRevMajor);
  EXPECT_EQ("PASSWORD", std::string(h.Password.begin(), h.Password.end()));
  EXPECT_EQ(0x0102, h.QOrigZone);
  EXPECT_EQ(0x1112, h.QDestZone);
  EXPECT_EQ(0xFFFF, h.AuxNet);
  // CapValid is CapWord with its bytes swapped: 0x0001 gives 0x0100.
  EXPECT_EQ(0x0100, h.CapValid);
  EXPECT_EQ(0x22, h.ProdCodeHi);
  EXPECT_EQ(0x24, h.ProdRevMinor);
  EXPECT_EQ(0x0001, h.CapWord);
  EXPECT_EQ(0x0102, h.OrigZone);
  EXPECT_EQ(0x1112, h.DestZone);
  EXPECT_EQ(0x0708, h.OrigPoint);
  EXPECT_EQ(0x1718, h.DestPoint);
}

TEST(MsgHeader, ThirtyTwoBytesBehindTheTypeWord) {
  pktgen::TMsgForm form;
  form.OrigNode = 0x0102;
  form.DestNode = 0x0304;
  form.OrigNet = 0x0506;
  form.DestNet = 0x0708;
  form.Attribute = 0x090A;
  form.Cost = 0x0B0C;
  form.DateTime = "24 Dec 98  18:30:00";
  const std::string raw = pktgen::MessageBytes(form).substr(MsgTypeSize, MsgHeaderSize);
  const TMsgHeader h = DecodeMsgHeader(raw);
  EXPECT_EQ(0x0102, h.OrigNode);
  EXPECT_EQ(0x0304, h.DestNode);
  EXPECT_EQ(0x0506, h.OrigNet);
  EXPECT_EQ(0x0708, h.DestNet);
  EXPECT_EQ(0x090A, h.Attribute);
  EXPECT_EQ(0x0B0C, h.Cost);
  EXPECT_EQ(std::string("24 Dec 98  18:30:00\0", 20), std::string(h.DateTime.begin(), h.DateTime.end()));
}

// A record in which every byte differs, the high bit set in each: every field shows where it is
// read from and that its low byte comes first.
TEST(MsgHeader, EveryFieldReadsItsOwnBytesLowByteFirst) {
  std::string raw(MsgHeaderSize, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(0x81 + i);
  const TMsgHeader h = DecodeMsgHeader(raw);
  const struct {
    const char* Field;
    std::uint16_t TMsgHeader::*Member;
    std::uint16_t Value;
  } cases[] = {
      {"OrigNode", &TMsgHeader::OrigNode, 0x8281},   {"DestNode", &TMsgHeader::DestNode, 0x8483},
      {"OrigNet", &TMsgHeader::OrigNet, 0x8685},     {"DestNet", &TMsgHeader::DestNet, 0x8887},
      {"Attribute", &TMsgHeader::Attribute, 0x8A89}, {"Cost", &TMsgHeader::Cost, 0x8C8B},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Value, h.*c.Member) << c.Field;
  EXPECT_EQ(raw.substr(12), std::string(h.DateTime.begin(), h.DateTime.end()));   // all 20 bytes
}

// A header from 2:240/5 to 2:240/6 in which every zone and point field holds a number of its
// own (QOrigZone 1, QDestZone 3, OrigZone 2, DestZone 4, points 7 and 8, Year 1998, Month 11),
// so that a route shows which fields its kind reads.
std::string MixedHeader(std::uint16_t capWord, std::uint16_t capValid, std::uint16_t baud = 0,
                        std::uint16_t pktVer = 2) {
  pktgen::THeaderForm form;
  form.PktVer = pktVer;
  std::string raw = pktgen::HeaderBytes(form);
  PutLE16(raw, 16, baud);
  PutLE16(raw, 34, 1);
  PutLE16(raw, 36, 3);
  PutLE16(raw, 40, capValid);
  PutLE16(raw, 44, capWord);
  PutLE16(raw, 46, 2);
  PutLE16(raw, 48, 4);
  PutLE16(raw, 50, 7);
  PutLE16(raw, 52, 8);
  return raw;
}

TEST(PKTHeader, KindAndRoutePerVariant) {
  pktgen::THeaderForm type22;
  type22.Type22 = true;
  type22.Orig = {2, 240, 5, 1};
  type22.Dest = {2, 240, 1, 2};
  type22.OrigDomain = "fidonet";
  pktgen::THeaderForm netInAux;   // a point that writes net 65535 and its boss's net in AuxNet
  netInAux.Orig = {2, 0xFFFF, 5, 1};
  netInAux.AuxNet = 240;
  struct Case {
    const char* what;
    std::string raw;
    THeaderKind kind;
    const char* route;
  };
  const char* const plain = "1:240/5 -> 3:240/6";
  const char* const twoPlus = "2:240/5.7 -> 4:240/6.8";
  const Case cases[] = {
      {"the byte-swapped copy agrees: 2+", MixedHeader(0x0001, 0x0100), THeaderKind::TwoPlus,
       twoPlus},
      {"copy not swapped", MixedHeader(0x0001, 0x0001), THeaderKind::Plain, plain},
      {"both words empty", MixedHeader(0x0000, 0x0000), THeaderKind::Plain, plain},
      {"agreement is all that counts, not the 2+ bit", MixedHeader(0x0100, 0x0001),
       THeaderKind::TwoPlus, twoPlus},
      {"other agreeing words", MixedHeader(0x1234, 0x3412), THeaderKind::TwoPlus, twoPlus},
      {"other words that do not agree", MixedHeader(0x1234, 0x1234), THeaderKind::Plain, plain},
      // The points of a 2.2 header stand in Year and Month, its zones where a plain header's do.
      {"sub-version 2", MixedHeader(0, 0, 2), THeaderKind::Type22, "1:240/5.1998 -> 3:240/6.11"},
      {"baud 2400", MixedHeader(0, 0, 2400), THeaderKind::Plain, plain},
      {"sub-version 2 with agreeing words is 2+", MixedHeader(0x0001, 0x0100, 2),
       THeaderKind::TwoPlus, twoPlus},
      {"sub-version 2 in a packet of version 3", MixedHeader(0, 0, 2, 3), THeaderKind::Plain,
       plain},
      {"2.2 with its points", pktgen::HeaderBytes(type22), THeaderKind::Type22,
       "2:240/5.1 -> 2:240/1.2"},
      // Only the group key takes the net from AuxNet; the route names the net as written.
      {"2+ with net 65535 and AuxNet", pktgen::HeaderBytes(netInAux), THeaderKind::TwoPlus,
       "2:65535/5.1 -> 2:240/6.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TPKTHeader h = DecodePKTHeader(c.raw);
    const THeaderKind kind = DecodeHeaderKind(h);
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.route, RouteText(h, kind));
  }
}

TEST(PKTHeader, Type22DomainsAreTheirBytesUpToTheNul) {
  pktgen::THeaderForm form;
  form.Type22 = true;
  form.Orig = {2, 240, 5, 1};
  form.Dest = {2, 240, 6, 7};
  form.OrigDomain = "fidonet";
  form.DestDomain = "12345678";   // all 8 bytes, no NUL
  const TPKTHeader h = DecodePKTHeader(pktgen::HeaderBytes(form));
  EXPECT_EQ(THeaderKind::Type22, DecodeHeaderKind(h));
  EXPECT_EQ("fidonet", OrigDomain22(h));
  EXPECT_EQ("12345678", DestDomain22(h));
}

TEST(PKTHeader, GroupKeyPerVariant) {
  struct Case {
    const char* what;
    pktgen::THeaderForm form;
    const char* key;
  };
  pktgen::THeaderForm plain;
  plain.TwoPlus = false;
  pktgen::THeaderForm twoPlus;   // 2:240/5 -> 2:240/6, points 0
  pktgen::THeaderForm points;
  points.Orig = {2, 0xFFFF, 0xABCD, 7};
  points.Dest = {21, 1, 2, 65535};
  // A point that writes net 65535 keeps its boss's net in AuxNet: that net counts, and the
  // key says which form the header has.
  pktgen::THeaderForm netInAux;
  netInAux.Orig = {2, 0xFFFF, 5, 1};
  netInAux.AuxNet = 240;
  pktgen::THeaderForm type22;
  type22.Type22 = true;
  type22.Orig = {2, 240, 5, 1};
  type22.Dest = {2, 240, 6, 0};
  type22.OrigDomain = "fidonet";
  type22.DestDomain = "Fido";
  const Case cases[] = {
      {"plain", plain, "000200F00005SSSS000200F00006SSSS"},
      {"2+", twoPlus, "000200F000050000000200F000060000"},
      {"2+ with points and net 65535", points, "0002FFFFABCD0007001500010002FFFF"},
      {"2+ with net 65535 and AuxNet", netInAux, "000200F000050001000200F000060000N"},
      // The points stand in place of the year and month, the domains (up to their NUL) follow.
      {"2.2", type22,
       "000200F000050001000200F000060000D6669646F6E6574004669646F00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TPKTHeader h = DecodePKTHeader(pktgen::HeaderBytes(c.form));
    EXPECT_EQ(c.key, MakeGroupKey(h, DecodeHeaderKind(h)));
  }
}

TEST(LEBytes, LowByteFirst) {
  std::string raw(2, '\0');
  PutLE16(raw, 0, 0xA1B2);
  EXPECT_EQ(std::string("\xB2\xA1"), raw);
  EXPECT_EQ(0xA1B2, GetLE16(raw, 0));
}

}  // namespace
}  // namespace korvant
