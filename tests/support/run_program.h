// Runs the real korvant binary for end-to-end tests: in a directory of the test's own, with a
// fixed clock and a plain locale, capturing the console and the exit status.
#pragma once

#include <cstdint>
#include <memory>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvant::testing {

struct TRunResult {
  int ExitStatus = -1;   // as the caller sees it (low 8 bits)
  std::string Console;   // standard output, bytes as written
  std::string Errors;    // standard error
};

// The binary under test: $KORVANT_BIN, set by CTest.
std::string ProgramPath();

// Runs the program with `args` in `workDir`. `env` adds or replaces environment variables;
// KORVANT_CLOCK defaults to "1998-12-01 14:30:20", LANG/LC_ALL to "C", and KORVANT_CONFIG_DIR to
// an empty directory of the run's own, so that no run reads the machine's /etc/korvant. A
// KORVANT.CFG beside a program outside the temporary directory fails the test: the program would
// read it.
TRunResult RunProgram(const std::string& workDir, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {});

// The same with another program (a test build of it).
TRunResult RunProgramAs(const std::string& program, const std::string& workDir,
                        const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env = {});

class TTempDir;

#ifndef _WIN32
// The program under test (or `program`, a test build of it) as "nobody" (uid 65534) through
// setpriv, from a copy below `root` (the build tree may be closed to nobody): the path of a
// wrapper to run. Only root can start it; `root` must be open to nobody.
std::string ProgramAsNobody(const std::string& root, const std::string& program = ProgramPath());
#endif

// The environment every run gets: the defaults above for a run whose own files lie in
// `runDir`, with `env` laid over them. Checks the program's own directory as said above.
std::vector<std::pair<std::string, std::string>> RunEnvironment(
    const std::string& program, const std::string& runDir,
    const std::vector<std::pair<std::string, std::string>>& env);

// A run of a program that goes on while the test does something else; Wait collects it (the
// destructor waits too).
class TStartedProgram {
 public:
  TStartedProgram(const std::string& program, const std::string& workDir,
                  const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {});
  ~TStartedProgram();
  TStartedProgram(const TStartedProgram&) = delete;
  TStartedProgram& operator=(const TStartedProgram&) = delete;
  TRunResult Wait();

 private:
  std::unique_ptr<TTempDir> Capture_;
  std::intptr_t Pid_ = -1;   // the process id; on Windows the process handle
};

// A fresh empty directory below the system's temporary directory, removed by the destructor.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return Path_; }   // ends in "/"
  std::string operator/(const std::string& name) const { return Path_ + name; }

 private:
  std::string Path_;
};

// Lines of a text, split at LF (a CR before it stays with the line) .
std::vector<std::string> SplitLines(const std::string& text);
// The log's lines with the 21-character time stamp removed: "1 Start", "0 Fehler ...".
std::vector<std::string> LogEntries(const std::string& logBytes);
std::vector<std::string> ListDir(const std::string& dir);   // sorted names

// A node's directories for one test's runs, below a temporary root: the inbound "in/", the
// outbound "out/" and an empty configuration file that keeps a node's own configuration out.
// The runs start in the root, so the log is its KORVANT.LOG.
class TRunDirs {
 public:
  TRunDirs();
  std::string In() const { return Root_ / "in/"; }
  std::string Out() const { return Root_ / "out/"; }
  std::string Config() const { return Root_ / "test.cfg"; }
  const TTempDir& Root() const { return Root_; }
  // `program` with this configuration, inbound and outbound, then `more`.
  TRunResult Run(const std::vector<std::string>& more = {},
                 const std::string& program = ProgramPath(),
                 const std::vector<std::pair<std::string, std::string>>& env = {}) const;
  std::vector<std::string> Log() const;   // LogEntries of the log
  // How often each message's bytes stand in the new packets (the outbound's ".PKT" files).
  std::map<std::string, int> MessageCounts() const;

 private:
  TTempDir Root_;
};

}  // namespace korvant::testing
