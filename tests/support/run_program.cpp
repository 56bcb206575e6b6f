#include "run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace korvant::testing {
namespace fs = std::filesystem;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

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

TStartedProgram::TStartedProgram(const std::string& programPath, const std::string& workDir,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env)
    : Capture_(std::make_unique<TTempDir>()) {
  const std::string outPath = *Capture_ / "stdout";
  const std::string errPath = *Capture_ / "stderr";
  Pid_ = ::fork();
  if (Pid_ == 0) {
    if (::chdir(workDir.c_str()) != 0) ::_exit(126);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::dup2(in, 0);
    ::setenv("KORVANT_CLOCK", "1998-12-01 14:30:20", 1);
    ::setenv("LANG", "C", 1);
    ::setenv("LC_ALL", "C", 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::string program = programPath;
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

TStartedProgram::~TStartedProgram() {
  if (Pid_ > 0) Wait();
}

TRunResult TStartedProgram::Wait() {
  TRunResult result;
  int status = 0;
  ::waitpid(Pid_, &status, 0);
  Pid_ = -1;
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Console = Slurp(*Capture_ / "stdout");
  result.Errors = Slurp(*Capture_ / "stderr");
  return result;
}

TTempDir::TTempDir() {
  static std::mt19937_64 random{std::random_device{}()};
  for (;;) {
    fs::path p = fs::temp_directory_path() / ("korvant-test-" + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      Path_ = p.string() + "/";
      return;
    }
  }
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // Tests may leave files without write permission behind; give them back first.
  fs::permissions(Path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(Path_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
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
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> LogEntries(const std::string& logBytes) {
  std::vector<std::string> entries;
  for (std::string line : SplitLines(logBytes)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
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
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korvant::testing
