/*
 * Runs the program under test to its end and turns what it leaves behind into values a test can
 * compare. Each run is a TStartedProgram, whose Wait gives the status and the captured output.
 * TRunDirs adds the directories and the switches that point the program at them, and Log and
 * MessageCounts read the results back from there. A temporary directory goes with its object, so
 * its files must be read before that.
 */
#include "run_program.h"

#include "pkt_parse.h"
#include "pktgen.h"
#include "test_system.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvant::testing {
namespace fs = std::filesystem;

std::string ProgramPath() {
  const char* bin = std::getenv("KORVANT_BIN");
  return bin ? bin : "korvant";
}

TRunResult RunProgram(const std::string& workDir, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  return RunProgramAs(ProgramPath(), workDir, args, env);
}

TRunResult RunProgramAs(const std::string& programPath, const std::string& workDir,
                        const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env) {
  TStartedProgram started(programPath, workDir, args, env);
  return started.Wait();
}

TTempDir::TTempDir() {
  while (Path_.empty()) Path_ = MakeTempDir("korvant-test-");
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // Tests may leave files without write permission behind; give them back first.
  fs::permissions(Path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(Path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The walk opens a directory only at the next increment, so the permissions added here are
    // what let it go down.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all,
                                              fs::perm_options::add, ec);
  }
  fs::remove_all(Path_, ec);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char ch : text) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  // A last line without LF still counts, while a closing LF adds no empty line: "a\n\nb" gives
  // "a", "", "b", and "a\n" gives just "a".
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> LogEntries(const std::string& logBytes) {
  std::vector<std::string> entries;
  for (std::string line : SplitLines(logBytes)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // In "1 01 DEC 14:30:20 KORV Start" the blank is at 1 and the stamp fills 2 to 22, which
    // leaves "1 Start"; a line too short for a stamp stays whole.
    std::size_t blank = line.find(' ');
    // "<level> DD MON HH:MM:SS KORV <text>": drop the 21-character stamp after the level.
    if (blank != std::string::npos && line.size() >= blank + 1 + 21)
      line = line.substr(0, blank + 1) + line.substr(blank + 1 + 21);
    entries.push_back(line);
  }
  return entries;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list, not an exception.
  for (const auto& e : fs::directory_iterator(pktgen::Utf8Path(dir), ec))
    names.push_back(pktgen::Utf8Text(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TRunDirs::TRunDirs() {
  std::filesystem::create_directory(In());
  std::filesystem::create_directory(Out());
  pktgen::WriteFile(Config(), "");
}

TRunResult TRunDirs::Run(const std::vector<std::string>& more, const std::string& program,
                         const std::vector<std::pair<std::string, std::string>>& env) const {
  std::vector<std::string> args = {"/C" + Config(), "/I" + In(), "/O" + Out()};
  args.insert(args.end(), more.begin(), more.end());
  return RunProgramAs(program, Root_.Path(), args, env);
}

std::vector<std::string> TRunDirs::Log() const {
  return LogEntries(pktgen::ReadFile(Root_ / "KORVANT.LOG"));
}

std::map<std::string, int> TRunDirs::MessageCounts() const {
  std::map<std::string, int> counts;
  for (const std::string& name : ListDir(Out())) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".PKT") != 0) continue;
    // The key is the whole packed message, so a duplicate counts as 2 whether it lies in the same
    // packet or in another.
    for (const TParsedMsg& m : ParsePacketFile(Out() + name).Messages) ++counts[m.Bytes];
  }
  return counts;
}

}  // namespace korvant::testing
