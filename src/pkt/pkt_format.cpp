// Layout of the packet header (58 bytes, numbers low byte first):
//
//   off width field          off width field
//    0   2   OrigNode         34   2   QOrigZone
//    2   2   DestNode         36   2   QDestZone
//    4   2   Year             38   2   AuxNet
//    6   2   Month (0..11)    40   2   CapValid
//    8   2   Day              42   1   ProdCodeHi
//   10   2   Hour             43   1   ProdRevMinor
//   12   2   Minute           44   2   CapWord
//   14   2   Second           46   2   OrigZone
//   16   2   Baud             48   2   DestZone
//   18   2   PktVer           50   2   OrigPoint
//   20   2   OrigNet          52   2   DestPoint
//   22   2   DestNet          54   4   ProdData
//   24   1   ProdCodeLo
//   25   1   ProdRevMajor
//   26   8   Password
//
// Layout of a packed message (offsets from its first byte):
//
//    0   2   MsgType (0: the terminator)      -- TMsgHeader begins at 2 --
//    2   2   OrigNode      8   2   DestNet    14  20   DateTime
//    4   2   DestNode     10   2   Attribute  34   ToUserName, FromUserName, Subject, Text,
//    6   2   OrigNet      12   2   Cost            each ending in NUL
//
// Decode and encode walk the fields in the same order, so the two can be checked side by side.
#include "pkt/pkt_format.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "pkt/le_bytes.h"

namespace korvant {
namespace {

std::uint8_t GetByte(std::string_view raw, std::size_t at) {
  return static_cast<std::uint8_t>(raw[at]);
}

template <std::size_t N>
void GetBytes(std::string_view raw, std::size_t at, std::array<char, N>& field) {
  std::copy_n(raw.data() + at, N, field.begin());
}

template <std::size_t N>
void PutBytes(std::string& raw, std::size_t at, const std::array<char, N>& field) {
  std::copy_n(field.begin(), N, raw.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

TPKTHeader DecodePKTHeader(std::string_view raw) {
  TPKTHeader h;
  h.OrigNode = GetLE16(raw, 0);
  h.DestNode = GetLE16(raw, 2);
  h.Year = GetLE16(raw, 4);
  h.Month = GetLE16(raw, 6);
  h.Day = GetLE16(raw, 8);
  h.Hour = GetLE16(raw, 10);
  h.Minute = GetLE16(raw, 12);
  h.Second = GetLE16(raw, 14);
  h.Baud = GetLE16(raw, 16);
  h.PktVer = GetLE16(raw, 18);
  h.OrigNet = GetLE16(raw, 20);
  h.DestNet = GetLE16(raw, 22);
  h.ProdCodeLo = GetByte(raw, 24);
  h.ProdRevMajor = GetByte(raw, 25);
  GetBytes(raw, 26, h.Password);
  h.QOrigZone = GetLE16(raw, 34);
  h.QDestZone = GetLE16(raw, 36);
  h.AuxNet = GetLE16(raw, 38);
  h.CapValid = GetLE16(raw, 40);
  h.ProdCodeHi = GetByte(raw, 42);
  h.ProdRevMinor = GetByte(raw, 43);
  h.CapWord = GetLE16(raw, 44);
  h.OrigZone = GetLE16(raw, 46);
  h.DestZone = GetLE16(raw, 48);
  h.OrigPoint = GetLE16(raw, 50);
  h.DestPoint = GetLE16(raw, 52);
  GetBytes(raw, 54, h.ProdData);
  return h;
}

std::string EncodePKTHeader(const TPKTHeader& h) {
  std::string raw(PKTHeaderSize, '\0');
  PutLE16(raw, 0, h.OrigNode);
  PutLE16(raw, 2, h.DestNode);
  PutLE16(raw, 4, h.Year);
  PutLE16(raw, 6, h.Month);
  PutLE16(raw, 8, h.Day);
  PutLE16(raw, 10, h.Hour);
  PutLE16(raw, 12, h.Minute);
  PutLE16(raw, 14, h.Second);
  PutLE16(raw, 16, h.Baud);
  PutLE16(raw, 18, h.PktVer);
  PutLE16(raw, 20, h.OrigNet);
  PutLE16(raw, 22, h.DestNet);
  raw[24] = static_cast<char>(h.ProdCodeLo);
  raw[25] = static_cast<char>(h.ProdRevMajor);
  PutBytes(raw, 26, h.Password);
  PutLE16(raw, 34, h.QOrigZone);
  PutLE16(raw, 36, h.QDestZone);
  PutLE16(raw, 38, h.AuxNet);
  PutLE16(raw, 40, h.CapValid);
  raw[42] = static_cast<char>(h.ProdCodeHi);
  raw[43] = static_cast<char>(h.ProdRevMinor);
  PutLE16(raw, 44, h.CapWord);
  PutLE16(raw, 46, h.OrigZone);
  PutLE16(raw, 48, h.DestZone);
  PutLE16(raw, 50, h.OrigPoint);
  PutLE16(raw, 52, h.DestPoint);
  PutBytes(raw, 54, h.ProdData);
  return raw;
}

TMsgHeader DecodeMsgHeader(std::string_view raw) {
  TMsgHeader h;
  h.OrigNode = GetLE16(raw, 0);
  h.DestNode = GetLE16(raw, 2);
  h.OrigNet = GetLE16(raw, 4);
  h.DestNet = GetLE16(raw, 6);
  h.Attribute = GetLE16(raw, 8);
  h.Cost = GetLE16(raw, 10);
  GetBytes(raw, 12, h.DateTime);
  return h;
}

THeaderKind DecodeHeaderKind(const TPKTHeader& header) {
  const auto swapped = static_cast<std::uint16_t>((header.CapValid >> 8) | (header.CapValid << 8));
  if (swapped == header.CapWord && header.CapWord != 0) return THeaderKind::TwoPlus;
  if (header.PktVer == 2 && header.Baud == 2) return THeaderKind::Type22;
  return THeaderKind::Plain;
}

std::string RouteText(const TPKTHeader& h, THeaderKind kind) {
  struct TEnd {
    std::uint16_t Zone, Net, Node;
    int Point;   // -1: the header names none
  };
  TEnd from{h.QOrigZone, h.OrigNet, h.OrigNode, -1};
  TEnd to{h.QDestZone, h.DestNet, h.DestNode, -1};
  switch (kind) {
    case THeaderKind::Plain:
      break;
    case THeaderKind::TwoPlus:
      from = {h.OrigZone, h.OrigNet, h.OrigNode, h.OrigPoint};
      to = {h.DestZone, h.DestNet, h.DestNode, h.DestPoint};
      break;
    case THeaderKind::Type22:
      // The points stand in the fields of the year and the month.
      from.Point = h.Year;
      to.Point = h.Month;
      break;
  }
  // Read for every packet: the text is made in place, not from a string per number.
  std::string text;
  const auto number = [&text](int value) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
  };
  const auto put = [&](const TEnd& end) {
    number(end.Zone);
    text += ':';
    number(end.Net);
    text += '/';
    number(end.Node);
    if (end.Point < 0) return;
    text += '.';
    number(end.Point);
  };
  put(from);
  text += " -> ";
  put(to);
  return text;
}

namespace {

// 2.2 layout: the origin domain at 38, the destination domain at 46.
constexpr std::size_t OrigDomainAt = 38;
constexpr std::size_t DestDomainAt = 46;

std::string DomainAt(const TPKTHeader& header, std::size_t at) {
  const std::string raw = EncodePKTHeader(header);
  const std::string field = raw.substr(at, DomainSize);
  return field.substr(0, field.find('\0'));
}

}  // namespace

std::string OrigDomain22(const TPKTHeader& header) { return DomainAt(header, OrigDomainAt); }

std::string DestDomain22(const TPKTHeader& header) { return DomainAt(header, DestDomainAt); }

std::uint16_t RealOrigNet(const TPKTHeader& h, THeaderKind kind) {
  if (kind == THeaderKind::TwoPlus && h.OrigNet == 0xFFFF && h.AuxNet != 0) return h.AuxNet;
  return h.OrigNet;
}

std::string MakeGroupKey(const TPKTHeader& h, THeaderKind kind) {
  auto hex = [](std::uint16_t value) { return HexStr(value, 4); };
  if (kind == THeaderKind::Type22) {
    // The points stand in Year and Month; the domains count as their bytes up to the NUL.
    std::string key = hex(h.QOrigZone) + hex(h.OrigNet) + hex(h.OrigNode) + hex(h.Year) +
                      hex(h.QDestZone) + hex(h.DestNet) + hex(h.DestNode) + hex(h.Month) + "D";
    for (const std::string& domain : {OrigDomain22(h), DestDomain22(h)}) {
      std::string field = domain;
      field.resize(DomainSize, '\0');
      for (char ch : field) key += HexStr(static_cast<std::uint8_t>(ch), 2);
    }
    return key;
  }
  if (kind == THeaderKind::Plain) {
    return hex(h.QOrigZone) + hex(h.OrigNet) + hex(h.OrigNode) + "SSSS" +
           hex(h.QDestZone) + hex(h.DestNet) + hex(h.DestNode) + "SSSS";
  }
  const std::uint16_t origNet = RealOrigNet(h, kind);
  return hex(h.OrigZone) + hex(origNet) + hex(h.OrigNode) + hex(h.OrigPoint) +
         hex(h.DestZone) + hex(h.DestNet) + hex(h.DestNode) + hex(h.DestPoint) +
         (origNet != h.OrigNet ? "N" : "");
}

bool IsPointMail(const TPKTHeader& h, THeaderKind kind) {
  return kind == THeaderKind::Plain && h.OrigNet == h.DestNet && h.OrigNode == h.DestNode;
}

}  // namespace korvant
