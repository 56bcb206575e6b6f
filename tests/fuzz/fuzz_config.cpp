// Fuzz target: arbitrary bytes as a configuration file and command line.
//
// Everything in front of the first two NULs in a row is the content of the configuration file;
// behind them, each run of bytes up to the next NUL is one command-line argument. The file is
// there twice: as KORVANT.CFG in the program's own directory (read when no "/C" argument names
// another) and as FUZZ.CFG (for a "/CFUZZ.CFG" argument).
//
// Nothing may end the process (a run-time I/O error or the fatal exit would, and libFuzzer
// counts that as a crash). Afterwards the record must be consistent: a known error code with its
// text, or no error and every value within its range; directories empty or ending in a
// separator ("/"; on Windows also "\\" or a drive's ":"). A second load of the same input must
// give the same record, since loading starts from the defaults.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result_codes.h"
#include "config/config.h"
#include "fuzz_support.h"
#include "platform/platform.h"

#ifdef KORVANT_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput FuzzConfig
#define LLVMFuzzerInitialize FuzzConfigInit
#endif

namespace korvant::fuzz {
namespace {

constexpr const char* ProgramPath = "/prog/korvant";
constexpr const char* DefaultFile = "/prog/KORVANT.CFG";
constexpr const char* NamedFile = "FUZZ.CFG";

bool IsDirectoryValue(const std::string& dir) { return dir.empty() || IsDirSeparator(dir.back()); }

void CheckRecord(const TConfig& config) {
  switch (config.ErrorCode) {
    case ErrOk:
      FUZZ_CHECK(config.ErrorText.empty());
      FUZZ_CHECK(config.MaxMessageCount >= 0 && config.MaxMessageSize >= 0);
      FUZZ_CHECK(config.MaxOutPktCount >= 0 && config.MaxOutPktSize >= 0);
      FUZZ_CHECK(config.MemoryLimit >= 0);
      FUZZ_CHECK(config.SplitSize <= 64000);
      FUZZ_CHECK(config.LogLevel <= 9);
      break;
    case ErrCfgNumber:
    case ErrCfgSortBy:
    case ErrCfgKeyword:
    case ErrCfgLogLevel:
    case ErrCfgLogCharset:
      FUZZ_CHECK(!config.ErrorText.empty());
      break;
    default:
      FUZZ_CHECK(false);   // no other code may come out of loading
  }
  FUZZ_CHECK(static_cast<std::uint8_t>(config.SortBy) <= 4);
  FUZZ_CHECK(config.IgnoreRe);   // on by default, and nothing switches it off
  FUZZ_CHECK(IsDirectoryValue(config.Inbound) && IsDirectoryValue(config.Outbound));
}

bool SameRecord(const TConfig& a, const TConfig& b) {
  return a.ErrorCode == b.ErrorCode && a.ErrorText == b.ErrorText &&
         a.MaxMessageCount == b.MaxMessageCount && a.MaxMessageSize == b.MaxMessageSize &&
         a.MaxOutPktCount == b.MaxOutPktCount && a.MaxOutPktSize == b.MaxOutPktSize &&
         a.SortBy == b.SortBy && a.LogFileName == b.LogFileName &&
         a.ConfigFileName == b.ConfigFileName && a.Inbound == b.Inbound &&
         a.Outbound == b.Outbound && a.PointMail == b.PointMail &&
         a.DeleteOldPkts == b.DeleteOldPkts && a.IgnoreRe == b.IgnoreRe &&
         a.LogLevel == b.LogLevel && a.SplitSize == b.SplitSize &&
         a.MemoryLimit == b.MemoryLimit && a.LogCharset == b.LogCharset;
}

}  // namespace
}  // namespace korvant::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static_cast<void>(argc);
  static_cast<void>(argv);
#ifndef KORVANT_FUZZ_REPLAY
  korvant::fuzz::SilenceConsole();   // every unknown word is echoed on the console
#endif
  korvant::fuzz::FuzzSetup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvant;
  using namespace korvant::fuzz;
  TMemFileSystem& files = FuzzSetup();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(std::string_view("\0\0", 2));
  const std::string_view content = input.substr(0, split);
  std::vector<std::string> args;
  if (split != std::string_view::npos) {
    std::string_view rest = input.substr(split + 2);
    for (;;) {
      const std::size_t nul = rest.find('\0');
      args.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  files.Put(DefaultFile, content);
  files.Put(NamedFile, content);

  TConfig first;
  first.LoadConfig(files, args, ProgramPath);
  CheckRecord(first);
  TConfig second;
  second.MaxOutPktCount = 12345;   // left over from before: loading must start afresh
  second.LoadConfig(files, args, ProgramPath);
  FUZZ_CHECK(SameRecord(first, second));
  files.Clear();
  return 0;
}
