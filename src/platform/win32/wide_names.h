// Names inside the program are UTF-8 on Windows; the system's wide-character calls take UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace korvant {

// Text that is no valid UTF-8 (a name typed in a configuration file in the ANSI code page) is read
// in the ANSI code page instead, so that such a name still reaches the file it means.
std::wstring WideName(std::string_view name);
std::string Utf8Name(std::wstring_view name);

}  // namespace korvant
