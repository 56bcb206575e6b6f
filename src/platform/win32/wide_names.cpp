/*
 * Converts names between UTF-8 and UTF-16, each way with one call that measures and a second that
 * fills a string of that size.
 */
#include "platform/win32/wide_names.h"

#include <windows.h>

namespace korvant {

std::wstring WideName(std::string_view name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  UINT codePage = CP_UTF8;
  // The strict flag makes malformed UTF-8, such as a lone 0xE4, count as 0, which selects the
  // fallback.
  int count = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (count <= 0) {
    codePage = CP_ACP;
    count = ::MultiByteToWideChar(codePage, 0, name.data(), size, nullptr, 0);
  }
  std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
  if (count > 0) ::MultiByteToWideChar(codePage, 0, name.data(), size, wide.data(), count);
  return wide;
}

std::string Utf8Name(std::wstring_view name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, name.data(), size, nullptr, 0, nullptr,
                                          nullptr);
  // An explicit length adds no terminator to the count: U+00E4, one UTF-16 unit, gives 2 bytes; a
  // failed conversion gives an empty string.
  std::string text(static_cast<std::size_t>(count > 0 ? count : 0), '\0');
  if (count > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, name.data(), size, text.data(), count, nullptr, nullptr);
  return text;
}

}  // namespace korvant
