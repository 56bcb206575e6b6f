// The two fixed records of a packet file: the 58-byte packet header and the 32 bytes that follow
// the type word of every packed message. Both are plain records with one field per stored
// number; Decode/Encode are the only way between them and file bytes (no struct is ever laid
// over the bytes), and pkt_format.cpp is the only place that knows the offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvant {

inline constexpr std::size_t PKTHeaderSize = 58;
inline constexpr std::size_t MsgTypeSize = 2;       // the type word in front of TMsgHeader
inline constexpr std::size_t MsgHeaderSize = 32;
inline constexpr std::size_t MsgDateTimeSize = 20;  // "DD Mon YY  HH:MM:SS" and a NUL
inline constexpr std::size_t GroupKeyLen = 32;

struct TPKTHeader {
  std::uint16_t OrigNode = 0;
  std::uint16_t DestNode = 0;
  std::uint16_t Year = 0;       // four digits
  std::uint16_t Month = 0;      // 0 for January to 11 for December
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint16_t Baud = 0;
  std::uint16_t PktVer = 0;     // 2 for every packet we accept
  std::uint16_t OrigNet = 0;
  std::uint16_t DestNet = 0;
  std::uint8_t ProdCodeLo = 0;
  std::uint8_t ProdRevMajor = 0;
  std::array<char, 8> Password{};
  std::uint16_t QOrigZone = 0;  // zones of a plain header
  std::uint16_t QDestZone = 0;
  std::uint16_t AuxNet = 0;
  std::uint16_t CapValid = 0;   // CapWord with its bytes exchanged, in a 2+ header
  std::uint8_t ProdCodeHi = 0;
  std::uint8_t ProdRevMinor = 0;
  std::uint16_t CapWord = 0;
  std::uint16_t OrigZone = 0;   // zones and points of a 2+ header
  std::uint16_t DestZone = 0;
  std::uint16_t OrigPoint = 0;
  std::uint16_t DestPoint = 0;
  std::array<char, 4> ProdData{};

  bool operator==(const TPKTHeader&) const = default;
};

struct TMsgHeader {
  std::uint16_t OrigNode = 0;
  std::uint16_t DestNode = 0;
  std::uint16_t OrigNet = 0;
  std::uint16_t DestNet = 0;
  std::uint16_t Attribute = 0;
  std::uint16_t Cost = 0;
  std::array<char, MsgDateTimeSize> DateTime{};

  bool operator==(const TMsgHeader&) const = default;
};

// raw.size() must be PKTHeaderSize.
TPKTHeader DecodePKTHeader(std::string_view raw);
std::string EncodePKTHeader(const TPKTHeader& header);

// raw.size() must be MsgHeaderSize: the bytes behind the type word.
TMsgHeader DecodeMsgHeader(std::string_view raw);

// The kind of a packet header, which decides where its addresses stand. It is decoded once,
// by DecodeHeaderKind, and kept beside the header (TPKTBase::Kind).
enum class THeaderKind : std::uint8_t {
  Plain,     // type 2: zones in QOrigZone and QDestZone, no points
  TwoPlus,   // 2+: capability words that agree; zones and points of its own
  Type22,    // 2.2: a plain header with sub-version 2; points in Year and Month, domains
};

// A header is 2+ when CapValid is CapWord with its bytes exchanged and CapWord is not 0; no
// single capability bit is consulted. Of the other headers, one whose PktVer is 2 and whose word
// at offset 16, the baud rate of the other kinds, is its sub-version 2 is a 2.2 header; every
// other header is plain.
//
// A 2.2 header has its fields elsewhere: the origin and destination points at offsets 4 and 6
// (Year and Month of the record), eight reserved bytes up to offset 16, the zones at 34 and 36,
// and the origin and destination domains, eight bytes each, at 38 and 46. Every field of such a
// header belongs to its sender; nothing stamps it.
THeaderKind DecodeHeaderKind(const TPKTHeader& header);

// Origin and destination as the header's kind names them: "2:240/5 -> 2:240/6" for a plain
// header, "2:240/5.1 -> 2:240/5.0" for a 2+ header, and for a 2.2 header the plain addresses with
// the points of its Year and Month fields. Numbers in decimal; the domains are not shown.
std::string RouteText(const TPKTHeader& header, THeaderKind kind);

inline constexpr std::size_t DomainSize = 8;
// The domain of a 2.2 header as text: its bytes up to the first NUL.
std::string OrigDomain22(const TPKTHeader& header);
std::string DestDomain22(const TPKTHeader& header);

// The origin net of a 2+ header: a point that writes net 65535 there (the FSC-0048 form) keeps
// its boss's real net in AuxNet. Every other header's OrigNet stands as it is.
std::uint16_t RealOrigNet(const TPKTHeader& header, THeaderKind kind);

// Origin and destination as 32 hex digits: zone, net, node, point of each side; a plain header
// has no points and writes "SSSS" in their place, so it never shares a key with a 2+ header.
// Two variants add a tail, so that they group only with their own kind: a 2.2 header its points
// in place of "SSSS" and "D" with the hex digits of both domains; a 2+ header of the FSC-0048
// form is keyed by its real origin net and ends in "N".
std::string MakeGroupKey(const TPKTHeader& header, THeaderKind kind);

// Point mail: a plain header (not 2.2) whose origin net and node are its destination's, as a
// point's mail to its boss looks without the point numbers of a 2+ header.
bool IsPointMail(const TPKTHeader& header, THeaderKind kind);

}  // namespace korvant
