// Code page 437, in which the program's texts are written, as Unicode: for consoles that show
// another character set.
#pragma once

#include <string>
#include <string_view>

namespace korvant {

char16_t Cp437ToUnicode(unsigned char byte);
// The text in UTF-8, every byte taken as code page 437 (bytes below 128 stay as they are).
std::string Cp437ToUtf8(std::string_view text);
// Whether any byte is 128 or above: text without one reads the same in both.
bool HasHighBytes(std::string_view text);

// The text with every control byte (below 32, and 127) written as a visible caret escape: "^["
// for ESC, "^G" for the bell, "^M" for CR, "^J" for LF, "^?" for DEL. `keepCr` leaves the CR
// alone, where it is the program's own line separator.
std::string CaretEscaped(std::string_view text, bool keepCr = false);

}  // namespace korvant
