// An independent reader of packet files for end-to-end tests: it walks the bytes by the format's
// rules without using the program's own packet code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvant::testing {

struct TParsedMsg {
  std::string Bytes;     // the packed message, type word to the NUL of the text
  std::string To, From, Subject, Text;   // without their NULs
  std::uint16_t Attribute = 0;
  std::string Area;      // the tag of a first "AREA:" line, or empty
};

struct TParsedPkt {
  std::string Header;    // 58 bytes
  std::vector<TParsedMsg> Messages;
  bool Terminated = false;   // ended with a zero type word
  std::string Trailing;  // bytes behind the terminator
};

// Fields are read with the limits of a reader: names 40, subject 72 bytes (counts with NUL).
TParsedPkt ParsePacket(const std::string& bytes);
TParsedPkt ParsePacketFile(const std::string& path);

}  // namespace korvant::testing
