// A packet writer of its own, independent of the program's packet code: tests, the sample inbound
// and the benchmark build their input with it, so that the program is checked against bytes it
// did not make itself. Every number is written low byte first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvant::pktgen {

struct TAddr {
  std::uint16_t Zone = 2, Net = 240, Node = 5, Point = 0;
};

struct THeaderForm {
  TAddr Orig;
  TAddr Dest{2, 240, 6, 0};
  bool TwoPlus = true;          // FSC-0039 capability words; false: a plain type-2 header
  std::uint16_t PktVer = 2;
  std::uint8_t ProdCodeLo = 0xFE, ProdCodeHi = 0, RevMajor = 1, RevMinor = 0;
  std::string Password;         // up to 8 bytes
  int Year = 1998, Month = 11, Day = 1, Hour = 12, Minute = 0, Second = 0;  // Month 0..11
  std::uint16_t AuxNet = 0;
  // The type 2.2 layout: points at 4 and 6, sub-version 2 at 16, zones at 34 and 36, the
  // domains (up to 8 bytes each) at 38 and 46; TwoPlus, the date, AuxNet, ProdCodeHi and
  // RevMinor are not written.
  bool Type22 = false;
  std::string OrigDomain, DestDomain;
};

struct TMsgForm {
  std::uint16_t Type = 2;
  std::uint16_t OrigNode = 5, DestNode = 6, OrigNet = 240, DestNet = 240;
  std::uint16_t Attribute = 0, Cost = 0;
  std::string DateTime = "01 Dec 98  12:00:00";  // padded with NULs to 20 bytes
  std::string To = "All";
  std::string From = "Sysop";
  std::string Subject = "Test";
  std::string Text;             // the body as it stands, without its NUL
  // When set, the name and subject fields are written exactly as given (no NUL added).
  bool RawFields = false;
};

std::string HeaderBytes(const THeaderForm& form);                  // 58 bytes
std::string MessageBytes(const TMsgForm& form);                    // type word to text NUL
std::string PacketBytes(const THeaderForm& header, const std::vector<TMsgForm>& messages);

// An echomail text: "AREA:" line, kludges, body lines, tear line, origin and SEEN-BY/PATH.
std::string EchoText(const std::string& area, const std::string& body,
                     const std::string& msgid = "2:240/5 12345678");

// "DD Mon YY  HH:MM:SS" for the message date field.
std::string FidoDate(int day, int month /*1..12*/, int year, int hour, int minute, int second);

void PutLE16(std::string& bytes, std::size_t at, std::uint16_t value);
std::uint16_t GetLE16(const std::string& bytes, std::size_t at);

// Paths are UTF-8 text, as the program keeps them. On Linux the bytes go to the system as they
// stand (a lone byte beyond ASCII too); on Windows they become the UTF-16 names the system keeps,
// not text of the ANSI code page.
std::filesystem::path Utf8Path(const std::string& path);
std::string Utf8Text(const std::filesystem::path& path);

bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace korvant::pktgen
