/*
 * Builds packet files as byte strings in memory and moves them to and from disk. PacketBytes lays
 * out one header, then appends each message in the order given and closes with a zero word;
 * EchoText and FidoDate prepare strings that a caller puts into a message form beforehand. Headers
 * start as zero-filled strings of fixed size and are patched at absolute offsets, so whatever is
 * not written stays zero. Nothing here checks field contents, which lets a caller build odd
 * packets on purpose.
 */
#include "pktgen.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace korvant::pktgen {

// The string must already reach at + 1, since indexing does not grow it. 0x0100 is stored as 00
// 01.
void PutLE16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

std::uint16_t GetLE16(const std::string& bytes, std::size_t at) {
  // Going through uint8_t first stops a signed char from spreading its sign bit: F0 00 reads as
  // 240, not as 0xFFF0.
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

namespace {

std::string HeaderBytes22(const THeaderForm& form) {
  std::string raw(58, '\0');
  PutLE16(raw, 0, form.Orig.Node);
  PutLE16(raw, 2, form.Dest.Node);
  PutLE16(raw, 4, form.Orig.Point);
  PutLE16(raw, 6, form.Dest.Point);
  PutLE16(raw, 16, 2);   // sub-version
  PutLE16(raw, 18, form.PktVer);
  PutLE16(raw, 20, form.Orig.Net);
  PutLE16(raw, 22, form.Dest.Net);
  raw[24] = static_cast<char>(form.ProdCodeLo);
  raw[25] = static_cast<char>(form.RevMajor);
  // The limit of 8 keeps a long password out of the zone at 34. A shorter one is padded with NULs,
  // while one of exactly 8 bytes has no NUL after it.
  for (std::size_t i = 0; i < form.Password.size() && i < 8; ++i) raw[26 + i] = form.Password[i];
  PutLE16(raw, 34, form.Orig.Zone);
  PutLE16(raw, 36, form.Dest.Zone);
  for (std::size_t i = 0; i < form.OrigDomain.size() && i < 8; ++i) raw[38 + i] = form.OrigDomain[i];
  for (std::size_t i = 0; i < form.DestDomain.size() && i < 8; ++i) raw[46 + i] = form.DestDomain[i];
  return raw;
}

}  // namespace

std::string HeaderBytes(const THeaderForm& form) {
  if (form.Type22) return HeaderBytes22(form);
  std::string raw(58, '\0');
  PutLE16(raw, 0, form.Orig.Node);
  PutLE16(raw, 2, form.Dest.Node);
  PutLE16(raw, 4, static_cast<std::uint16_t>(form.Year));
  // Month goes out as given, counted from 0, whereas FidoDate counts from 1: December is 11 here
  // and 12 there.
  PutLE16(raw, 6, static_cast<std::uint16_t>(form.Month));
  PutLE16(raw, 8, static_cast<std::uint16_t>(form.Day));
  PutLE16(raw, 10, static_cast<std::uint16_t>(form.Hour));
  PutLE16(raw, 12, static_cast<std::uint16_t>(form.Minute));
  PutLE16(raw, 14, static_cast<std::uint16_t>(form.Second));
  PutLE16(raw, 16, 0);
  PutLE16(raw, 18, form.PktVer);
  PutLE16(raw, 20, form.Orig.Net);
  PutLE16(raw, 22, form.Dest.Net);
  raw[24] = static_cast<char>(form.ProdCodeLo);
  raw[25] = static_cast<char>(form.RevMajor);
  for (std::size_t i = 0; i < form.Password.size() && i < 8; ++i) raw[26 + i] = form.Password[i];
  PutLE16(raw, 34, form.Orig.Zone);
  PutLE16(raw, 36, form.Dest.Zone);
  PutLE16(raw, 38, form.AuxNet);
  if (form.TwoPlus) {
    // Offset 40 gets 00 01 and offset 44 gets 01 00, so the two words mirror each other byte for
    // byte.
    PutLE16(raw, 40, 0x0100);  // CapValid: CapWord with its bytes exchanged
    PutLE16(raw, 44, 0x0001);
  }
  raw[42] = static_cast<char>(form.ProdCodeHi);
  raw[43] = static_cast<char>(form.RevMinor);
  PutLE16(raw, 46, form.TwoPlus ? form.Orig.Zone : 0);
  PutLE16(raw, 48, form.TwoPlus ? form.Dest.Zone : 0);
  // A plain header has no other place for the points, so they are lost there; the zones still
  // stand at 34 and 36.
  PutLE16(raw, 50, form.TwoPlus ? form.Orig.Point : 0);
  PutLE16(raw, 52, form.TwoPlus ? form.Dest.Point : 0);
  return raw;
}

std::string MessageBytes(const TMsgForm& form) {
  std::string raw(34, '\0');
  PutLE16(raw, 0, form.Type);
  PutLE16(raw, 2, form.OrigNode);
  PutLE16(raw, 4, form.DestNode);
  PutLE16(raw, 6, form.OrigNet);
  PutLE16(raw, 8, form.DestNet);
  PutLE16(raw, 10, form.Attribute);
  PutLE16(raw, 12, form.Cost);
  // Stopping at 19 leaves byte 33 as NUL even when the date is too long.
  for (std::size_t i = 0; i < form.DateTime.size() && i < 19; ++i) raw[14 + i] = form.DateTime[i];
  if (form.RawFields) {
    raw += form.To + form.From + form.Subject;
  } else {
    raw += form.To + '\0' + form.From + '\0' + form.Subject + '\0';
  }
  raw += form.Text;
  raw += '\0';
  return raw;
}

std::string PacketBytes(const THeaderForm& header, const std::vector<TMsgForm>& messages) {
  std::string raw = HeaderBytes(header);
  for (const TMsgForm& m : messages) raw += MessageBytes(m);
  // This zero word stands where the next message's type would be, marking the end. With no
  // messages the packet is 60 bytes.
  raw += std::string(2, '\0');
  return raw;
}

std::string EchoText(const std::string& area, const std::string& body, const std::string& msgid) {
  std::string t = "AREA:" + area + "\r";
  // A hex escape swallows every hex digit after it, so text beginning with A to F would need a
  // split literal; M and P are not hex digits.
  t += "\x01MSGID: " + msgid + "\r";
  t += "\x01PID: pktgen 1\r";
  t += body;
  // Keeps the tear line at the start of its own line, without adding a blank line for an empty
  // body.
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

std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8Text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps line-end bytes from being translated on Windows. If the open fails, the
  // write does nothing and the result is false.
  std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  // A file that cannot be opened gives an empty string, just as an empty file does.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace korvant::pktgen
