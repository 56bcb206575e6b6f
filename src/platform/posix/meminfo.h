// The figure the memory budget starts from, as the Linux kernel reports it.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvant {

// The bytes of the "MemAvailable:" line of a /proc/meminfo text (given there in kB); -1 when the
// text has no such line or its number cannot be read.
std::int64_t MemAvailableIn(std::string_view meminfo);

}  // namespace korvant
