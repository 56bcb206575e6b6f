// The log cannot be turned against the node. What stands at its name and is no file to append to
// (a link of another user, a FIFO, a directory) or a name in a directory that is missing or closed
// to the user refuses the run with -10013 (227) before anything is touched, and --check says the
// same words; nothing goes to a log of another name instead. A configuration error goes to the
// log the configuration names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int LogUnusable = 227;   // -10013 in its low 8 bits
constexpr int SortByError = 213;   // -9003, the configuration error of "/SDATE"

std::string RefusalLine(const std::string& log, const std::string& reason) {
  return "Log [" + log + "] kann nicht ge\x94" "ffnet werden: " + reason;
}

// Every entry below `root`, links not followed: its kind, and for a file its time and bytes (the
// size alone of a large one, such as a copy of the program), for a link its target. A FIFO is not
// read.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    std::string state;
    if (fs::is_symlink(status)) {
      state = "link " + fs::read_symlink(it->path(), ec).string();
    } else if (fs::is_regular_file(status)) {
      const std::uintmax_t size = it->file_size(ec);
      state = "file " + std::to_string(it->last_write_time(ec).time_since_epoch().count()) + " " +
              (size > 65536 ? std::to_string(size) : pktgen::ReadFile(it->path().string()));
    } else if (fs::is_directory(status)) {
      state = "dir " + std::to_string(it->last_write_time(ec).time_since_epoch().count());
    } else {
      state = "other";
    }
    tree[it->path().string()] = state;
  }
  return tree;
}

// A run that waits on its log would hang the suite: on Linux every run here has a time limit
// (ended by SIGKILL: status 137).
TRunResult RunBounded(const std::string& program, const std::string& workDir,
                      const std::vector<std::string>& args) {
#ifdef _WIN32
  return RunProgramAs(program, workDir, args);
#else
  std::vector<std::string> bounded = {"-s", "KILL", "60", program};
  bounded.insert(bounded.end(), args.begin(), args.end());
  return RunProgramAs("/usr/bin/timeout", workDir, bounded);
#endif
}

// A run, a check and a run with a configuration error, each with `args`, which name the log
// `log` that cannot be used for `reason` ("": the system's words, not compared). The run and the
// check end with 227 and the same line; the configuration error keeps its own status and says
// the log is not writable. None of them creates or changes anything below `root`.
void ExpectRefusedEveryWay(const std::string& program, const std::string& root,
                           const std::string& workDir, const std::vector<std::string>& args,
                           const std::string& log, const std::string& reason) {
  const auto before = Tree(root);
  const std::string line = RefusalLine(log, reason);

  const TRunResult run = RunBounded(program, workDir, args);
  EXPECT_EQ(LogUnusable, run.ExitStatus) << run.Console << run.Errors;
  EXPECT_THAT(run.Console, HasSubstr("\nFehler -10013: Log-Datei nicht nutzbar\n" + line));
  if (!reason.empty()) {
    EXPECT_THAT(run.Console, HasSubstr("\n" + line + "\nProgramm wird abgebrochen !\n"));
  }

  std::vector<std::string> withCheck = args;
  withCheck.push_back("--check");
  const TRunResult check = RunBounded(program, workDir, withCheck);
  EXPECT_EQ(LogUnusable, check.ExitStatus) << check.Console << check.Errors;
  // The same words as the run's, up to the end of the line.
  const std::size_t at = run.Console.find(line);
  const std::string runLine =
      at == std::string::npos ? line : run.Console.substr(at, run.Console.find('\n', at) - at);
  EXPECT_THAT(check.Console,
              HasSubstr("\n" + runLine + "\nEin Lauf w\x81rde mit Fehler -10013 (Log-Datei nicht "
                        "nutzbar) abbrechen.\n"));

  std::vector<std::string> withError = args;
  withError.push_back("/SDATE");
  const TRunResult error = RunBounded(program, workDir, withError);
  EXPECT_EQ(SortByError, error.ExitStatus) << error.Console << error.Errors;
  EXPECT_THAT(error.Console, HasSubstr("\nLog [" + log + "] nicht beschreibbar: " + reason));
  EXPECT_THAT(error.Console, HasSubstr("\nFalsches Sortierkriterium in CFG-File/CMD-Zeile\n"));

  EXPECT_EQ(before, Tree(root));
}

// A log that is no file, or whose directory is missing, is not exchanged for KORVANT.LOG in the
// current directory: the run is refused, named by the switch or by the configuration file.
TEST(Log, ANameThatLeadsToNoFileRefusesTheRunWithoutFallingBack) {
  TTempDir root;
  const std::string work = root / "work";
  fs::create_directory(work);
  fs::create_directory(root / "adir");
  pktgen::WriteFile(root / "dir.cfg", "LOGFILENAME=" + root / "adir" + "\n");
  pktgen::WriteFile(root / "missing.cfg", "LOGFILENAME=" + root / "missing/node.log" + "\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string log;
    std::string reason;   // "": the system's words
  };
  const std::string missingReason = IsWindowsBuild() ? "" : std::strerror(ENOENT);
  const Case cases[] = {
      {"/L names a directory", {"/L" + root / "adir"}, root / "adir", "ist ein Verzeichnis"},
      {"/L in a missing directory", {"/L" + root / "missing/node.log"}, root / "missing/node.log",
       missingReason},
      {"LOGFILENAME names a directory", {"/C" + root / "dir.cfg"}, root / "adir",
       "ist ein Verzeichnis"},
      {"LOGFILENAME in a missing directory", {"/C" + root / "missing.cfg"},
       root / "missing/node.log", missingReason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedEveryWay(ProgramPath(), root.Path(), work, c.args, c.log, c.reason);
  }
}

// The configuration error goes to the log that the file or the switch names, not to KORVANT.LOG
// in the current directory, also when the name was read before the error.
TEST(Log, AConfigurationErrorLandsInTheLogTheConfigurationNames) {
  struct Case {
    const char* name;
    std::string file;                 // node.cfg, read through /C
    std::vector<std::string> args;
    std::string log;
  };
  const Case cases[] = {
      {"LOGFILENAME before the error", "LOGFILENAME=node.log\nSORTMESSAGESBY=DATE\n", {}, "node.log"},
      {"LOGFILENAME after the error", "SORTMESSAGESBY=DATE\nLOGFILENAME=late.log\n", {}, "late.log"},
      {"/L", "", {"/Lswitch.log", "/SDATE"}, "switch.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    std::vector<std::string> args = c.args;
    if (!c.file.empty()) {
      pktgen::WriteFile(dir / "node.cfg", c.file);
      args.insert(args.begin(), "/Cnode.cfg");
    }
    const TRunResult run = RunProgram(dir.Path(), args);
    EXPECT_EQ(SortByError, run.ExitStatus) << run.Console << run.Errors;
    const std::vector<std::string> log = LogEntries(pktgen::ReadFile(dir / c.log));
    EXPECT_THAT(log, Contains("0 Konfigurationsfehler"));
    EXPECT_THAT(log, Contains("0 Falsches Sortierkriterium in CFG-File/CMD-Zeile"));
    EXPECT_FALSE(fs::exists(dir / "KORVANT.LOG"));
  }
}

#ifndef _WIN32

// Does `act` in a child process as user and group 65534 ("nobody"); true when it succeeded.
bool AsNobody(const std::function<bool()>& act) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(act() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

uid_t LinkOwner(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A spool directory that another user (a mailer, an unpacker) may write: that user puts a link to
// a file of root's where the log will be. The run as root refuses it and leaves the file alone.
TEST(Log, ALinkOfAnotherUserIsRefusedAndItsTargetLeftAlone) {
  if (!IsSuperUser()) {
    // Only root can have a link made by another user; as any user the link made here is the
    // user's own, and is followed (the next test). CI runs as root.
    RecordProperty("not_root", "a link of another user cannot be made; only its counterpart runs");
    TTempDir dir;
    ASSERT_EQ(0, ::symlink((dir / "target.log").c_str(), (dir / "own.log").c_str()));
    EXPECT_EQ(0, RunProgram(dir.Path(), {"/Lown.log"}).ExitStatus);
    EXPECT_THAT(LogEntries(pktgen::ReadFile(dir / "target.log")), Contains("1 Start"));
    return;
  }
  TTempDir root;
  ASSERT_TRUE(SetMode(root.Path(), 0755));   // nobody must reach the spool directory
  const std::string spool = root / "spool";
  fs::create_directory(spool);
  ASSERT_EQ(0, ::chown(spool.c_str(), 65534, 65534));
  const std::string secret = root / "secret";
  pktgen::WriteFile(secret, "root's own\n");
  SetMode(secret, 0600);
  const std::string log = spool + "/korvant.log";
  ASSERT_TRUE(AsNobody([&] { return ::symlink(secret.c_str(), log.c_str()) == 0; }));
  ASSERT_EQ(65534u, LinkOwner(log));
  // A chain does not help: a link of root's own leading to it is refused at the foreign one.
  const std::string chain = root / "chain.log";
  ASSERT_EQ(0, ::symlink(log.c_str(), chain.c_str()));
  fs::create_directory(root / "work");
  pktgen::WriteFile(root / "node.cfg", "LOGFILENAME=" + log + "\n");

  const std::string reason = "ist ein symbolischer Verweis eines anderen Benutzers";
  ExpectRefusedEveryWay(ProgramPath(), root.Path(), root / "work", {"/L" + log}, log, reason);
  ExpectRefusedEveryWay(ProgramPath(), root.Path(), root / "work", {"/C" + root / "node.cfg"},
                        log, reason);
  ExpectRefusedEveryWay(ProgramPath(), root.Path(), root / "work", {"/L" + chain}, chain, reason);
  EXPECT_EQ("root's own\n", pktgen::ReadFile(secret));
}

// The sysop's own link (relative to its directory, to a log not there yet) is followed, and the
// target gets the log. A link of root's is followed too by a run as another user.
TEST(Log, TheSysopsOwnLinkIsFollowed) {
  TTempDir root;
  fs::create_directory(root / "work");
  fs::create_directory(root / "logs");
  ASSERT_EQ(0, ::symlink("../logs/korvant.log", (root / "work/korvant.log").c_str()));
  for (int run = 0; run < 2; ++run) {
    const TRunResult result = RunBounded(ProgramPath(), root / "work", {"/Lkorvant.log"});
    ASSERT_EQ(0, result.ExitStatus) << result.Console << result.Errors;
  }
  const std::vector<std::string> entries =
      LogEntries(pktgen::ReadFile(root / "logs/korvant.log"));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ("1 Start", entries.front());
  EXPECT_EQ(2, std::count(entries.begin(), entries.end(), "1 Ende"));
  EXPECT_THAT(entries, Contains(""));   // the separator before the second run
  EXPECT_TRUE(fs::is_symlink(root / "work/korvant.log"));
  const TRunResult check = RunBounded(ProgramPath(), root / "work", {"/Lkorvant.log", "--check"});
  EXPECT_EQ(0, check.ExitStatus) << check.Console;

  // A chain of eight links is followed to its end; a ninth is one too many.
  for (int n = 1; n <= 9; ++n) {
    const std::string link = root / ("work/chain" + std::to_string(n) + ".log");
    const std::string to = n == 1 ? "korvant.log" : "chain" + std::to_string(n - 1) + ".log";
    ASSERT_EQ(0, ::symlink(to.c_str(), link.c_str()));
  }
  const TRunResult eight = RunBounded(ProgramPath(), root / "work", {"/Lchain7.log"});
  EXPECT_EQ(0, eight.ExitStatus) << eight.Console << eight.Errors;
  const std::vector<std::string> after = LogEntries(pktgen::ReadFile(root / "logs/korvant.log"));
  EXPECT_EQ(3, std::count(after.begin(), after.end(), "1 Ende"));
  ExpectRefusedEveryWay(ProgramPath(), root.Path(), root / "work", {"/Lchain8.log"},
                        "chain8.log", std::strerror(ELOOP));

  if (!IsSuperUser()) return;   // the link below is root's; only root can run the program as nobody
  ASSERT_TRUE(SetMode(root.Path(), 0755));
  fs::create_directory(root / "nobody");
  fs::create_directory(root / "nobody/logs");
  for (const char* dir : {"nobody", "nobody/logs"})
    ASSERT_EQ(0, ::chown((root / dir).c_str(), 65534, 65534));
  ASSERT_EQ(0, ::symlink("logs/node.log", (root / "nobody/node.log").c_str()));
  const std::string asNobody = ProgramAsNobody(root.Path());
  const TRunResult result = RunBounded(asNobody, root / "nobody", {"/Lnode.log"});
  ASSERT_EQ(0, result.ExitStatus) << result.Console << result.Errors;
  EXPECT_EQ(65534u, FileOwner(root / "nobody/logs/node.log"));
  EXPECT_THAT(LogEntries(pktgen::ReadFile(root / "nobody/logs/node.log")), Contains("1 Ende"));
}

// A FIFO at the log's name, with no reader and with one: the run ends at once with 227 instead
// of waiting for a reader, or writing its log into a pipe.
TEST(Log, AFifoAsTheLogEndsTheRunAtOnce) {
  TTempDir root;
  fs::create_directory(root / "work");
  const std::string fifo = root / "fifo.log";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0666));
  const std::string reason = "ist keine gew\x94hnliche Datei";
  {
    SCOPED_TRACE("no reader");
    ExpectRefusedEveryWay(ProgramPath(), root.Path(), root / "work", {"/L" + fifo}, fifo, reason);
  }
  {
    SCOPED_TRACE("a reader");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_LE(0, reader);
    pktgen::WriteFile(root / "fifo.cfg", "LOGFILENAME=" + fifo + "\n");
    ExpectRefusedEveryWay(ProgramPath(), root.Path(), root / "work", {"/C" + root / "fifo.cfg"},
                          fifo, reason);
    char got[64];
    EXPECT_GE(0, ::read(reader, got, sizeof got)) << "the run wrote into the FIFO";
    ::close(reader);
  }
}

// A log in a directory the user may not write: refused, not written to the current directory.
// Root may write anywhere, so there the program runs as nobody.
TEST(Log, ALogInADirectoryClosedToTheUserRefusesTheRun) {
  TTempDir root;
  fs::create_directory(root / "work");
  fs::create_directory(root / "closed");
  ASSERT_TRUE(SetMode(root / "closed", 0555));
  pktgen::WriteFile(root / "closed.cfg", "LOGFILENAME=" + root / "closed/node.log" + "\n");
  std::string program = ProgramPath();
  if (IsSuperUser()) {
    ASSERT_TRUE(SetMode(root.Path(), 0755));
    ASSERT_TRUE(SetMode(root / "work", 0777));   // whatever a run would make there, nobody may
    program = ProgramAsNobody(root.Path());
  }
  ExpectRefusedEveryWay(program, root.Path(), root / "work", {"/C" + root / "closed.cfg"},
                        root / "closed/node.log", std::strerror(EACCES));
}

#endif  // _WIN32

}  // namespace
}  // namespace korvant::testing
