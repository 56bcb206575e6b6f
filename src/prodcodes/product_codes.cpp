#include "prodcodes/product_codes.h"

#include "prodcodes/product_table.h"

namespace korvant {

TProductInfo GetProductInfo(std::uint16_t code) {
  // A direct index: no search, no case folding, no partial match.
  if (code < ProductCount) return ProductTable[code];
  return TProductInfo{code, "Unknown", "None", "None", "No_Author", UnknownProductAddress, ""};
}

std::string ProductName(std::uint16_t code) {
  return std::string(GetProductInfo(code).Name);
}

}  // namespace korvant
