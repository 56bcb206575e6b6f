// The generated rows behind GetProductInfo. Only product_codes.cpp and the generated source
// include this header.
#pragma once

#include <array>
#include <string_view>

#include "prodcodes/product_codes.h"

namespace korvant {

// Row i holds code i.
extern const std::array<TProductInfo, ProductCount> ProductTable;

// The address the list gives its entries that have no author ("No_Author"); an unknown code
// gets it too.
extern const std::string_view UnknownProductAddress;

}  // namespace korvant
