// Starting and collecting the program under test on Linux: fork and exec.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "run_program.h"

namespace korvant::testing {
namespace {

// A file that cannot be opened reads as empty text.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TStartedProgram::TStartedProgram(const std::string& programPath, const std::string& workDir,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env)
    : Capture_(std::make_unique<TTempDir>()) {
  const std::string outPath = *Capture_ / "stdout";
  const std::string errPath = *Capture_ / "stderr";
  // A program that gives up root for another user (a wrapper of a test) still reaches the
  // configuration directory of its run, which lies in here: an unreadable one is an error.
  ::chmod(Capture_->Path().c_str(), 0755);
  // Made before the fork: RunEnvironment can report a test failure, which would be lost in the
  // child.
  const auto environment = RunEnvironment(programPath, Capture_->Path(), env);
  const int pid = ::fork();
  Pid_ = pid;
  if (pid == 0) {
    if (::chdir(workDir.c_str()) != 0) ::_exit(126);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::dup2(in, 0);
    // The list holds the test's own variables last and setenv overwrites, so a test's LANG wins
    // over the default "C".
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::string program = programPath;
    std::vector<char*> argv;
    argv.push_back(program.data());
    // execv wants writable strings, so argv points into these copies, which must not grow once
    // their pointers are taken.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

// A failed fork leaves -1 here and so does Wait; waitpid with -1 would collect some other child of
// the test.
TStartedProgram::~TStartedProgram() {
  if (Pid_ > 0) Wait();
}

TRunResult TStartedProgram::Wait() {
  TRunResult result;
  int status = 0;
  ::waitpid(static_cast<pid_t>(Pid_), &status, 0);
  Pid_ = -1;
  // A death by signal is reported as a shell does it: exit 3 gives 3, SIGKILL (9) gives 128 + 9 =
  // 137.
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Console = Slurp(*Capture_ / "stdout");
  result.Errors = Slurp(*Capture_ / "stderr");
  return result;
}

std::string ProgramAsNobody(const std::string& root, const std::string& program) {
  const std::string bin = root + "korvant";
  const std::string wrapper = root + "as-nobody";
  std::filesystem::copy_file(program, bin);
  {
    // The block closes the script before it can be run, so its text is written out. The exec in it
    // keeps the process id, so Wait gets the program's own status, not a shell's.
    std::ofstream script(wrapper, std::ios::binary);
    script << "#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "
           << bin << " \"$@\"\n";
  }
  ::chmod(bin.c_str(), 0755);
  ::chmod(wrapper.c_str(), 0755);
  return wrapper;
}

}  // namespace korvant::testing
