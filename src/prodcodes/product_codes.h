// The table of packet-producing programs, by the product code in a packet header. The rows come
// from data/product-codes.csv, turned into one constant array at build time (gen_product_table);
// every text is cut to the width of its field there, so a row of the table never exceeds them.
//
// The texts of a TProductInfo point into that constant table (or at literals), so a record stays
// valid for the whole run and copying one is cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvant {

struct TProductInfo {
  std::uint16_t Code = 0;
  std::string_view Name;      // up to ProductNameWidth characters
  std::string_view Machine;   // operating system or machine it runs on
  std::string_view Kind;      // "Packer", "Mailer", "Packer/mailer", ...
  std::string_view Author;
  std::string_view Address;   // network address of the author
  std::string_view Dates;     // six-digit date stamps separated by ","; mostly empty
};

// Codes 0 to 271: the one-byte codes and the first sixteen two-byte codes.
inline constexpr std::uint16_t ProductCount = 272;

inline constexpr std::size_t ProductNameWidth = 20;
inline constexpr std::size_t ProductMachineWidth = 25;
inline constexpr std::size_t ProductKindWidth = 20;
inline constexpr std::size_t ProductAuthorWidth = 20;
inline constexpr std::size_t ProductAddressWidth = 12;
inline constexpr std::size_t ProductDatesWidth = 40;

// The row of `code`; a code past the table gives a record named "Unknown" that carries the
// given code.
TProductInfo GetProductInfo(std::uint16_t code);
std::string ProductName(std::uint16_t code);

}  // namespace korvant
