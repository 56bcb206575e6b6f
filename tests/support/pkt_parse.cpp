/*
 * Takes a packet apart into its 58-byte header, its messages and the bytes behind the end mark.
 * Malformed input raises no error: parsing stops there and the messages completed so far are
 * returned, with Terminated set only when a zero type was met.
 */
#include "pkt_parse.h"

#include "pktgen.h"

#include <fstream>
#include <iterator>

namespace korvant::testing {
namespace {

// The limit includes the closing NUL: 40 allows 39 characters and the NUL. If no NUL comes within
// it, the next field starts right after the last byte taken.
std::string Field(const std::string& bytes, std::size_t& pos, std::size_t limit) {
  std::string value;
  std::size_t count = 0;
  while (pos < bytes.size() && count < limit) {
    char ch = bytes[pos++];
    ++count;
    if (ch == '\0') return value;
    value += ch;
  }
  return value;
}

}  // namespace

TParsedPkt ParsePacket(const std::string& bytes) {
  TParsedPkt pkt;
  if (bytes.size() < 58) return pkt;
  pkt.Header = bytes.substr(0, 58);
  std::size_t pos = 58;
  while (pos + 2 <= bytes.size()) {
    // Low byte first; the unsigned casts keep bytes from 0x80 up from being sign-extended.
    auto type = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[pos]) |
                                           static_cast<std::uint8_t>(bytes[pos + 1]) << 8);
    if (type == 0) {
      pkt.Terminated = true;
      pkt.Trailing = bytes.substr(pos + 2);
      return pkt;
    }
    // A message cut off within its fixed 34 bytes is dropped.
    if (pos + 34 > bytes.size()) break;
    TParsedMsg m;
    const std::size_t start = pos;
    m.Attribute = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[pos + 10]) |
                                             static_cast<std::uint8_t>(bytes[pos + 11]) << 8);
    pos += 34;
    m.To = Field(bytes, pos, 40);
    m.From = Field(bytes, pos, 40);
    m.Subject = Field(bytes, pos, 72);
    std::size_t nul = bytes.find('\0', pos);
    if (nul == std::string::npos) break;
    m.Text = bytes.substr(pos, nul - pos);
    pos = nul + 1;
    m.Bytes = bytes.substr(start, pos - start);
    // "AREA:TEST\r" has its CR at 9, so 9 - 5 = 4 characters are taken: "TEST". Without a CR the
    // count is huge and the whole rest is taken.
    if (m.Text.rfind("AREA:", 0) == 0) m.Area = m.Text.substr(5, m.Text.find('\r') - 5);
    pkt.Messages.push_back(std::move(m));
  }
  return pkt;
}

TParsedPkt ParsePacketFile(const std::string& path) {
  return ParsePacket(pktgen::ReadFile(path));
}

}  // namespace korvant::testing
