#include "prodcodes/product_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace korvant {
namespace {

// The CSV read on its own terms, so that the table is compared with the data rather than with a
// second run of the generator's parser.
std::vector<std::vector<std::string>> ReadCsv(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (quoted) {
      if (c == '"' && i + 1 < data.size() && data[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      record.push_back(field);
      field.clear();
      records.push_back(record);
      record.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !record.empty()) {
    record.push_back(field);
    records.push_back(record);
  }
  return records;
}

const std::string CsvName = std::string(KORVANT_DATA_DIR) + "/product-codes.csv";

void ExpectInfo(const TProductInfo& expected, const TProductInfo& actual) {
  EXPECT_EQ(expected.Code, actual.Code);
  EXPECT_EQ(expected.Name, actual.Name);
  EXPECT_EQ(expected.Machine, actual.Machine);
  EXPECT_EQ(expected.Kind, actual.Kind);
  EXPECT_EQ(expected.Author, actual.Author);
  EXPECT_EQ(expected.Address, actual.Address);
  EXPECT_EQ(expected.Dates, actual.Dates);
}

// Rows checked by hand against the list: the ends of the table, the texts longer than their
// fields, a quoted field holding a comma, a row without a machine and a row without an author.
TEST(ProductCodes, RowsCheckedByHand) {
  const TProductInfo cases[] = {
      {0, "Fido", "MS-DOS", "Packer/mailer", "Tom_Jennings", "1:125/111", ""},
      {271, "SLIPgate", "Msdos", "???", "Kieran_Morrissey", "3:634/376", "960723"},
      // Domain_Communication_System: the name is cut after its twentieth character.
      {47, "Domain_Communication", "????", "????", "Hal_Duprie", "1:101/106", ""},
      {254, "No_product_id_alloca", "Any", "Packer", "No_Author", "3:3/20", ""},
      // International_Telecommunications: the author is cut to 20.
      {67, "Phoenix", "MS-DOS", "Packer/mailer", "International_Teleco", "1:296/5", ",930624"},
      // 3:713/600.1701: the address is cut to 12.
      {34, "TMail", "MS-DOS", "Packer", "Larry_Lewis", "3:713/600.17", ""},
      {233, "CrossPoint", "MS-DOS", "Packer/mailer", "Peter_Mandrella", "2:2454/97.80",
       "920713,960601"},
      {208, "LoTek_Vzrul", "", "Packer/mailer", "Kevin_Gates", "1:140/64", "951229"},
  };
  for (const TProductInfo& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.Code);
    ExpectInfo(c, GetProductInfo(c.Code));
    EXPECT_EQ(std::string(c.Name), ProductName(c.Code));
  }
}

TEST(ProductCodes, CodesPastTheTableAreUnknown) {
  for (const std::uint16_t code : {std::uint16_t{272}, std::uint16_t{0x0FFF},
                                   std::uint16_t{65535}}) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    ExpectInfo({code, "Unknown", "None", "None", "No_Author", "3:3/20", ""}, GetProductInfo(code));
    EXPECT_EQ("Unknown", ProductName(code));
  }
}

TEST(ProductCodes, EveryRowIsTheCsvRowCutToItsWidths) {
  const auto records = ReadCsv(CsvName);
  ASSERT_EQ(ProductCount + 1u, records.size()) << CsvName;
  const std::size_t widths[] = {ProductNameWidth,   ProductMachineWidth, ProductKindWidth,
                                ProductAuthorWidth, ProductAddressWidth, ProductDatesWidth};
  for (std::uint16_t code = 0; code < ProductCount; ++code) {
    const std::vector<std::string>& row = records[code + 1u];
    SCOPED_TRACE(testing::Message() << "code " << code);
    ASSERT_EQ(8u, row.size());
    ASSERT_EQ(std::to_string(code), row[1]);
    const TProductInfo info = GetProductInfo(code);
    const std::string_view texts[] = {info.Name,   info.Machine, info.Kind,
                                      info.Author, info.Address, info.Dates};
    EXPECT_EQ(code, info.Code);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(row[i + 2].substr(0, widths[i]), texts[i]) << "column " << i + 2;
    }
  }
}

}  // namespace
}  // namespace korvant
