// The one configuration record: built-in defaults, then the configuration file, then the
// command-line switches, the later overwriting the earlier. Keywords and switches go through one
// parser, so each may stand in either place. The record is complete before any other subsystem
// reads it and does not change afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result_codes.h"
#include "log/log_file.h"
#include "platform/platform.h"

namespace korvant {

enum class TSortBy : std::uint8_t { NoSort = 0, Time = 1, Subject = 2, TimeSub = 3, SubTime = 4 };

inline constexpr const char* DefaultLogName = "KORVANT.LOG";
inline constexpr const char* DefaultConfigName = "KORVANT.CFG";
// Unknown words kept for the console: a file of garbage must not bury the error under megabytes
// of echo, nor fill the memory with it.
inline constexpr std::size_t MaxUnknownTexts = 20;

class TConfig {
 public:
  TResult ErrorCode = 0;
  std::string ErrorText;
  // Where the last error stands: "<file>, Zeile <n>: <line>" or "Kommandozeile, Argument <n>:
  // <argument>", with the text at fault as it was given.
  std::string ErrorWhere;
  // A line that shows the form meant, when the error comes from a common slip ("-C file" with a
  // blank for "-Cfile"); empty otherwise.
  std::string ErrorHint;
  // The first MaxUnknownTexts words that are no keyword nor switch, in capitals, in the order
  // met; shown on the console before the error. UnknownCount counts all of them.
  std::vector<std::string> UnknownTexts;
  std::size_t UnknownCount = 0;
  std::int32_t MaxMessageCount = 0;   // messages per batch; 0: no limit
  std::int32_t MaxMessageSize = 0;    // KB per batch; 0: no limit
  std::int32_t MaxOutPktCount = 1000; // messages per output packet; 0: no limit
  std::int32_t MaxOutPktSize = 0;     // KB per output packet; 0: no limit
  TSortBy SortBy = TSortBy::SubTime;
  std::string LogFileName = DefaultLogName;
  std::string ConfigFileName = DefaultConfigName;
  std::string ConfigFileRead;         // the file actually read; empty when none was
  std::string Inbound;                // empty (current directory) or ending in "/"
  std::string Outbound;               // likewise
  bool PointMail = false;
  bool DeleteOldPkts = false;
  bool IgnoreRe = true;
  std::uint8_t LogLevel = 1;          // 0 to 9
  TLogCharset LogCharset = TLogCharset::Cp437;   // LOGCHARSET: CP437 or UTF-8
  std::uint16_t SplitSize = 0;        // bytes; 0: no splitting
  std::int32_t MemoryLimit = 0;       // KB; 0: what the system has available

  // Fills the record completely: defaults, file, switches; the file is looked for and read in
  // `files`. `args` are the command-line arguments without the program name; `programPath` is
  // the running executable's path.
  // Without "/C" the file is KORVANT.CFG in the program's directory, else KORVANT.CFG in any
  // letter case in `systemConfigDir` (ending in a separator; empty: no such place), else none.
  // A place that is missing holds no file; a name found there that is a directory or a special
  // file is an error (-9004), and a place or name that cannot be looked at or read ends the
  // program with the run-time I/O error. A KORVANT_CLOCK of the environment that is not a
  // moment "YYYY-MM-DD HH:MM:SS" is error -9002.
  void LoadConfig(TFileSystem& files, const std::vector<std::string>& args,
                  const std::string& programPath,
                  const std::string& systemConfigDir = SystemConfigDir());
  // Where a setting (named by its keyword, e.g. "MAXOUTPKTCOUNT") got its value: "Vorgabe"
  // (the default), "<file>, Zeile <n>" or "Kommandozeile: <argument>".
  std::string OriginOf(std::string_view keyword) const;

 private:
  void SetDefaults();
  // Takes the name behind the last "/C" argument into ConfigFileName; tells whether there was one.
  bool FindConfigSwitch(const std::vector<std::string>& args);
  // "-C file" with a blank: the switch that names the file has nothing behind it and the name
  // stands alone. Error -9004 for the two, with the form meant in ErrorHint.
  void RefuseSpacedConfigSwitch(const std::vector<std::string>& args);
  // A file that exists but cannot be opened or read ends the program (run-time I/O error).
  void ReadConfigFile(TFileSystem& files);
  // Reads ConfigFileName when `kind` (what the name leads to) is a file; anything else is
  // error -9004, with what the name is behind the place in ErrorWhere.
  void ReadConfigIfFile(TFileSystem& files, TEntryKind kind);
  // Error -9002 when the environment's fixed clock is set to something that is no moment.
  void CheckClockSetting();
  // One line of the file or one argument; errors are kept, never returned. An argument may
  // begin its switch with "-" instead of "/".
  void ParseOption(const std::string& text, bool isArgument = false);
  // `upper` is the upper-cased option. Returns -1 (and sets the error) when the value is not
  // a number from 0 to `bound`.
  std::int32_t ReadNumber(std::string_view upper, std::int32_t bound);
  void ReadSortBy(std::string_view upper);
  void SetError(TResult code);

  std::string Where_;                 // the line or argument being read, for ErrorWhere
  std::string Origin_;                // the same, for the settings it sets
  std::string_view Setting_;          // the keyword of the setting the option sets
  std::map<std::string, std::string, std::less<>> Origins_;
};

// True for the argument that asks for the check instead of a run: "--check", "/K" or "-K", in
// any letter case. The parser passes over it on the command line like "/C"; in the file it is no
// keyword.
bool IsCheckSwitch(std::string_view arg);

}  // namespace korvant
