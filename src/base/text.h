// Small text helpers shared by every subsystem: numbers, dates and times as the console, the log
// and the packets show them, and a few name utilities. Texts are code page 437 byte strings; a
// result longer than 255 characters is cut to 255 where noted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korvant {

inline constexpr std::size_t MaxTextLen = 255;

inline constexpr std::string_view HexDigits = "0123456789ABCDEF";
inline constexpr std::string_view LogDateMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
inline constexpr std::string_view MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string IntToStr(std::int64_t value);
std::string RealToStr(double value, int width, int decimals);   // cut to 255
std::string HexStr(std::uint32_t value, int digits);            // digits 0 to 8
std::string PadLeft(std::string_view text, char fill, std::size_t width);    // cut to 255
std::string PadRight(std::string_view text, char fill, std::size_t width);   // cut to 255
std::string FillStr(char fill, int count);                      // 256 or more: empty
std::string UpCaseStr(std::string_view text);                   // a-z and ä ö ü (code page 437)
void UpCaseInto(std::string_view text, char* dest);             // the same into text.size() bytes
std::string TrimBlanks(std::string_view text);                  // blanks (32) only
// Text that came from outside (a file name, an area tag, a subject, a name in a header, a line
// of the configuration) as the console and the log show it: every control byte, the CR and LF
// among them, is a visible caret escape ("^[", "^M"), so that nothing from outside can end a
// line, start one, steer the terminal or ring the bell.
std::string Shown(std::string_view outside);
std::string ShownName(std::string_view path);   // NameAndExt, shown so

// Names are never cut: a cut name is another file.
struct TPathParts {
  std::string Dir;   // up to and including the last directory separator, or empty
  std::string Name;
  std::string Ext;   // from the last "." of the rest, dot included, or empty
};
TPathParts SplitPath(std::string_view path);
std::string NameAndExt(std::string_view path);
// `path` with its extension (SplitPath's Ext) replaced by `ext`, or given it where it has none.
std::string WithExtension(std::string_view path, std::string_view ext);
// Where the name begins behind the directory part of `path` (SplitPath's Dir is what stands
// before).
std::size_t NameStart(std::string_view path);
// True when `name` is an ordinary file of `files`: regular (a link counts by its target), not a
// directory, and not hidden (a name beginning with ".").
bool FileExists(TFileSystem& files, const std::string& name);

std::string MsgDateText(const TDateTime& when);   // "05 Mar 99 09:07:03"
// The date and time packed as DOS packs a file's time: the year less 1980 in bits 25 to 31, the
// month, the day, the hour, the minute, and the second halved in bits 0 to 4.
std::uint32_t PackedDateTime(const TDateTime& when);
std::string LogTimeStamp(const TDateTime& when);  // "05 MAR 23:59:58 KORV "
void AppendLogTimeStamp(std::string& text, const TDateTime& when);   // the same, at its end

}  // namespace korvant
