// What every build's console does the same way, on top of its ConsoleLine.
#include "platform/platform.h"

namespace korvant {

void ConsoleLines(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', start)) {
    ConsoleLine(text.substr(start, cr - start));
    start = cr + 1;
  }
  ConsoleLine(text.substr(start));
}

}  // namespace korvant
