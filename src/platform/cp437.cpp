/*
 * Converts code page 437 text to UTF-8 and makes control bytes visible, as two independent passes
 * over a byte string. Each pass first scans for a byte that needs work and returns a plain copy
 * when there is none, so empty text comes back empty. Escaping leaves bytes from 128 up alone, and
 * conversion leaves those below 128 alone, so either pass may run first. Nothing is kept between
 * calls.
 */
#include "platform/cp437.h"

namespace korvant {
namespace {

// Code page 437, bytes 128 to 255, as Unicode code points.
constexpr char16_t High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

char16_t Cp437ToUnicode(unsigned char byte) {
  return byte < 128 ? static_cast<char16_t>(byte) : High[byte - 128];
}

bool HasHighBytes(std::string_view text) {
  // Where plain char is signed, a high byte is negative and would never reach 128 without the
  // cast.
  for (const char ch : text)
    if (static_cast<unsigned char>(ch) >= 128) return true;
  return false;
}

std::string Cp437ToUtf8(std::string_view text) {
  if (!HasHighBytes(text)) return std::string(text);   // the same bytes in both
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 128) {
      out += ch;
      continue;
    }
    // Every character of the code page lies below U+10000: two or three bytes.
    const char16_t cp = Cp437ToUnicode(byte);
    // Byte 128 is U+00C7 and becomes C3 87; byte 196 is U+2500 and becomes E2 94 80. Both forms
    // share the final byte, which carries the low six bits.
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

namespace {

bool IsControl(unsigned char byte, bool keepCr) {
  return (byte < 32 && !(keepCr && byte == '\r')) || byte == 127;
}

bool HasControlBytes(std::string_view text, bool keepCr) {
  for (const char ch : text)
    if (IsControl(static_cast<unsigned char>(ch), keepCr)) return true;
  return false;
}

}  // namespace

std::string CaretEscaped(std::string_view text, bool keepCr) {
  if (!HasControlBytes(text, keepCr)) return std::string(text);
  std::string shown;
  shown.reserve(text.size() + 8);
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (!IsControl(byte, keepCr)) {
      shown += ch;
    } else {
      shown += '^';
      // Flipping bit 6 moves 0 to 31 up to 64 to 95, and 127 down to 63, so the result is
      // printable.
      shown += static_cast<char>(byte ^ 0x40);   // 27 gives "[", 127 gives "?"
    }
  }
  return shown;
}

}  // namespace korvant
