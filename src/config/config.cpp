// Loading the configuration: defaults, then the configuration file, then the arguments.
//
// File lines and arguments go through one parser that walks a single table of option prefixes
// in a fixed order and acts on the first that matches. Only the start of the text has to match,
// so the order matters: "/SS" stands before "/S", "/C" before everything. Keywords and switches
// are matched on the upper-cased text, but names of files and directories are taken from the text
// as it was given, since upper-casing a path breaks it on a case-sensitive file system. Upper-
// casing changes no length, so a position in the one is the same position in the other.
//
// Errors do not stop the reading: every later line and argument is still processed, and each new
// error replaces the one before, so that the caller sees the last.
//
// On the command line a switch may begin with "-" as well as "/", since that is what a Linux user
// types: "-PC200" is "/PC200", and its value still follows the letters directly ("-Cfile", never
// "-C file"). Lines of the configuration file are left alone: "/" switches and keywords are what
// the file has always held, and a "-" line there stays an unknown keyword. "-" alone and
// anything beginning with "--" are not switches either.
#include "config/config.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/text.h"
#include "platform/platform.h"

namespace korvant {

bool IsCheckSwitch(std::string_view arg) {
  const std::string upper = UpCaseStr(arg);
  return upper == "--CHECK" || upper == "/K" || upper == "-K";
}

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// What follows the first "=", without the blanks around it; the whole text when there is no "=".
std::string KeywordValue(std::string_view text) {
  std::size_t equals = text.find('=');
  return TrimBlanks(equals == std::string_view::npos ? text : text.substr(equals + 1));
}

// A directory value either is empty (the current directory) or ends in a separator ("/"; on
// Windows also "\" or the ":" of a bare drive), so that a file name can be appended directly.
std::string DirectoryValue(std::string_view value) {
  std::string dir(value);
  if (!dir.empty() && !IsDirSeparator(dir.back())) dir += DirSeparator();
  return dir;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Leading blanks, an optional sign, then decimal digits or "$" and hexadecimal digits, and
// nothing behind them. Empty when the text is not such a number or does not fit in 32 bits.
std::optional<std::int32_t> ParseInteger(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int base = 10;
  if (pos < text.size() && text[pos] == '$') {
    base = 16;
    ++pos;
  }
  if (pos == text.size()) return std::nullopt;
  constexpr std::int64_t limit = std::int64_t{1} << 31;   // the magnitude of INT32_MIN
  std::int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    int digit = DigitValue(text[pos]);
    if (digit < 0 || digit >= base) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return std::nullopt;
  }
  if (!negative && magnitude == limit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// The argument as the switch table knows it: a leading "-" becomes "/".
std::string SwitchForm(const std::string& arg) {
  if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') return '/' + arg.substr(1);
  return arg;
}

// What a name the configuration may be read from leads to, following links; Missing when it
// leads nowhere. A name that cannot be looked at for another reason (a directory on the way
// closed to the user) ends the program with the system's reason, as a file that cannot be read
// does: taking the defaults instead would run the node with settings nobody gave.
TEntryKind LookAt(TFileSystem& files, const std::string& name) {
  TEntryKind kind = TEntryKind::Missing;
  TFileIdentity identity;
  const TSysError error = files.Examine(name, kind, identity);
  // The owner rule of the inbound is not the configuration's: a sysop's link is read as its file.
  if (error == 0) return kind == TEntryKind::ForeignLink ? files.Kind(name) : kind;
  if (!IsMissingError(error)) RunTimeIOError(name, error);
  return TEntryKind::Missing;
}

// `dir` (ending in "/") followed by DefaultConfigName in any letter case, whatever it is; empty
// when there is no such name or no such directory. The upper-case name is taken first, then the
// first other spelling in name order, so that the choice does not depend on the order of the
// directory. A directory that is there but cannot be read ends the program, unless the upper-
// case name can be reached without reading it (a directory that may be searched, not listed).
std::string FindConfigAnyCase(TFileSystem& files, const std::string& dir) {
  std::vector<std::string> names;
  const TSysError listError = files.ListDir(dir, names);
  if (listError != 0 && IsMissingError(listError)) return {};
  TEntryKind kind = TEntryKind::Missing;
  TFileIdentity identity;
  const TSysError lookError = files.Examine(dir + DefaultConfigName, kind, identity);
  if (lookError == 0) return dir + DefaultConfigName;
  if (listError != 0) RunTimeIOError(dir, listError);
  if (!IsMissingError(lookError)) RunTimeIOError(dir + DefaultConfigName, lookError);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    if (UpCaseStr(name) == DefaultConfigName) return dir + name;
  return {};
}

// What a name that is there but no file is, for the error that names it.
std::string NoFileText(TEntryKind kind) {
  if (kind == TEntryKind::Missing) return "Datei nicht gefunden";
  if (kind == TEntryKind::Directory) return "ist ein Verzeichnis";
  return "keine gew\x94hnliche Datei";
}

// A value of the environment as an error text may show it: a control byte becomes "^" and its
// letter ("^M" for a carriage return, which would otherwise end the line, "^?" for DEL), and a
// long value is cut behind its first 64 bytes.
std::string VisibleValue(std::string_view value) {
  constexpr std::size_t shown = 64;
  return Shown(value.substr(0, shown)) + (value.size() > shown ? "..." : "");
}

// The criterion a value begins with. TIMESUB is tested before TIME, so that it is never taken
// for TIME.
std::optional<TSortBy> SortCriterion(std::string_view upperValue) {
  struct TCriterion {
    std::string_view Word;
    TSortBy SortBy;
  };
  static constexpr TCriterion criteria[] = {{"TIMESUB", TSortBy::TimeSub},
                                            {"TIME", TSortBy::Time},
                                            {"SUBTIME", TSortBy::SubTime},
                                            {"SUBJECT", TSortBy::Subject},
                                            {"NOSORT", TSortBy::NoSort}};
  for (const TCriterion& criterion : criteria)
    if (StartsWith(upperValue, criterion.Word)) return criterion.SortBy;
  return std::nullopt;
}

}  // namespace

void TConfig::LoadConfig(TFileSystem& files, const std::vector<std::string>& args,
                         const std::string& programPath, const std::string& systemConfigDir) {
  SetDefaults();
  CheckClockSetting();
  if (!args.empty() && FindConfigSwitch(args)) {
    ReadConfigIfFile(files, LookAt(files, ConfigFileName));
  } else {
    // The program's own directory first, so that a copy of the program with its own file beside
    // it keeps working as it always did; then the node's system-wide place. The current
    // directory is never searched, and finding no file is no error.
    std::string name = SplitPath(programPath).Dir + DefaultConfigName;
    TEntryKind kind = LookAt(files, name);
    if (kind == TEntryKind::Missing && !systemConfigDir.empty()) {
      name = FindConfigAnyCase(files, systemConfigDir);
      kind = name.empty() ? TEntryKind::Missing : LookAt(files, name);
    }
    if (kind != TEntryKind::Missing) {
      ConfigFileName = name;
      Where_ = name;
      ReadConfigIfFile(files, kind);
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    Where_ = "Kommandozeile, Argument " + IntToStr(static_cast<std::int64_t>(i + 1)) + ": " +
             args[i];
    Origin_ = "Kommandozeile: " + args[i];
    ParseOption(args[i], true);
  }
  RefuseSpacedConfigSwitch(args);
}

std::string TConfig::OriginOf(std::string_view keyword) const {
  const auto found = Origins_.find(keyword);
  return found == Origins_.end() ? std::string("Vorgabe") : found->second;
}

void TConfig::SetDefaults() { *this = TConfig(); }

void TConfig::ReadConfigIfFile(TFileSystem& files, TEntryKind kind) {
  if (kind == TEntryKind::Regular) {
    ReadConfigFile(files);
    return;
  }
  // A directory or a special file is never opened: a FIFO would wait for a writer, and a device
  // such as /dev/zero would never end.
  SetError(ErrCfgKeyword);
  ErrorWhere += " (" + NoFileText(kind) + ")";
}

void TConfig::CheckClockSetting() {
  const std::string setting = ClockSetting();
  TDateTime moment;
  if (setting.empty() || ParseClockSetting(setting, moment)) return;
  Where_ = "Umgebung: KORVANT_CLOCK=" + VisibleValue(setting) + " (erwartet JJJJ-MM-TT HH:MM:SS)";
  SetError(ErrCfgNumber);
}

bool TConfig::FindConfigSwitch(const std::vector<std::string>& args) {
  bool found = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (StartsWith(UpCaseStr(SwitchForm(arg)), "/C")) {
      ConfigFileName = arg.substr(2);   // relative to the current directory, case kept
      Where_ = "Kommandozeile, Argument " + IntToStr(static_cast<std::int64_t>(i + 1)) + ": " + arg;
      found = true;
    }
  }
  return found;
}

void TConfig::RefuseSpacedConfigSwitch(const std::vector<std::string>& args) {
  // Only the last "/C" names the file; an earlier one is passed over, as it always was.
  std::size_t last = args.size();
  for (std::size_t i = 0; i < args.size(); ++i)
    if (StartsWith(UpCaseStr(SwitchForm(args[i])), "/C")) last = i;
  if (last + 1 >= args.size() || UpCaseStr(SwitchForm(args[last])) != "/C") return;
  const std::string& name = args[last + 1];
  // A switch after it is one of its own, not the name that was meant.
  if (name.empty() || name.front() == '-' || IsCheckSwitch(name)) return;
  // Whatever the name was taken for on its own ("/srv/..." a sort criterion), the slip is what
  // the sysop has to see.
  Where_ = "Kommandozeile, Argument " + IntToStr(static_cast<std::int64_t>(last + 1)) + " und " +
           IntToStr(static_cast<std::int64_t>(last + 2)) + ": " + args[last] + " " + name;
  SetError(ErrCfgKeyword);
  ErrorHint = "Hinweis: der Dateiname steht ohne Leerzeichen direkt hinter dem Schalter: " +
              args[last] + name;
}

void TConfig::ReadConfigFile(TFileSystem& files) {
  std::unique_ptr<TFile> file;
  if (TSysError error = files.Open(ConfigFileName, TOpenMode::Read, file); error != 0)
    RunTimeIOError(ConfigFileName, error);
  std::string content;
  char block[4096];
  std::size_t got = 0;
  do {
    if (TSysError error = file->Read(block, sizeof block, got); error != 0)
      RunTimeIOError(ConfigFileName, error);
    content.append(block, got);
  } while (got == sizeof block);
  // Everything has been read; a failing close of a file opened for reading loses nothing.
  file->Close();
  ConfigFileRead = ConfigFileName;

  // A line ends in LF, in CR LF (one end, as DOS and Windows editors write it) or in a CR alone
  // (as old Macintosh editors do), so that the line numbers of error texts are those an editor
  // shows.
  std::size_t start = 0;
  std::int64_t lineNo = 0;
  while (start < content.size()) {
    ++lineNo;
    std::size_t end = content.find_first_of("\r\n", start);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    start = end + 1;
    if (end < content.size() && content[end] == '\r' && start < content.size() &&
        content[start] == '\n')
      ++start;
    std::string option = TrimBlanks(line.substr(0, MaxTextLen));
    if (option.empty() || option.front() == ';') continue;
    Origin_ = ConfigFileName + ", Zeile " + IntToStr(lineNo);
    Where_ = Origin_ + ": " + option;
    ParseOption(option);
  }
}

void TConfig::ParseOption(const std::string& given, bool isArgument) {
  using TAction = void (*)(TConfig& config, std::string_view text, std::string_view upper);
  struct TOption {
    std::array<std::string_view, 2> Prefixes;   // an empty entry matches nothing
    TAction Action;
    std::string_view Setting = {};              // the keyword of what it sets; see OriginOf
  };
  // Searched from the top; the first prefix the upper-cased text begins with decides. A flag
  // word only has to stand at the start: whatever follows it is ignored.
  static constexpr TOption options[] = {
      {{"/C"}, [](TConfig&, std::string_view, std::string_view) {
         // Taken by FindConfigSwitch before the file was read.
       }},
      {{"/MC", "MAXMESSAGECOUNT"}, [](TConfig& config, std::string_view, std::string_view upper) {
         config.MaxMessageCount = config.ReadNumber(upper, 2147483647);
       }, "MAXMESSAGECOUNT"},
      {{"/MS", "MAXMESSAGESIZE"}, [](TConfig& config, std::string_view, std::string_view upper) {
         config.MaxMessageSize = config.ReadNumber(upper, 2147483647);
       }, "MAXMESSAGESIZE"},
      {{"/PC", "MAXOUTPKTCOUNT"}, [](TConfig& config, std::string_view, std::string_view upper) {
         config.MaxOutPktCount = config.ReadNumber(upper, 2147483647);
       }, "MAXOUTPKTCOUNT"},
      {{"/PS", "MAXOUTPKTSIZE"}, [](TConfig& config, std::string_view, std::string_view upper) {
         config.MaxOutPktSize = config.ReadNumber(upper, 2147483647);
       }, "MAXOUTPKTSIZE"},
      {{"/ML", "MEMORYLIMIT"}, [](TConfig& config, std::string_view, std::string_view upper) {
         config.MemoryLimit = config.ReadNumber(upper, 2147483647);
       }, "MEMORYLIMIT"},
      {{"/SS", "SPLITSIZE"}, [](TConfig& config, std::string_view, std::string_view upper) {
         // "/SSUBJECT" and "/SSUBTIME" begin with "/SS" too: when no number follows "/SS" but
         // a sort criterion follows "/S", the argument is meant as "/S".
         if (StartsWith(upper, "/SS") && !ParseInteger(upper.substr(3)) &&
             SortCriterion(upper.substr(2))) {
           config.ReadSortBy(upper);
           return;
         }
         // An error gives -1, which is kept in 16 bits like every other value.
         config.SplitSize = static_cast<std::uint16_t>(config.ReadNumber(upper, 64000));
       }, "SPLITSIZE"},
      {{"/L"}, [](TConfig& config, std::string_view text, std::string_view) {
         if (text.size() > 2)
           config.LogFileName = text.substr(2);
         else
           config.Setting_ = {};   // "/L" alone changes nothing, so it is no origin either
       }, "LOGFILENAME"},
      {{"/I"}, [](TConfig& config, std::string_view text, std::string_view) {
         config.Inbound = DirectoryValue(text.substr(2));
       }, "INBOUND"},
      {{"/O"}, [](TConfig& config, std::string_view text, std::string_view) {
         config.Outbound = DirectoryValue(text.substr(2));
       }, "OUTBOUND"},
      {{"/D", "DELETEOLDPKTS"}, [](TConfig& config, std::string_view, std::string_view) {
         config.DeleteOldPkts = true;
       }, "DELETEOLDPKTS"},
      {{"POINTMAIL"}, [](TConfig& config, std::string_view, std::string_view) {
         config.PointMail = true;
       }, "POINTMAIL"},
      {{"/S", "SORTMESSAGESBY"}, [](TConfig& config, std::string_view, std::string_view upper) {
         config.ReadSortBy(upper);
       }, "SORTMESSAGESBY"},
      {{"LOGLEVEL"}, [](TConfig& config, std::string_view, std::string_view upper) {
         std::optional<std::int32_t> level = ParseInteger(KeywordValue(upper));
         if (!level || *level < 0 || *level > 9)
           config.SetError(ErrCfgLogLevel);
         else
           config.LogLevel = static_cast<std::uint8_t>(*level);
       }, "LOGLEVEL"},
      {{"LOGCHARSET"}, [](TConfig& config, std::string_view, std::string_view upper) {
         // The whole value must be one of the two names: a log in a character set nobody asked
         // for would be read wrong by every tool.
         const std::string value = KeywordValue(upper);
         if (value == "CP437")
           config.LogCharset = TLogCharset::Cp437;
         else if (value == "UTF-8")
           config.LogCharset = TLogCharset::Utf8;
         else
           config.SetError(ErrCfgLogCharset);
       }, "LOGCHARSET"},
      {{"LOGFILENAME"}, [](TConfig& config, std::string_view text, std::string_view) {
         config.LogFileName = KeywordValue(text);   // an empty value too
       }, "LOGFILENAME"},
      {{"INBOUND"}, [](TConfig& config, std::string_view text, std::string_view) {
         config.Inbound = DirectoryValue(KeywordValue(text));
       }, "INBOUND"},
      {{"OUTBOUND"}, [](TConfig& config, std::string_view text, std::string_view) {
         config.Outbound = DirectoryValue(KeywordValue(text));
       }, "OUTBOUND"},
      {{"IGNORERE", "/R"}, [](TConfig& config, std::string_view, std::string_view) {
         config.IgnoreRe = true;
       }, "IGNORERE"},
  };

  if (isArgument && IsCheckSwitch(given)) return;   // the caller looks for it itself
  const std::string text = isArgument ? SwitchForm(given) : given;
  const std::string upper = UpCaseStr(text);
  for (const TOption& option : options) {
    for (std::string_view prefix : option.Prefixes) {
      if (!prefix.empty() && StartsWith(upper, prefix)) {
        Setting_ = option.Setting;
        option.Action(*this, text, upper);
        if (!Setting_.empty()) Origins_[std::string(Setting_)] = Origin_;
        return;
      }
    }
  }
  // The user is shown the offending text, as typed, before the program ends on the error.
  if (UnknownTexts.size() < MaxUnknownTexts) UnknownTexts.push_back(UpCaseStr(given));
  ++UnknownCount;
  SetError(ErrCfgKeyword);
}

std::int32_t TConfig::ReadNumber(std::string_view upper, std::int32_t bound) {
  // A switch's value follows its three characters directly, untrimmed.
  std::optional<std::int32_t> value =
      StartsWith(upper, "/") ? ParseInteger(upper.substr(3)) : ParseInteger(KeywordValue(upper));
  // A negative limit would make every message a batch or packet of its own, and a negative
  // split size would wrap in 16 bits: both are refused like a value above the bound.
  if (!value || *value < 0 || *value > bound) {
    SetError(ErrCfgNumber);
    return -1;
  }
  return *value;
}

void TConfig::ReadSortBy(std::string_view upper) {
  Setting_ = "SORTMESSAGESBY";   // also when "/SS" turned out to be "/S"
  std::optional<TSortBy> sortBy =
      SortCriterion(StartsWith(upper, "/") ? std::string(upper.substr(2)) : KeywordValue(upper));
  if (sortBy)
    SortBy = *sortBy;
  else
    SetError(ErrCfgSortBy);
}

void TConfig::SetError(TResult code) {
  ErrorCode = code;
  ErrorText = ResultText(code);
  ErrorWhere = Where_;
}

}  // namespace korvant
