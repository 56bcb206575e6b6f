#include "pktgen.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace korvant::pktgen {

void PutLE16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

std::uint16_t GetLE16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

std::string HeaderBytes(const THeaderSpec& spec) {
  std::string raw(58, '\0');
  PutLE16(raw, 0, spec.Orig.Node);
  PutLE16(raw, 2, spec.Dest.Node);
  PutLE16(raw, 4, static_cast<std::uint16_t>(spec.Year));
  PutLE16(raw, 6, static_cast<std::uint16_t>(spec.Month));
  PutLE16(raw, 8, static_cast<std::uint16_t>(spec.Day));
  PutLE16(raw, 10, static_cast<std::uint16_t>(spec.Hour));
  PutLE16(raw, 12, static_cast<std::uint16_t>(spec.Minute));
  PutLE16(raw, 14, static_cast<std::uint16_t>(spec.Second));
  PutLE16(raw, 16, 0);
  PutLE16(raw, 18, spec.PktVer);
  PutLE16(raw, 20, spec.Orig.Net);
  PutLE16(raw, 22, spec.Dest.Net);
  raw[24] = static_cast<char>(spec.ProdCodeLo);
  raw[25] = static_cast<char>(spec.RevMajor);
  for (std::size_t i = 0; i < spec.Password.size() && i < 8; ++i) raw[26 + i] = spec.Password[i];
  PutLE16(raw, 34, spec.Orig.Zone);
  PutLE16(raw, 36, spec.Dest.Zone);
  PutLE16(raw, 38, spec.AuxNet);
  if (spec.TwoPlus) {
    PutLE16(raw, 40, 0x0100);  // CapValid: CapWord with its bytes exchanged
    PutLE16(raw, 44, 0x0001);
  }
  raw[42] = static_cast<char>(spec.ProdCodeHi);
  raw[43] = static_cast<char>(spec.RevMinor);
  PutLE16(raw, 46, spec.TwoPlus ? spec.Orig.Zone : 0);
  PutLE16(raw, 48, spec.TwoPlus ? spec.Dest.Zone : 0);
  PutLE16(raw, 50, spec.TwoPlus ? spec.Orig.Point : 0);
  PutLE16(raw, 52, spec.TwoPlus ? spec.Dest.Point : 0);
  return raw;
}

std::string MessageBytes(const TMsgSpec& spec) {
  std::string raw(34, '\0');
  PutLE16(raw, 0, spec.Type);
  PutLE16(raw, 2, spec.OrigNode);
  PutLE16(raw, 4, spec.DestNode);
  PutLE16(raw, 6, spec.OrigNet);
  PutLE16(raw, 8, spec.DestNet);
  PutLE16(raw, 10, spec.Attribute);
  PutLE16(raw, 12, spec.Cost);
  for (std::size_t i = 0; i < spec.DateTime.size() && i < 19; ++i) raw[14 + i] = spec.DateTime[i];
  if (spec.RawFields) {
    raw += spec.To + spec.From + spec.Subject;
  } else {
    raw += spec.To + '\0' + spec.From + '\0' + spec.Subject + '\0';
  }
  raw += spec.Text;
  raw += '\0';
  return raw;
}

std::string PacketBytes(const THeaderSpec& header, const std::vector<TMsgSpec>& messages) {
  std::string raw = HeaderBytes(header);
  for (const TMsgSpec& m : messages) raw += MessageBytes(m);
  raw += std::string(2, '\0');
  return raw;
}

std::string EchoText(const std::string& area, const std::string& body, const std::string& msgid) {
  std::string t = "AREA:" + area + "\r";
  t += "\x01MSGID: " + msgid + "\r";
  t += "\x01PID: pktgen 1\r";
  t += body;
  if (!body.empty() && body.back() != '\r') t += "\r";
  t += "--- pktgen\r";
  t += " * Origin: A test node (2:240/5)\r";
  t += "SEEN-BY: 240/5 6\r";
  t += "\x01PATH: 240/5\r";
  return t;
}

std::string FidoDate(int day, int month, int year, int hour, int minute, int second) {
  static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %02d  %02d:%02d:%02d", day % 100,
                names[(month + 11) % 12], year % 100, hour % 100, minute % 100, second % 100);
  return buf;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace korvant::pktgen
