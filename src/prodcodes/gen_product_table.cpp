// Build-time tool: turns data/product-codes.csv into the C++ source of the product code table.
//
//   gen_product_table <product-codes.csv> <output.cpp>
//
// The CSV is the one place where the rows live. It follows RFC 4180: fields separated by ",",
// records ended by CR LF, a field in double quotes may hold "," and line ends, and a doubled
// quote inside it stands for one quote. A bare LF is taken as a record end as well, so that a
// checkout that converted the line ends still builds. The first record names the columns
// code_hex,code,name,machine,kind,author,address,dates; then come exactly ProductCount rows, code
// i in row i, without gaps. Anything else stops the build with a message naming the record: a
// table with a hole or a shifted row would name the wrong program for every packet after it.
//
// Each text is cut to the width of its field here, once, so the program never cuts at run time.
// The output is written only when the whole file has been checked, first under a temporary name
// and then renamed, so a failed run never leaves a half table for the next build to compile.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "prodcodes/product_codes.h"

namespace {

using TRecord = std::vector<std::string>;

struct TCsvRecord {
  int Line = 0;   // line of the file where the record starts
  TRecord Fields;
};

constexpr std::string_view ExpectedHeader[] = {"code_hex", "code",   "name",    "machine",
                                               "kind",     "author", "address", "dates"};
constexpr std::size_t ColumnCount = std::size(ExpectedHeader);

// Columns 2 to 7 in the order of TProductInfo's texts, with their widths.
constexpr std::size_t TextWidths[] = {
    korvant::ProductNameWidth,   korvant::ProductMachineWidth, korvant::ProductKindWidth,
    korvant::ProductAuthorWidth, korvant::ProductAddressWidth, korvant::ProductDatesWidth};

const std::string_view NoAuthor = "No_Author";

std::string SourceName;   // for messages

bool Fail(int line, const std::string& text) {
  std::fprintf(stderr, "%s:%d: %s\n", SourceName.c_str(), line, text.c_str());
  return false;
}

// Splits the whole file into records. Returns false (after a message) on a quoting error.
bool ParseCsv(std::string_view data, std::vector<TCsvRecord>& records) {
  std::size_t pos = 0;
  int line = 1;
  while (pos < data.size()) {
    TCsvRecord record;
    record.Line = line;
    bool recordDone = false;
    while (!recordDone) {
      std::string field;
      if (pos < data.size() && data[pos] == '"') {
        const int fieldLine = line;
        ++pos;
        for (;;) {
          if (pos >= data.size()) return Fail(fieldLine, "quoted field is never closed");
          const char c = data[pos++];
          if (c == '"') {
            if (pos < data.size() && data[pos] == '"') {
              field += '"';
              ++pos;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          field += c;
        }
      } else {
        while (pos < data.size() && data[pos] != ',' && data[pos] != '\r' && data[pos] != '\n') {
          if (data[pos] == '"') return Fail(line, "quote inside an unquoted field");
          field += data[pos++];
        }
      }
      record.Fields.push_back(std::move(field));
      if (pos >= data.size()) {
        recordDone = true;
      } else if (data[pos] == ',') {
        ++pos;
      } else if (data[pos] == '\n') {
        ++pos;
        ++line;
        recordDone = true;
      } else if (data[pos] == '\r' && pos + 1 < data.size() && data[pos + 1] == '\n') {
        pos += 2;
        ++line;
        recordDone = true;
      } else if (data[pos] == '\r') {
        return Fail(line, "carriage return without line feed");
      } else {
        return Fail(line, "text after the closing quote of a field");
      }
    }
    records.push_back(std::move(record));
  }
  return true;
}

bool ParseNumber(std::string_view text, int base, unsigned& value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, base);
  return !text.empty() && error == std::errc() && stop == end;
}

// A C++ string literal for the bytes of `text`. Printable characters stand as they are, except
// the quote, the backslash and "?" (no trigraph can form); every other byte becomes a
// three-digit octal escape, which unlike a hex escape never swallows the character after it.
std::string Literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  out += '"';
  return out;
}

bool BuildTable(const std::vector<TCsvRecord>& records, std::string& source) {
  if (records.empty()) return Fail(1, "the file is empty");
  const TCsvRecord& header = records.front();
  if (header.Fields.size() != ColumnCount) return Fail(header.Line, "unexpected column names");
  for (std::size_t i = 0; i < ColumnCount; ++i) {
    if (header.Fields[i] != ExpectedHeader[i]) {
      return Fail(header.Line, "column " + std::to_string(i + 1) + " is \"" + header.Fields[i] +
                                   "\", expected \"" + std::string(ExpectedHeader[i]) + "\"");
    }
  }
  const std::size_t rowCount = records.size() - 1;
  if (rowCount != korvant::ProductCount) {
    return Fail(records.back().Line, "the file has " + std::to_string(rowCount) +
                                         " rows, expected " +
                                         std::to_string(korvant::ProductCount));
  }

  std::ostringstream rows;
  std::string noAuthorAddress;
  for (unsigned expected = 0; expected < korvant::ProductCount; ++expected) {
    const TCsvRecord& record = records[expected + 1];
    const TRecord& fields = record.Fields;
    if (fields.size() != ColumnCount) {
      return Fail(record.Line, "the row has " + std::to_string(fields.size()) +
                                   " fields, expected " + std::to_string(ColumnCount));
    }
    unsigned code = 0;
    unsigned codeHex = 0;
    if (!ParseNumber(fields[1], 10, code)) return Fail(record.Line, "code is not a number");
    if (!ParseNumber(fields[0], 16, codeHex)) return Fail(record.Line, "code_hex is not hex");
    if (code != expected) {
      return Fail(record.Line, "code " + std::to_string(code) + " where code " +
                                   std::to_string(expected) + " belongs");
    }
    if (codeHex != code) return Fail(record.Line, "code_hex and code disagree");

    // Columns: 2 name, 3 machine, 4 kind, 5 author, 6 address, 7 dates.
    if (fields[5] == NoAuthor) {
      if (noAuthorAddress.empty()) {
        noAuthorAddress = fields[6];
      } else if (fields[6] != noAuthorAddress) {
        return Fail(record.Line, "rows without an author disagree about their address");
      }
    }
    rows << "    {" << code;
    for (std::size_t column = 2; column < ColumnCount; ++column) {
      rows << ", " << Literal(std::string_view(fields[column]).substr(0, TextWidths[column - 2]));
    }
    rows << "},\n";
  }
  if (noAuthorAddress.empty()) return Fail(1, "no row without an author (\"No_Author\")");

  source = "// Generated by gen_product_table from data/product-codes.csv. Do not edit: change the\n"
           "// CSV, the build generates this file again.\n"
           "#include \"prodcodes/product_table.h\"\n"
           "\n"
           "namespace korvant {\n"
           "\n"
           "constinit const std::array<TProductInfo, ProductCount> ProductTable = {{\n" +
           rows.str() +
           "}};\n"
           "\n"
           "constinit const std::string_view UnknownProductAddress = " +
           Literal(std::string_view(noAuthorAddress).substr(0, korvant::ProductAddressWidth)) +
           ";\n"
           "\n"
           "}  // namespace korvant\n";
  return true;
}

bool WriteAtomically(const std::string& fileName, const std::string& text) {
  const std::string tempName = fileName + ".tmp";
  {
    std::ofstream out(tempName, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::fprintf(stderr, "%s: cannot write\n", tempName.c_str());
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(tempName, fileName, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot rename to %s: %s\n", tempName.c_str(), fileName.c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_product_table <product-codes.csv> <output.cpp>\n");
    return 2;
  }
  SourceName = argv[1];
  std::ifstream in(SourceName, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", SourceName.c_str());
    return 1;
  }
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "%s: cannot read\n", SourceName.c_str());
    return 1;
  }

  std::vector<TCsvRecord> records;
  std::string source;
  if (!ParseCsv(data, records) || !BuildTable(records, source)) return 1;
  return WriteAtomically(argv[2], source) ? 0 : 1;
}
