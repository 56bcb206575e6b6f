// Runs the table generator on damaged copies of the real CSV: every damage that would shift or
// lose a row must stop it, and it must then leave no output behind for the build to compile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

using TLines = std::vector<std::string>;   // the records of the CSV, line ends removed

// Splits at CR LF only, so a lone LF would stay inside its record. A last record without a line
// end is kept. A file that cannot be opened gives no lines, which the count in SetUp then reports.
TLines ReadLines(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TLines lines;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t end = data.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(data.substr(pos));
      break;
    }
    lines.push_back(data.substr(pos, end - pos));
    // Steps over both bytes of CR LF. When the file ends with a line end, pos reaches the size
    // here and no empty record is added.
    pos = end + 2;
  }
  return lines;
}

class GenProductTable : public testing::Test {
 protected:
  void SetUp() override {
    Lines_ = ReadLines(std::string(KORVANT_DATA_DIR) + "/product-codes.csv");
    // The header takes index 0, so code n stands at index n + 1. The damage cases below count on
    // this: index 11 is code 10.
    ASSERT_EQ(273u, Lines_.size());   // the header and codes 0 to 271
    const std::string testName = testing::UnitTest::GetInstance()->current_test_info()->name();
    // Each test gets a directory named after itself, so tests run side by side do not overwrite
    // each other's codes.csv.
    Dir_ = fs::path(testing::TempDir()) / ("gen_product_table_" + testName);
    fs::remove_all(Dir_);
    fs::create_directories(Dir_);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed clean-up cannot fail a test that
    // passed.
    std::error_code ignored;
    fs::remove_all(Dir_, ignored);
  }

  // Writes the lines with the given line end and runs the generator; returns its status.
  int Run(const TLines& lines, const std::string& lineEnd, const std::string& outName) {
    const fs::path csv = Dir_ / "codes.csv";
    {
      // The inner scope closes and flushes the stream before the generator starts; otherwise it
      // could read a CSV that is cut short. Binary mode keeps the requested line end as given.
      std::ofstream out(csv, std::ios::binary);
      for (const std::string& line : lines) out << line << lineEnd;
    }
    // Its complaints go to the captured error output, which the test does not read.
    return korvant::testing::RunProgramAs(KORVANT_GEN_PRODUCT_TABLE, Dir_.string(),
                                          {csv.string(), (Dir_ / outName).string()})
        .ExitStatus;
  }

  bool Exists(const std::string& name) const { return fs::exists(Dir_ / name); }

  static std::string ReadFile(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  TLines Lines_;
  fs::path Dir_;
};

TEST_F(GenProductTable, TheShippedCsvPassesWithEitherLineEnd) {
  ASSERT_EQ(0, Run(Lines_, "\r\n", "crlf.cpp"));
  ASSERT_EQ(0, Run(Lines_, "\n", "lf.cpp"));
  const std::string table = ReadFile(Dir_ / "crlf.cpp");
  EXPECT_EQ(table, ReadFile(Dir_ / "lf.cpp"));
  // The closing quote belongs to the search: the name Domain_Communication_System has to end after
  // its twentieth character. The next check rules out a twenty-first.
  EXPECT_NE(std::string::npos, table.find("\"Domain_Communication\""));
  EXPECT_EQ(std::string::npos, table.find("Domain_Communication_"));
  EXPECT_FALSE(Exists("crlf.cpp.tmp"));
}

TEST_F(GenProductTable, DamagedCsvStopsTheBuild) {
  struct Case {
    const char* what;
    std::function<void(TLines&)> damage;
  };
  // Each case makes one change to the good lines. For code_hex, index 11 holds code 10, written
  // 000A, and 000B then contradicts the decimal column. In the row past the end, 0110 is the
  // correct hex for 272, so only the number of rows is wrong.
  const Case cases[] = {
      {"a row missing in the middle", [](TLines& l) { l.erase(l.begin() + 101); }},
      {"the last row missing", [](TLines& l) { l.pop_back(); }},
      {"a row past 271", [](TLines& l) { l.push_back("0110,272,Extra,,,,,"); }},
      {"two rows swapped", [](TLines& l) { std::swap(l[6], l[7]); }},
      {"a code doubled", [](TLines& l) { l[12] = l[11]; }},
      {"code_hex disagreeing", [](TLines& l) { l[11].replace(0, 4, "000B"); }},
      {"a field missing", [](TLines& l) { l[3] = "0002,2,SEAdog,MS-DOS,Packer/mailer,x"; }},
      {"a field too many", [](TLines& l) { l[3] += ",extra"; }},
      {"a quote never closed", [](TLines& l) { l.back() = "010F,271,SLIPgate,,,,,\"960723"; }},
      {"a quote inside a plain field", [](TLines& l) { l[5] = "0004,4,Sl\"ick,,,,,"; }},
      {"a renamed column", [](TLines& l) { l[0].replace(l[0].find("name"), 4, "title"); }},
      {"no row without an author", [](TLines& l) {
         // Every row is changed, because a single No_Author left over would mean the condition
         // under test is not met.
         for (std::string& line : l) {
           const std::size_t at = line.find("No_Author");
           if (at != std::string::npos) line.replace(at, 9, "Somebody");
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for every case, so that damages do not add up and hide which one was refused.
    TLines lines = Lines_;
    c.damage(lines);
    EXPECT_NE(0, Run(lines, "\r\n", "table.cpp"));
    // All cases share this output name and directory, so a file left behind by one case would also
    // fail those after it.
    EXPECT_FALSE(Exists("table.cpp"));
    EXPECT_FALSE(Exists("table.cpp.tmp"));
  }
}

}  // namespace
