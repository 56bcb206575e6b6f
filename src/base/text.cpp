// The text helpers. Results that a helper builds and that can grow with its arguments (padding,
// widths) are cut to MaxTextLen; helpers that only transform the caller's text never lengthen it
// and leave its length to the caller, and file names are never cut (a cut name is another file).
#include "base/text.h"

#include "platform/cp437.h"

#include <array>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korvant {
namespace {

std::string Cut(std::string text) {
  if (text.size() > MaxTextLen) text.resize(MaxTextLen);
  return text;
}

std::string TwoDigits(int value) { return PadLeft(IntToStr(value), '0', 2); }

// The same at the end of `text`, without a string of its own for the usual values.
void AppendTwoDigits(std::string& text, int value) {
  if (value < 0 || value > 99) {
    text += TwoDigits(value);
    return;
  }
  text += static_cast<char>('0' + value / 10);
  text += static_cast<char>('0' + value % 10);
}

// A clock that misreports its month must not index past the tables.
std::size_t MonthIndex(int month) {
  return month >= 1 && month <= 12 ? static_cast<std::size_t>(month - 1) : 0;
}

std::string TimeText(const TDateTime& when) {
  return TwoDigits(when.Hour) + ':' + TwoDigits(when.Minute) + ':' + TwoDigits(when.Second);
}

}  // namespace

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string RealToStr(double value, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 20) decimals = 20;
  char buffer[400];
  int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (length < 0) return "";
  std::string text(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
  // A small negative value that rounds to zero is shown as zero, not as "-0.00".
  if (text.size() > 1 && text[0] == '-' &&
      text.find_first_not_of("0.", 1) == std::string::npos) {
    text.erase(0, 1);
  }
  if (width > 0) text = PadLeft(text, ' ', static_cast<std::size_t>(width));
  return Cut(std::move(text));
}

std::string HexStr(std::uint32_t value, int digits) {
  if (digits <= 0) return "";
  if (digits > 8) digits = 8;
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = HexDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

std::string PadLeft(std::string_view text, char fill, std::size_t width) {
  std::string result;
  if (text.size() < width) result.assign(width - text.size(), fill);
  result += text;
  return Cut(std::move(result));
}

std::string PadRight(std::string_view text, char fill, std::size_t width) {
  std::string result(text);
  if (result.size() < width) result.append(width - result.size(), fill);
  return Cut(std::move(result));
}

std::string FillStr(char fill, int count) {
  if (count < 0 || count > static_cast<int>(MaxTextLen)) return "";
  return std::string(static_cast<std::size_t>(count), fill);
}

namespace {

// Every byte's capital: a-z and the umlauts of code page 437 (ä ö ü); all others stay.
constexpr std::array<char, 256> MakeUpperTable() {
  std::array<char, 256> table{};
  for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<char>(i);
  for (int ch = 'a'; ch <= 'z'; ++ch) table[static_cast<std::size_t>(ch)] = static_cast<char>(ch - 'a' + 'A');
  table[0x84] = '\x8E';   // ä -> Ä
  table[0x94] = '\x99';   // ö -> Ö
  table[0x81] = '\x9A';   // ü -> Ü
  return table;
}
constexpr std::array<char, 256> UpperTable = MakeUpperTable();

}  // namespace

std::string UpCaseStr(std::string_view text) {
  std::string result(text.size(), '\0');
  UpCaseInto(text, result.data());
  return result;
}

void UpCaseInto(std::string_view text, char* dest) {
  // Eight bytes at a time while they are plain ASCII, where only a-z change: each such byte
  // loses the 0x20 bit. The rest goes through the table.
  constexpr std::uint64_t Ones = 0x0101010101010101u;
  constexpr std::uint64_t High = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & High) != 0) {
      for (std::size_t j = i; j < i + 8; ++j)
        dest[j] = UpperTable[static_cast<unsigned char>(text[j])];
      continue;
    }
    // Per byte, without carries between them (every byte is below 0x80): the high bit tells
    // byte >= 'a', and byte > 'z'.
    const std::uint64_t fromA = word + Ones * (0x80 - 'a');
    const std::uint64_t pastZ = word + Ones * (0x80 - 'z' - 1);
    const std::uint64_t lower = fromA & ~pastZ & High;
    word ^= lower >> 2;
    std::memcpy(dest + i, &word, 8);
  }
  for (; i < text.size(); ++i) dest[i] = UpperTable[static_cast<unsigned char>(text[i])];
}

std::string TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::size_t NameStart(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !IsDirSeparator(path[start - 1])) --start;
  return start;
}

TPathParts SplitPath(std::string_view path) {
  TPathParts parts;
  const std::size_t restStart = NameStart(path);
  parts.Dir = std::string(path.substr(0, restStart));
  const std::string_view rest = path.substr(restStart);
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) {
    parts.Name = std::string(rest);
  } else {
    parts.Name = std::string(rest.substr(0, dot));
    parts.Ext = std::string(rest.substr(dot));
  }
  return parts;
}

std::string Shown(std::string_view outside) { return CaretEscaped(outside); }
std::string ShownName(std::string_view path) { return Shown(NameAndExt(path)); }

std::string NameAndExt(std::string_view path) { return std::string(path.substr(NameStart(path))); }

std::string WithExtension(std::string_view path, std::string_view ext) {
  const TPathParts parts = SplitPath(path);
  return parts.Dir + parts.Name + std::string(ext);
}

bool FileExists(TFileSystem& files, const std::string& name) {
  const std::string nameOnly = NameAndExt(name);
  if (nameOnly.empty() || nameOnly[0] == '.') return false;   // hidden, or no name at all
  return files.Kind(name) == TEntryKind::Regular;
}

std::string MsgDateText(const TDateTime& when) {
  return TwoDigits(when.Day) + ' ' + std::string(MonthNames[MonthIndex(when.Month)]) + ' ' +
         TwoDigits(when.Year % 100) + ' ' + TimeText(when);
}

std::uint32_t PackedDateTime(const TDateTime& when) {
  const auto field = [](int value, std::uint32_t mask, int shift) {
    return (static_cast<std::uint32_t>(value) & mask) << shift;
  };
  return field(when.Year - 1980, 0x7F, 25) | field(when.Month, 0x0F, 21) |
         field(when.Day, 0x1F, 16) | field(when.Hour, 0x1F, 11) | field(when.Minute, 0x3F, 5) |
         field(when.Second / 2, 0x1F, 0);
}

void AppendLogTimeStamp(std::string& text, const TDateTime& when) {
  AppendTwoDigits(text, when.Day);
  text += ' ';
  text += LogDateMonths[MonthIndex(when.Month)];
  text += ' ';
  AppendTwoDigits(text, when.Hour);
  text += ':';
  AppendTwoDigits(text, when.Minute);
  text += ':';
  AppendTwoDigits(text, when.Second);
  text += " KORV ";
}

std::string LogTimeStamp(const TDateTime& when) {
  std::string stamp;
  AppendLogTimeStamp(stamp, when);
  return stamp;
}

}  // namespace korvant
