// Code page 437, in which the program's texts are written, as Unicode: for consoles that show
// another character set.
#pragma once

namespace korvant {

char16_t Cp437ToUnicode(unsigned char byte);

}  // namespace korvant
