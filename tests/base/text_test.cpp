#include "base/text.h"
#include "test_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <system_error>

namespace korvant {
namespace {

namespace fs = std::filesystem;

// Each row: what the helper gave, what it must give.
struct TTextCase {
  // Printed on a mismatch: the check sits in one shared loop, so the reported source position
  // cannot tell which row failed.
  const char* What;
  std::string Got;
  std::string Want;
};

// The rows are built before the loop starts, so all helpers of a table have run by the time the
// first result is compared.
void CheckAll(std::initializer_list<TTextCase> cases) {
  for (const TTextCase& c : cases) EXPECT_EQ(c.Want, c.Got) << c.What;
}

TEST(TextHelpers, Numbers) {
  // Several rows sit on a limit. 5000000000 cut to 32 bits would print as 705032704; 65536 is hex
  // 10000, whose low four digits are 0000; and -0.001 at two decimals must lose its minus sign
  // along with its digits.
  CheckAll({
      {"IntToStr negative result code", IntToStr(-10005), "-10005"},
      {"IntToStr zero", IntToStr(0), "0"},
      {"IntToStr unsigned 16-bit field", IntToStr(std::uint16_t{65535}), "65535"},
      {"IntToStr beyond 32 bits", IntToStr(5000000000LL), "5000000000"},
      {"RealToStr zero", RealToStr(0.0, 0, 2), "0.00"},
      {"RealToStr 12.5", RealToStr(12.5, 0, 2), "12.50"},
      {"RealToStr rounds up", RealToStr(2.0 / 3.0, 0, 2), "0.67"},
      {"RealToStr rounds down", RealToStr(1.234, 0, 2), "1.23"},
      {"RealToStr negative", RealToStr(-3.14159, 0, 3), "-3.142"},
      {"RealToStr negative that rounds to zero", RealToStr(-0.001, 0, 2), "0.00"},
      {"RealToStr width pads in front", RealToStr(1.5, 7, 2), "   1.50"},
      {"RealToStr width smaller than text", RealToStr(123.456, 3, 1), "123.5"},
      {"RealToStr no decimals", RealToStr(2.7, 0, 0), "3"},
      {"HexStr 1", HexStr(1, 4), "0001"},
      {"HexStr 65535", HexStr(65535, 4), "FFFF"},
      {"HexStr 65536 keeps low bits", HexStr(65536, 4), "0000"},
      {"HexStr 8 digits", HexStr(0x258173CAu, 8), "258173CA"},
      {"HexStr no digits", HexStr(0xABCu, 0), ""},
  });
}

TEST(TextHelpers, Texts) {
  CheckAll({
      {"PadLeft short", PadLeft("7", '0', 2), "07"},
      {"PadLeft longer text whole", PadLeft("123", '0', 2), "123"},
      {"PadRight", PadRight("ab", '.', 5), "ab..."},
      {"PadRight cut to 255", PadRight("x", '-', 400), "x" + std::string(254, '-')},
      {"FillStr 60", FillStr('*', 60), std::string(60, '*')},
      {"FillStr 255", FillStr('*', 255), std::string(255, '*')},
      {"FillStr 256", FillStr('*', 256), ""},
      {"FillStr negative", FillStr('*', -1), ""},
      // "Grüße" -> "GRÜßE": ü becomes Ü, ß stays.
      {"UpCaseStr umlaut, sharp s stays", UpCaseStr("Gr\x81\xE1" "e"), "GR\x9A\xE1" "E"},
      {"UpCaseStr ae oe, accents stay", UpCaseStr("\x84\x94\x82z{"), "\x8E\x99\x82Z{"},
      // Long texts go eight bytes at a time: the letters' neighbours stay, in every position of
      // a word, and a word with an umlaut in it is still upper-cased.
      {"UpCaseStr long, letter edges", UpCaseStr("`az{@AZ[ `az{@AZ[ re: hello w\x94rld\x81!~"),
       "`AZ{@AZ[ `AZ{@AZ[ RE: HELLO W\x99RLD\x9A!~"},
      {"TrimBlanks keeps tab", TrimBlanks("  x\t "), "x\t"},
      {"TrimBlanks all blanks", TrimBlanks("   "), ""},
      {"TrimBlanks inner blanks stay", TrimBlanks(" a b "), "a b"},
  });
}

TEST(TextHelpers, SplitPath) {
  struct TCase {
    const char* Path;
    const char* Dir;
    const char* Name;
    const char* Ext;
  };
  // Asked at run time so that one table serves both platforms; only the backslash and drive rows
  // depend on it.
  const bool windows = korvant::testing::IsWindowsBuild();
  const TCase cases[] = {
      {"/in/ABC.PKT", "/in/", "ABC", ".PKT"},
      {"ABC", "", "ABC", ""},
      {"dir.d/a.b.pkt", "dir.d/", "a.b", ".pkt"},   // last dot of the name part only
      {"out/", "out/", "", ""},
      {"x/.hidden", "x/", "", ".hidden"},
      // A backslash is no separator on Linux; on Windows it is, and so is the drive's colon.
      {"C:\\IN\\ABC.PKT", windows ? "C:\\IN\\" : "", windows ? "ABC" : "C:\\IN\\ABC", ".PKT"},
      {"C:ABC.PKT", windows ? "C:" : "", windows ? "ABC" : "C:ABC", ".PKT"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    const TPathParts parts = SplitPath(c.Path);
    EXPECT_EQ(c.Dir, parts.Dir);
    EXPECT_EQ(c.Name, parts.Name);
    EXPECT_EQ(c.Ext, parts.Ext);
    // Ties the two helpers together: NameAndExt must equal the name and extension that SplitPath
    // finds, also when one or both are empty, as for "out/".
    EXPECT_EQ(std::string(c.Name) + c.Ext, NameAndExt(c.Path));
  }
  // The path has 405 bytes and its last part 204, so a limit of 255 on the path as a whole would
  // show here.
  const std::string longPath = std::string(200, 'd') + "/" + std::string(200, 'n') + ".pkt";
  EXPECT_EQ(200u + 4u, NameAndExt(longPath).size()) << "names are never cut";
}

TEST(TextHelpers, DatesAndTimes) {
  // The last field holds hundredths of a second, which neither text shows.
  const TDateTime when{1999, 3, 5, 9, 7, 3, 45};
  EXPECT_EQ("05 Mar 99 09:07:03", MsgDateText(when));
  EXPECT_EQ("01 Dec 00 23:59:58", MsgDateText(TDateTime{2000, 12, 1, 23, 59, 58, 0}));
  EXPECT_EQ("05 MAR 09:07:03 KORV ", LogTimeStamp(when));
  // The stamp has a fixed width: 15 characters of date and time plus the 6 of " KORV ".
  EXPECT_EQ(21u, LogTimeStamp(TDateTime{2023, 11, 30, 0, 0, 0, 0}).size());
  // The upper half is the date, (1998 - 1980) * 512 + 12 * 32 + 1 = 0x2581; the lower half is the
  // time, 14 * 2048 + 30 * 32 + 20 / 2 = 0x73CA.
  EXPECT_EQ(0x258173CAu, PackedDateTime(TDateTime{1998, 12, 1, 14, 30, 20, 0}));
  // Odd seconds lose their last bit; the year field takes the top seven bits.
  EXPECT_EQ(0xFF9FBF7Du, PackedDateTime(TDateTime{2107, 12, 31, 23, 59, 59, 0}));
}

TEST(TextHelpers, FileExistsFindsOrdinaryFilesOnly) {
  const fs::path dir = fs::temp_directory_path() / ("korvant_text_test_" + std::to_string(korvant::testing::ProcessId()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "plain.log") << "x";
  std::ofstream(dir / ".hidden.log") << "x";
  std::ofstream(dir / "sub" / "in.pkt") << "x";
  // Windows gives the right to make links to few users; the link cases need them.
  std::error_code noLinks;
  fs::create_symlink(dir / "plain.log", dir / "link.log", noLinks);
  if (!noLinks) fs::create_symlink(dir / "gone.log", dir / "dangling.log", noLinks);

  struct TCase {
    std::string Name;
    bool Exists;
  };
  const std::string base = dir.string() + "/";
  const bool windows = korvant::testing::IsWindowsBuild();
  std::vector<TCase> cases = {
      {base + "plain.log", true},
      {base + "sub/in.pkt", true},
      {base + ".hidden.log", false},
      {base + "sub", false},             // a directory
      {base + "missing.log", false},
      {base + "*.log", false},           // no wildcards: one exact name
      {base + "PLAIN.LOG", windows},     // names are case-sensitive, but not on Windows
      {"", false},
  };
  if (!noLinks) {
    cases.push_back({base + "link.log", true});   // counts by its target
    cases.push_back({base + "dangling.log", false});
  }
  for (const TCase& c : cases)
    EXPECT_EQ(c.Exists, FileExists(SystemFileSystem(), c.Name)) << c.Name;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvant
