// korvant-bench: times the program on generated inbounds of several sizes against the floor, the
// cost of writing the same bytes once into one file and flushing it to disk, and against two
// softer floors that copy file by file; on inbounds of many small packets against that floor
// plus one rename of every input and a flush of the inbound; and the fixed cost of a run (an
// empty inbound, a timer run's few packets) beside the start of an empty program.
//
//   korvant-bench BUILD_DIR [--cases big,small,fixed] [--sizes 30,100,300]
//                 [--small 10000,100000] [--runs 3] [--fixed-runs 21] [--seed 1] [--work DIR]
//                 [--korvant PATH]
//
// For every size the inbound is generated once into a pristine directory. Every measurement
// then starts from a fresh copy of it (hard links to its files for the small packets; made with
// the page cache warm, flushed, and not timed), and the configurations take turns run by run, so
// that a slow moment of the machine falls on all of them alike. Only the measured step is timed:
// the hard floor appends every packet file to one output file and flushes it and the directory
// once (and the floor with renames then renames every input and flushes the inbound); the file
// floors copy every packet file with an fsync of each (or of all at the end) and of the
// directory; a program run is the whole process from fork to wait4, whose ru_maxrss gives the
// peak resident memory. After each run the output is checked: every message arrived (and not
// one too many without splitting) and every input was renamed, so that a run that failed
// quickly cannot pass for a fast one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "inbound_gen.h"

namespace korvant::bench {
namespace {

namespace fs = std::filesystem;

struct TOptions {
  std::string BuildDir;
  std::string Korvant;
  std::string Empty;   // the empty program, whose run is the start of a process alone
  std::string Work;
  bool Big = true, Small = true, Fixed = true;
  std::vector<int> Sizes{30, 100, 300};
  std::vector<int> SmallCounts{10000, 100000};
  int Runs = 3;
  int FixedRuns = 21;
  std::uint64_t Seed = 1;
};

// How a floor writes and flushes: all input bytes appended to one file, flushed once (the floor
// of the targets: nothing that writes every byte durably can do less); the same, then every
// input renamed once to ".PK$" and the inbound flushed (the least a run that keeps the old
// packets must do); or a copy per file, flushed before it is closed or all after the last one is
// written.
enum class TFloor { None, OneFile, OneFileRenames, EachFile, AtEnd };

// The small packets: file sizes and links.
inline constexpr std::int64_t SmallMinBytes = 1000, SmallMaxBytes = 3000;
inline constexpr int SmallGroups = 50;
// A timer run: a few packets from the node's links.
inline constexpr TManyPacketsForm TimerRun{40, 10000, 30000, 6};

// The one file of the hard floor; no packet name, so the output check counts its bytes.
inline constexpr const char* OneFileName = "all-inputs.bin";

struct TConfigRun {
  std::string Name;
  TFloor Floor = TFloor::None;
  std::vector<std::string> Switches;
  bool Splits = false;
  bool Empty = false;   // the empty program instead of korvant
};

// The steps that go through all `n` configurations (those without a divisor in common with n),
// each taking every configuration once, and each giving every configuration another predecessor.
std::vector<std::size_t> Strides(std::size_t n) {
  std::vector<std::size_t> strides;
  for (std::size_t s = 1; s < std::max<std::size_t>(n, 2); ++s) {
    if (std::gcd(s, n) == 1) strides.push_back(s);
  }
  return strides;
}

// The names of the configurations the tables refer to.
inline constexpr const char* CopyOnce = "copy once + fsync";
inline constexpr const char* CopyRenames = "copy + renames";
inline constexpr const char* Default = "default";
inline constexpr const char* EmptyProgram = "empty program";

const std::vector<TConfigRun>& SmallConfigs() {
  static const std::vector<TConfigRun> configs = {
      {CopyOnce, TFloor::OneFile, {}, false},
      {CopyRenames, TFloor::OneFileRenames, {}, false},
      {Default, TFloor::None, {}, false},
  };
  return configs;
}

const std::vector<TConfigRun>& FixedConfigs() {
  static const std::vector<TConfigRun> configs = {
      {EmptyProgram, TFloor::None, {}, false, true},
      {CopyOnce, TFloor::OneFile, {}, false},
      {CopyRenames, TFloor::OneFileRenames, {}, false},
      {Default, TFloor::None, {}, false},
  };
  return configs;
}

const std::vector<TConfigRun>& Configs() {
  static const std::vector<TConfigRun> configs = {
      {CopyOnce, TFloor::OneFile, {}, false},
      {CopyRenames, TFloor::OneFileRenames, {}, false},
      {"floor", TFloor::EachFile, {}, false},
      {"floor, late sync", TFloor::AtEnd, {}, false},
      {"default", TFloor::None, {}, false},
      {"NOSORT", TFloor::None, {"/SNOSORT"}, false},
      {"TIME", TFloor::None, {"/STIME"}, false},
      {"SPLITSIZE 16000", TFloor::None, {"/SS16000"}, true},
  };
  return configs;
}

struct TMeasure {
  double Seconds = 0;
  double CpuSeconds = 0;   // user + system time of the measured step
  long MaxRssKb = 0;   // 0 for the floor
  long WaitSwitches = 0, ForcedSwitches = 0;   // the program's voluntary and involuntary ones
};

struct TRow {
  int SizeMb = 0;
  std::string Config;
  std::vector<double> Times;
  double Median = 0;
  double CpuMedian = 0;
  double Ratio = 0;
  double MsgsPerSec = 0;
  double NsPerByte = 0;
  double CpuNsPerByte = 0;
  double PeakRssMb = -1;
  double BatchMb = 0;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Mb(double bytes) { return bytes / 1e6; }

// The machine's load, printed beside the figures: other work on it shows up in every median.
std::string LoadAverage() {
  char buf[128] = {};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
    std::fclose(f);
  }
  std::string text = buf;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "korvant-bench: %s\n", text.c_str());
  std::exit(1);
}

std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) Fail("cannot list " + dir + ": " + std::strerror(errno));
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void SyncFd(int fd, const std::string& name) {
  if (fsync(fd) != 0) Fail("fsync " + name + ": " + std::strerror(errno));
}

void SyncDir(const std::string& dir) {
  const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (d < 0) Fail("open " + dir + ": " + std::strerror(errno));
  SyncFd(d, dir);
  close(d);
}

// The name an input packet is given at the end of a run that keeps it.
std::string KeptName(const std::string& name) { return name.substr(0, name.size() - 4) + ".PK$"; }

// Copies every file of `from` into `to`, flushing as `flush` says; a flushing copy ends with an
// fsync of the directory. The floor with renames then renames every file of `from` and flushes
// that directory.
void CopyFiles(const std::string& from, const std::string& to, TFloor floor) {
  static std::vector<char> buffer(1 << 20);
  const TFloor flush = floor == TFloor::OneFileRenames ? TFloor::OneFile : floor;
  const std::vector<std::string> names = FileNames(from);
  const std::string oneFile = to + "/" + OneFileName;
  const int all = flush == TFloor::OneFile
                      ? open(oneFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                      : -1;
  if (flush == TFloor::OneFile && all < 0)
    Fail("create " + oneFile + ": " + std::strerror(errno));
  for (const std::string& name : names) {
    const std::string src = from + "/" + name;
    const std::string dst = all >= 0 ? oneFile : to + "/" + name;
    const int in = open(src.c_str(), O_RDONLY);
    if (in < 0) Fail("open " + src + ": " + std::strerror(errno));
    const int out = all >= 0 ? all : open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) Fail("create " + dst + ": " + std::strerror(errno));
    for (;;) {
      const ssize_t got = read(in, buffer.data(), buffer.size());
      if (got < 0) Fail("read " + src + ": " + std::strerror(errno));
      if (got == 0) break;
      for (ssize_t put = 0; put < got;) {
        const ssize_t n = write(out, buffer.data() + put, static_cast<std::size_t>(got - put));
        if (n < 0) Fail("write " + dst + ": " + std::strerror(errno));
        put += n;
      }
    }
    if (flush == TFloor::EachFile) SyncFd(out, dst);
    // Mail in a node's inbound has come to rest; a packet written seconds ago counts as still
    // being written and would be left for the next run. Only the untimed copy into the inbound
    // needs it.
    if (flush == TFloor::None) {
      const timespec aged[2] = {{0, UTIME_OMIT}, {time(nullptr) - 60, 0}};
      if (futimens(out, aged) != 0) Fail("futimens " + dst + ": " + std::strerror(errno));
    }
    if (out != all) close(out);
    close(in);
  }
  if (all >= 0) {
    SyncFd(all, oneFile);
    close(all);
  }
  if (flush == TFloor::AtEnd) {
    for (const std::string& name : names) {
      const std::string dst = to + "/" + name;
      const int out = open(dst.c_str(), O_WRONLY);
      if (out < 0) Fail("open " + dst + ": " + std::strerror(errno));
      SyncFd(out, dst);
      close(out);
    }
  }
  if (flush != TFloor::None) SyncDir(to);
  if (floor == TFloor::OneFileRenames) {
    for (const std::string& name : names) {
      const std::string old = from + "/" + name, kept = from + "/" + KeptName(name);
      if (rename(old.c_str(), kept.c_str()) != 0)
        Fail("rename " + old + ": " + std::strerror(errno));
    }
    SyncDir(from);
  }
}

// Flushes everything written so far, so that no earlier write-back lands in a timed step.
void SyncFileSystem(const std::string& dir) {
  const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (d < 0) Fail("open " + dir + ": " + std::strerror(errno));
  if (syncfs(d) != 0) Fail("syncfs: " + std::string(std::strerror(errno)));
  close(d);
}

void FreshDir(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) Fail("cannot remove " + dir + ": " + ec.message());
  fs::create_directories(dir, ec);
  if (ec) Fail("cannot make " + dir + ": " + ec.message());
}

// The configuration every run reads: none of its own, so the program runs on its defaults.
std::string ConfigFile(const TOptions& options) { return options.Work + "/korvant.cfg"; }

void WriteConfigFile(const TOptions& options) {
  const std::string name = ConfigFile(options);
  std::FILE* f = std::fopen(name.c_str(), "w");
  if (f == nullptr) Fail("cannot write " + name + ": " + std::strerror(errno));
  std::fputs("; the benchmark's runs: the program's defaults, switches on the command line\n", f);
  if (std::fclose(f) != 0) Fail("cannot write " + name + ": " + std::strerror(errno));
}

// The directories and files of one measurement.
struct TPlaces {
  std::string Pristine, In, Out, Log, Console;
  // The inbound is made of hard links to the pristine files instead of copies: 100,000 files
  // are linked and unlinked in a fraction of the time it takes to copy and delete them, and
  // nothing of the program or the floors writes into an input file.
  bool LinkInputs = false;
};

// The command line of a program run; `prefix` goes in front (a tracer).
std::vector<std::string> ProgramArgs(const TOptions& options, const TConfigRun& config,
                                     const TPlaces& places,
                                     const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> args = prefix;
  if (config.Empty) {
    args.push_back(options.Empty);
    return args;
  }
  // "/C" names the benchmark's own configuration, so that neither a file beside the program nor
  // the node's in the system's place changes what is measured.
  for (const std::string& a : {options.Korvant, "/C" + ConfigFile(options),
                               "/I" + places.In + "/", "/O" + places.Out + "/", "/L" + places.Log})
    args.push_back(a);
  args.insert(args.end(), config.Switches.begin(), config.Switches.end());
  return args;
}

// Programs are started by a helper that is forked before the benchmark has grown. A process's
// peak resident memory (ru_maxrss) counts the pages it inherits from its parent until its exec,
// so a child of the benchmark itself would never show less than the benchmark's own memory (some
// 7 MB, more after the listing of 100,000 files): the empty program and a run on an empty
// inbound would show that instead of their own. The helper measures from fork to wait4, as the
// benchmark did itself.
class TSpawner {
 public:
  void Start() {
    int request[2], reply[2];
    if (pipe(request) != 0 || pipe(reply) != 0) Fail("pipe: " + std::string(std::strerror(errno)));
    const pid_t pid = fork();
    if (pid < 0) Fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
      close(request[1]);
      close(reply[0]);
      Serve(request[0], reply[1]);
    }
    close(request[0]);
    close(reply[1]);
    ToHelper_ = request[1];
    FromHelper_ = reply[0];
  }

  // Runs `args` in `dir` with the console sent to `console`; false (status set) when it does not
  // end with status 0.
  bool Run(const std::vector<std::string>& args, const std::string& dir,
           const std::string& console, TMeasure& m, int& status) {
    if (ToHelper_ < 0) Fail("the helper that starts programs is not running");
    std::string request;
    auto put = [&](const std::string& text) {
      const auto n = static_cast<std::uint32_t>(text.size());
      request.append(reinterpret_cast<const char*>(&n), sizeof n);
      request += text;
    };
    const auto count = static_cast<std::uint32_t>(args.size() + 2);
    request.append(reinterpret_cast<const char*>(&count), sizeof count);
    put(dir);
    put(console);
    for (const std::string& a : args) put(a);
    TReply reply;
    if (!WriteAll(ToHelper_, request.data(), request.size()) ||
        !ReadAll(FromHelper_, &reply, sizeof reply))
      Fail("the helper that starts programs has stopped");
    m = TMeasure{};
    m.Seconds = reply.Seconds;
    m.CpuSeconds = reply.CpuSeconds;
    m.MaxRssKb = reply.MaxRssKb;
    m.WaitSwitches = reply.WaitSwitches;
    m.ForcedSwitches = reply.ForcedSwitches;
    status = reply.Status;
    return status == 0;
  }

 private:
  struct TReply {
    double Seconds = 0, CpuSeconds = 0;
    long MaxRssKb = 0, WaitSwitches = 0, ForcedSwitches = 0;
    int Status = -1;
  };

  static bool ReadAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = read(fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  static bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // The helper: one request after the other until the benchmark closes its end.
  [[noreturn]] static void Serve(int in, int out) {
    for (;;) {
      std::uint32_t count = 0;
      if (!ReadAll(in, &count, sizeof count)) _exit(0);
      std::vector<std::string> words(count);
      for (std::string& w : words) {
        std::uint32_t n = 0;
        if (!ReadAll(in, &n, sizeof n)) _exit(1);
        w.resize(n);
        if (n > 0 && !ReadAll(in, w.data(), n)) _exit(1);
      }
      std::vector<char*> argv;
      for (std::size_t i = 2; i < words.size(); ++i) argv.push_back(words[i].data());
      argv.push_back(nullptr);
      const double start = Now();
      const pid_t pid = fork();
      if (pid < 0) _exit(1);
      if (pid == 0) {
        close(in);
        close(out);
        unsetenv("KORVANT_CLOCK");
        if (chdir(words[0].c_str()) != 0) _exit(125);
        const int fd = open(words[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        close(fd);
        execv(argv[0], argv.data());
        _exit(127);
      }
      int raw = 0;
      rusage usage{};
      if (wait4(pid, &raw, 0, &usage) != pid) _exit(1);
      TReply reply;
      reply.Seconds = Now() - start;
      reply.CpuSeconds = CpuSeconds(usage);
      reply.MaxRssKb = usage.ru_maxrss;
      reply.WaitSwitches = usage.ru_nvcsw;
      reply.ForcedSwitches = usage.ru_nivcsw;
      reply.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      if (!WriteAll(out, &reply, sizeof reply)) _exit(1);
    }
  }

  int ToHelper_ = -1, FromHelper_ = -1;
};

TSpawner& Spawner() {
  static TSpawner spawner;
  return spawner;
}

// Runs `args` in the work directory with the console sent to `console`; false (status set) when
// it does not end with status 0.
bool RunArgs(const TOptions& options, const std::vector<std::string>& args,
             const std::string& console, TMeasure& m, int& status) {
  return Spawner().Run(args, options.Work, console, m, status);
}

TMeasure RunProgram(const TOptions& options, const TConfigRun& config, const TPlaces& places) {
  TMeasure m;
  int status = 0;
  if (!RunArgs(options, ProgramArgs(options, config, places), places.Console, m, status)) {
    Fail(config.Name + ": " + (config.Empty ? options.Empty : options.Korvant) +
         " ended with status " + std::to_string(status) + "; its console is in " +
         places.Console);
  }
  return m;
}

bool IsPacketName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".PKT";
}

// Messages in the packet files of `dir`: each is its 34 fixed bytes and four NUL-ended fields.
std::int64_t CountMessages(const std::string& dir, std::int64_t& msgBytes) {
  std::int64_t count = 0;
  msgBytes = 0;
  for (const std::string& name : FileNames(dir)) {
    if (!IsPacketName(name)) continue;
    const std::string bytes = [&] {
      std::string b;
      const int fd = open((dir + "/" + name).c_str(), O_RDONLY);
      if (fd < 0) Fail("open " + dir + "/" + name);
      char buf[1 << 16];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) b.append(buf, static_cast<std::size_t>(n));
      close(fd);
      return b;
    }();
    std::size_t at = 58;
    while (at + 2 <= bytes.size() && (bytes[at] != 0 || bytes[at + 1] != 0)) {
      std::size_t p = at + 34;
      for (int field = 0; field < 4; ++field) {
        const void* nul = p < bytes.size() ? std::memchr(bytes.data() + p, 0, bytes.size() - p) : nullptr;
        if (!nul) Fail("output packet " + dir + "/" + name + " breaks off");
        p = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) + 1;
      }
      msgBytes += static_cast<std::int64_t>(p - at);
      at = p;
      ++count;
    }
  }
  return count;
}

// Every input packet renamed to ".PK$", as a run without DELETEOLDPKTS leaves them.
void CheckKept(const TConfigRun& config, const std::string& in, const TInboundStats& stats) {
  std::int64_t kept = 0;
  for (const std::string& name : FileNames(in)) {
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".PK$") {
      ++kept;
    } else {
      Fail(config.Name + ": input file " + name + " was not renamed");
    }
  }
  if (kept != stats.Packets) {
    Fail(config.Name + ": " + std::to_string(kept) + " input packets renamed of " +
         std::to_string(stats.Packets));
  }
}

void CheckOutput(const TConfigRun& config, const std::string& in, const std::string& out,
                 const TInboundStats& stats) {
  if (config.Empty) return;
  if (config.Floor == TFloor::OneFile || config.Floor == TFloor::OneFileRenames) {
    std::error_code ec;
    const auto size = fs::file_size(out + "/" + OneFileName, ec);
    if (ec || size != static_cast<std::uintmax_t>(stats.FileBytes))
      Fail(config.Name + ": the output file does not hold every input byte");
    if (config.Floor == TFloor::OneFileRenames) CheckKept(config, in, stats);
    return;
  }
  std::int64_t bytes = 0;
  const std::int64_t count = CountMessages(out, bytes);
  const bool ok = config.Floor != TFloor::None ? count == stats.Messages && bytes == stats.MsgBytes
                  : config.Splits ? count >= stats.Messages && bytes >= stats.MsgBytes
                                  : count == stats.Messages && bytes == stats.MsgBytes;
  if (!ok) {
    Fail(config.Name + ": the output holds " + std::to_string(count) + " messages of " +
         std::to_string(bytes) + " bytes, the input " + std::to_string(stats.Messages) + " of " +
         std::to_string(stats.MsgBytes));
  }
  // New packets still under their temporary name would mean the run stopped short.
  for (const std::string& name : FileNames(out)) {
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".$KT")
      Fail(config.Name + ": output file " + name + " was not renamed");
  }
  if (config.Floor == TFloor::None) CheckKept(config, in, stats);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintHeader() {
  std::printf("%-5s %-17s %9s %8s %9s %8s %7s %8s %9s %8s %10s  %s\n", "size", "config",
              "median s", "x floor", "msgs/s", "ns/byte", "cpu s", "cpu ns/B", "peak RSS",
              "batch", "RSS-batch", "runs (s)");
  std::printf("%-5s %-17s %9s %8s %9s %8s %7s %8s %9s %8s %10s\n", "MB", "", "", "", "", "", "",
              "", "MB", "MB", "MB");
}

void PrintRow(const TRow& r) {
  std::string runs;
  for (double t : r.Times) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.3f", runs.empty() ? "" : " ", t);
    runs += buf;
  }
  if (r.PeakRssMb < 0) {
    std::printf("%-5d %-17s %9.3f %8.2f %9.0f %8.2f %7.3f %8.2f %9s %8s %10s  %s\n", r.SizeMb,
                r.Config.c_str(), r.Median, r.Ratio, r.MsgsPerSec, r.NsPerByte, r.CpuMedian,
                r.CpuNsPerByte, "-", "-", "-", runs.c_str());
  } else {
    std::printf("%-5d %-17s %9.3f %8.2f %9.0f %8.2f %7.3f %8.2f %9.1f %8.1f %10.1f  %s\n",
                r.SizeMb, r.Config.c_str(), r.Median, r.Ratio, r.MsgsPerSec, r.NsPerByte,
                r.CpuMedian, r.CpuNsPerByte, r.PeakRssMb, r.BatchMb, r.PeakRssMb - r.BatchMb,
                runs.c_str());
  }
}

const TRow* Find(const std::vector<TRow>& rows, int size, const std::string& config) {
  for (const TRow& r : rows)
    if (r.SizeMb == size && r.Config == config) return &r;
  return nullptr;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintBigTargets(const std::vector<TRow>& rows, const std::vector<int>& sizes) {
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const int big = *std::max_element(sizes.begin(), sizes.end());
  // Big inbounds at the floor: from 300 MB up a run takes at most 1.1 times copying every input
  // byte once into one file and flushing it.
  for (int s : sizes) {
    if (s < 300) continue;
    const TRow* d = Find(rows, s, "default");
    if (d == nullptr) continue;
    std::printf("  default at %d MB: %.2f x copy once + fsync (at most 1.10): %s\n", s,
                d->Ratio, verdict(d->Ratio <= 1.10));
    // A run renames every old packet after its new ones are flushed; this floor does the same.
    if (const TRow* f = Find(rows, s, CopyRenames))
      std::printf("  default at %d MB: %.2f x copy + renames (no target)\n", s,
                  d->Median / f->Median);
  }
  if (const TRow* d = Find(rows, big, "default")) {
    std::printf("  default at %d MB: CPU %.2f ns per input byte (at most 1.20): %s\n", big,
                d->CpuNsPerByte, verdict(d->CpuNsPerByte <= 1.2));
    for (const char* name : {"NOSORT", "TIME", "SPLITSIZE 16000"}) {
      if (const TRow* r = Find(rows, big, name)) {
        const double rel = r->Median / d->Median;
        std::printf("  %s at %d MB: %.2f x default (at most 1.10): %s\n", name, big, rel,
                    verdict(rel <= 1.10));
      }
    }
  }
  for (const TRow& r : rows) {
    if (r.PeakRssMb < 0) continue;
    const double over = r.PeakRssMb - r.BatchMb;
    if (over > 32) {
      std::printf("  memory %s at %d MB: RSS %.1f MB = batch + %.1f MB (at most + 32): MISSED\n",
                  r.Config.c_str(), r.SizeMb, r.PeakRssMb, over);
    }
  }
  double worst = -1e9;
  for (const TRow& r : rows)
    if (r.PeakRssMb >= 0) worst = std::max(worst, r.PeakRssMb - r.BatchMb);
  if (worst > -1e9)
    std::printf("  memory: largest RSS - batch %.1f MB (at most 32): %s\n", worst,
                verdict(worst <= 32));
  if (sizes.size() > 1) {
    double lo = 1e300, hi = 0;
    for (int s : sizes) {
      if (const TRow* d = Find(rows, s, "default")) {
        lo = std::min(lo, d->NsPerByte);
        hi = std::max(hi, d->NsPerByte);
      }
    }
    // No target any more: at the small sizes it measures the fixed cost of starting a run
    // against the work per byte.
    if (hi > 0)
      std::printf("  (default time per byte: %.2f .. %.2f ns/byte, spread %.0f %%)\n", lo, hi,
                  (hi / lo - 1) * 100);
    // The same for CPU seconds, for reading the line above on a machine that others share: the
    // wall time of a short run suffers most from a busy neighbour.
    double cpuLo = 1e300, cpuHi = 0;
    for (int s : sizes) {
      if (const TRow* d = Find(rows, s, "default")) {
        cpuLo = std::min(cpuLo, d->CpuNsPerByte);
        cpuHi = std::max(cpuHi, d->CpuNsPerByte);
      }
    }
    if (cpuHi > 0)
      std::printf("  (default CPU per byte: %.2f .. %.2f ns/byte, spread %.0f %%)\n", cpuLo, cpuHi,
                  (cpuHi / cpuLo - 1) * 100);
  }
}

// ---- Measuring ----

// Sets the modification time of every file of `dir` a minute back, as CopyFiles does for its
// copies: a packet written seconds ago counts as still being written.
void AgeFiles(const std::string& dir) {
  const timespec aged[2] = {{0, UTIME_OMIT}, {time(nullptr) - 60, 0}};
  for (const std::string& name : FileNames(dir)) {
    const std::string file = dir + "/" + name;
    if (utimensat(AT_FDCWD, file.c_str(), aged, 0) != 0)
      Fail("utimensat " + file + ": " + std::strerror(errno));
  }
}

// Reads every file of `dir` once, so that their bytes are in the page cache when a timed step
// begins. Links share the pristine files' pages, and a machine may drop pages that have not been
// used for some seconds even with memory to spare (this one did, a fifth of 100,000 small
// packets between two runs): then the first reader of each file would wait for the disk.
void WarmFiles(const std::string& dir) {
  static std::vector<char> buffer(1 << 16);
  for (const std::string& name : FileNames(dir)) {
    const std::string file = dir + "/" + name;
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) Fail("open " + file + ": " + std::strerror(errno));
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
  }
}

// A fresh copy of the pristine inbound in `in` (or links to its files, read once), an empty
// `out`, no log; flushed, untimed.
void Prepare(const TOptions& options, const TPlaces& places) {
  FreshDir(places.In);
  FreshDir(places.Out);
  std::remove(places.Log.c_str());
  if (places.LinkInputs) {
    for (const std::string& name : FileNames(places.Pristine)) {
      const std::string from = places.Pristine + "/" + name, to = places.In + "/" + name;
      if (link(from.c_str(), to.c_str()) != 0)
        Fail("link " + from + ": " + std::strerror(errno));
    }
    WarmFiles(places.In);
  } else {
    CopyFiles(places.Pristine, places.In, TFloor::None);
  }
  SyncFileSystem(options.Work);
}

// Every configuration `runs` times on the inbound of places.Pristine, after one untimed round.
// Round 0 warms up the program's pages, the allocator's first growth and the CPU clock; it is
// checked like the others but not counted. Without it the first size's first run alone is often
// a third slower.
// Each run goes through the configurations with another stride, so that every configuration
// follows another one each time: what ran before leaves its files to be deleted just before the
// next measurement (thousands for the file-by-file floors, a few for the one file), and a file
// system that has just deleted many files is slower to create new ones.
std::map<std::string, std::vector<TMeasure>> MeasureConfigs(const TOptions& options,
                                                            const TPlaces& places,
                                                            const std::vector<TConfigRun>& configs,
                                                            int runs, const TInboundStats& stats,
                                                            bool perRunLines) {
  std::map<std::string, std::vector<TMeasure>> measures;
  const std::vector<std::size_t> strides = Strides(configs.size());
  for (int run = 0; run <= runs; ++run) {
    const std::size_t stride = strides[static_cast<std::size_t>(run) % strides.size()];
    for (std::size_t turn = 0; turn < configs.size(); ++turn) {
      const TConfigRun& config = configs[turn * stride % configs.size()];
      Prepare(options, places);
      TMeasure m;
      if (config.Floor != TFloor::None) {
        const double start = Now(), cpuStart = SelfCpuSeconds();
        CopyFiles(places.In, places.Out, config.Floor);
        m.Seconds = Now() - start;
        m.CpuSeconds = SelfCpuSeconds() - cpuStart;
      } else {
        m = RunProgram(options, config, places);
      }
      CheckOutput(config, places.In, places.Out, stats);
      if (run == 0) continue;
      measures[config.Name].push_back(m);
      if (!perRunLines) continue;
      if (config.Floor != TFloor::None) {
        std::printf("  run %d %-17s %8.3f s  cpu %.3f s\n", run, config.Name.c_str(), m.Seconds,
                    m.CpuSeconds);
      } else {
        std::printf("  run %d %-17s %8.3f s  cpu %.3f s  switches %ld waiting, %ld preempted\n",
                    run, config.Name.c_str(), m.Seconds, m.CpuSeconds, m.WaitSwitches,
                    m.ForcedSwitches);
      }
    }
  }
  FreshDir(places.In);
  FreshDir(places.Out);
  return measures;
}

struct TSummary {
  std::vector<double> Times;
  double Median = 0, CpuMedian = 0, Min = 0, Max = 0;
  long MaxRssKb = 0;
};

TSummary Summarise(const std::vector<TMeasure>& measures) {
  TSummary s;
  std::vector<double> cpu;
  for (const TMeasure& m : measures) {
    s.Times.push_back(m.Seconds);
    cpu.push_back(m.CpuSeconds);
    s.MaxRssKb = std::max(s.MaxRssKb, m.MaxRssKb);
  }
  s.Median = Median(s.Times);
  s.CpuMedian = Median(cpu);
  s.Min = *std::min_element(s.Times.begin(), s.Times.end());
  s.Max = *std::max_element(s.Times.begin(), s.Times.end());
  return s;
}

std::string RunsText(const std::vector<double>& times) {
  std::string runs;
  for (double t : times) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.3f", runs.empty() ? "" : " ", t);
    runs += buf;
  }
  return runs;
}

// ---- Big inbounds ----

std::vector<TRow> RunBig(const TOptions& options, const TPlaces& places) {
  std::vector<TRow> rows;
  for (const int size : options.Sizes) {
    FreshDir(places.Pristine);
    TInboundStats stats;
    std::string error;
    const double genStart = Now();
    if (!GenerateInbound(places.Pristine, size, options.Seed, stats, error)) Fail(error);
    std::printf("== %d MB inbound, generated in %.2f s\n%s", size, Now() - genStart,
                StatsText(stats).c_str());
    std::printf("load average before: %s\n\n", LoadAverage().c_str());
    auto measures = MeasureConfigs(options, places, Configs(), options.Runs, stats, true);
    std::printf("load average after: %s\n", LoadAverage().c_str());

    std::vector<TRow> sizeRows;
    double floor = 0;
    for (const TConfigRun& config : Configs()) {
      const TSummary s = Summarise(measures[config.Name]);
      TRow r;
      r.SizeMb = size;
      r.Config = config.Name;
      r.Times = s.Times;
      r.Median = s.Median;
      r.CpuMedian = s.CpuMedian;
      if (config.Floor == TFloor::OneFile) floor = r.Median;
      r.Ratio = r.Median / floor;
      r.MsgsPerSec = static_cast<double>(stats.Messages) / r.Median;
      r.NsPerByte = r.Median * 1e9 / static_cast<double>(stats.FileBytes);
      r.CpuNsPerByte = r.CpuMedian * 1e9 / static_cast<double>(stats.FileBytes);
      r.BatchMb = Mb(static_cast<double>(stats.LargestBatchBytes));
      r.PeakRssMb =
          config.Floor != TFloor::None ? -1 : Mb(static_cast<double>(s.MaxRssKb) * 1024);
      sizeRows.push_back(r);
    }
    std::printf("\n");
    PrintHeader();
    for (const TRow& r : sizeRows) PrintRow(r);
    std::printf("\n");
    rows.insert(rows.end(), sizeRows.begin(), sizeRows.end());
  }
  return rows;
}

// ---- Many small packets ----

struct TSmallRow {
  std::string Config;
  TSummary S;
  double RatioCopy = 0, RatioFloor = 0;
  bool Program = false;
};

struct TSyscalls {
  std::string Note;   // why nothing was counted; empty when counted
  double Seconds = 0;   // the run under strace took
  std::int64_t Total = 0;
  std::vector<std::pair<std::string, std::int64_t>> ByCall;   // most first
};

struct TSmallResult {
  int Packets = 0;
  TInboundStats Stats;
  std::vector<TSmallRow> Rows;
  TSyscalls Calls;
  long EmptyRssKb = 0;   // the peak memory of the default run on an empty inbound
};

// What the default run holds at its peak beyond the largest batch and beyond what a run on an
// empty inbound holds (the program, its libraries, its buffers), per input packet.
double BytesPerPacket(const TSmallResult& r, const TSmallRow& row) {
  const double beyond = static_cast<double>(row.S.MaxRssKb - r.EmptyRssKb) * 1024 -
                        static_cast<double>(r.Stats.LargestBatchBytes);
  return beyond / r.Packets;
}

// The peak memory of the default run on an empty inbound.
long EmptyRunRssKb(const TOptions& options, const TPlaces& places) {
  FreshDir(places.Pristine);
  std::vector<TConfigRun> configs;
  for (const TConfigRun& c : SmallConfigs())
    if (std::string(c.Name) == Default) configs.push_back(c);
  auto measures = MeasureConfigs(options, places, configs, options.Runs, TInboundStats{}, false);
  return Summarise(measures[Default]).MaxRssKb;
}

const TSmallRow* FindSmall(const TSmallResult& r, const std::string& config) {
  for (const TSmallRow& row : r.Rows)
    if (row.Config == config) return &row;
  return nullptr;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The summary of `strace -c`: a line per system call ("% time, seconds, usecs/call, calls,
// [errors,] name") and one named "total".
TSyscalls ParseStraceSummary(const std::string& file) {
  TSyscalls calls;
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) {
    calls.Note = "strace wrote no summary: system calls not counted";
    return calls;
  }
  bool total = false;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    std::stringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() < 5 || !(std::isdigit(static_cast<unsigned char>(w[0][0])))) continue;
    long long n = 0;
    if (std::from_chars(w[3].data(), w[3].data() + w[3].size(), n).ec != std::errc{}) continue;
    if (w.back() == "total") {
      calls.Total = n;
      total = true;
    } else {
      calls.ByCall.emplace_back(w.back(), n);
    }
  }
  std::fclose(f);
  if (!total) calls.Note = "strace's summary has no total: system calls not counted";
  std::sort(calls.ByCall.begin(), calls.ByCall.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  return calls;
}

// One more run of the default configuration under `strace -f -c`, untimed.
TSyscalls CountSyscalls(const TOptions& options, const TPlaces& places,
                        const TInboundStats& stats) {
  TSyscalls calls;
  const std::string strace = FindProgram("strace");
  if (strace.empty()) {
    calls.Note = "strace not found: system calls not counted";
    return calls;
  }
  const TConfigRun& config = SmallConfigs()[2];
  const std::string summary = options.Work + "/strace.txt";
  std::remove(summary.c_str());
  Prepare(options, places);
  TMeasure m;
  int status = 0;
  const std::vector<std::string> args =
      ProgramArgs(options, config, places, {strace, "-f", "-c", "-o", summary});
  if (!RunArgs(options, args, places.Console, m, status)) {
    calls.Note = "the run under strace ended with status " + std::to_string(status) +
                 " (its console is in " + places.Console + "): system calls not counted";
    return calls;
  }
  CheckOutput(config, places.In, places.Out, stats);
  FreshDir(places.In);
  FreshDir(places.Out);
  calls = ParseStraceSummary(summary);
  calls.Seconds = m.Seconds;
  return calls;
}

void PrintSmallHeader() {
  std::printf("%-7s %-17s %9s %7s %8s %8s %7s %9s %7s %9s  %s\n", "packets", "config", "median s",
              "x copy", "x floor", "us/pkt", "cpu s", "peak RSS", "batch", "RSS-batch",
              "runs (s)");
  std::printf("%-7s %-17s %9s %7s %8s %8s %7s %9s %7s %9s\n", "", "", "", "", "", "", "", "MB",
              "MB", "KB/pkt");
}

void PrintSmallRows(const TSmallResult& r) {
  for (const TSmallRow& row : r.Rows) {
    const double us = row.S.Median * 1e6 / r.Packets;
    if (!row.Program) {
      std::printf("%-7d %-17s %9.3f %7.2f %8.2f %8.1f %7.3f %9s %7s %9s  %s\n", r.Packets,
                  row.Config.c_str(), row.S.Median, row.RatioCopy, row.RatioFloor, us,
                  row.S.CpuMedian, "-", "-", "-", RunsText(row.S.Times).c_str());
    } else {
      const double rss = static_cast<double>(row.S.MaxRssKb) * 1024;
      const double batch = static_cast<double>(r.Stats.LargestBatchBytes);
      std::printf("%-7d %-17s %9.3f %7.2f %8.2f %8.1f %7.3f %9.1f %7.1f %9.2f  %s\n",
                  r.Packets, row.Config.c_str(), row.S.Median, row.RatioCopy, row.RatioFloor, us,
                  row.S.CpuMedian, Mb(rss), Mb(batch), (rss - batch) / 1e3 / r.Packets,
                  RunsText(row.S.Times).c_str());
    }
  }
}

void PrintSmallLines(const TSmallResult& r) {
  if (const TSmallRow* d = FindSmall(r, Default)) {
    std::printf("  %d packets: default %.2f x the floor (copy once + fsync + one rename per "
                "input + directory fsync)\n",
                r.Packets, d->RatioFloor);
    // A packet found beyond the files a process may hold open is opened again for its reading.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_max != RLIM_INFINITY &&
        files.rlim_max < static_cast<rlim_t>(r.Packets)) {
      std::printf("  %d packets: a process may hold %llu files open here; the packets beyond "
                  "that are opened a second time for their reading\n",
                  r.Packets, static_cast<unsigned long long>(files.rlim_max));
    }
    const double rss = static_cast<double>(d->S.MaxRssKb) * 1024;
    const double batch = static_cast<double>(r.Stats.LargestBatchBytes);
    std::printf("  %d packets: peak RSS %.1f MB less the largest batch %.1f MB = %.2f KB per "
                "input packet; less an empty run's %.1f MB too: %.0f bytes per input packet\n",
                r.Packets, Mb(rss), Mb(batch), (rss - batch) / 1e3 / r.Packets,
                Mb(static_cast<double>(r.EmptyRssKb) * 1024), BytesPerPacket(r, *d));
  }
  if (!r.Calls.Note.empty()) {
    std::printf("  %d packets: %s\n", r.Packets, r.Calls.Note.c_str());
    return;
  }
  std::string most;
  for (std::size_t i = 0; i < r.Calls.ByCall.size() && i < 10; ++i) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s%s %.2f", i ? ", " : "", r.Calls.ByCall[i].first.c_str(),
                  static_cast<double>(r.Calls.ByCall[i].second) / r.Packets);
    most += buf;
  }
  std::printf("  %d packets: %.2f system calls per input packet (%lld in all, default under "
              "strace -f -c in %.0f s); most: %s\n",
              r.Packets, static_cast<double>(r.Calls.Total) / r.Packets,
              static_cast<long long>(r.Calls.Total), r.Calls.Seconds, most.c_str());
}

std::vector<TSmallResult> RunSmall(const TOptions& options, TPlaces places) {
  places.LinkInputs = true;
  std::vector<TSmallResult> results;
  const long emptyRssKb = EmptyRunRssKb(options, places);
  for (const int packets : options.SmallCounts) {
    TSmallResult result;
    result.Packets = packets;
    result.EmptyRssKb = emptyRssKb;
    FreshDir(places.Pristine);
    std::string error;
    const TManyPacketsForm form{packets, SmallMinBytes, SmallMaxBytes, SmallGroups};
    const double genStart = Now();
    if (!GenerateManyPackets(places.Pristine, form, options.Seed, result.Stats, error))
      Fail(error);
    AgeFiles(places.Pristine);
    std::printf("== %d small packets of %lld to %lld bytes from %d links, generated in %.2f s\n%s",
                packets, static_cast<long long>(SmallMinBytes),
                static_cast<long long>(SmallMaxBytes), SmallGroups, Now() - genStart,
                StatsText(result.Stats).c_str());
    std::printf("load average before: %s\n\n", LoadAverage().c_str());
    auto measures =
        MeasureConfigs(options, places, SmallConfigs(), options.Runs, result.Stats, true);
    result.Calls = CountSyscalls(options, places, result.Stats);
    std::printf("load average after: %s\n\n", LoadAverage().c_str());
    double copy = 0, floor = 0;
    for (const TConfigRun& config : SmallConfigs()) {
      TSmallRow row;
      row.Config = config.Name;
      row.S = Summarise(measures[config.Name]);
      row.Program = config.Floor == TFloor::None;
      if (config.Floor == TFloor::OneFile) copy = row.S.Median;
      if (config.Floor == TFloor::OneFileRenames) floor = row.S.Median;
      result.Rows.push_back(row);
    }
    for (TSmallRow& row : result.Rows) {
      row.RatioCopy = row.S.Median / copy;
      row.RatioFloor = row.S.Median / floor;
    }
    PrintSmallHeader();
    PrintSmallRows(result);
    PrintSmallLines(result);
    std::printf("\n");
    results.push_back(result);
  }
  return results;
}

// The default's time at the most packets over that at the fewest, against 1.1 times the ratio
// of the packet counts; and the growth of memory per packet between them.
void PrintSmallScaling(const std::vector<TSmallResult>& results, bool asTarget) {
  if (results.size() < 2) return;
  auto fewest = std::min_element(results.begin(), results.end(),
                                 [](const auto& a, const auto& b) { return a.Packets < b.Packets; });
  auto most = std::max_element(results.begin(), results.end(),
                               [](const auto& a, const auto& b) { return a.Packets < b.Packets; });
  const TSmallRow* lo = FindSmall(*fewest, Default);
  const TSmallRow* hi = FindSmall(*most, Default);
  if (lo == nullptr || hi == nullptr || fewest->Packets == most->Packets) return;
  const double packets = static_cast<double>(most->Packets) / fewest->Packets;
  const double time = hi->S.Median / lo->S.Median;
  if (asTarget) {
    std::printf("  default at %d packets / at %d: %.2f x the time (at most %.2f): %s\n",
                most->Packets, fewest->Packets, time, 1.1 * packets,
                Verdict(time <= 1.1 * packets));
    return;
  }
  std::printf("  default at %d packets / at %d: %.2f x the time for %.2f x the packets (CPU "
              "%.2f x)\n",
              most->Packets, fewest->Packets, time, packets, hi->S.CpuMedian / lo->S.CpuMedian);
  const double beyondLo = static_cast<double>(lo->S.MaxRssKb) * 1024 -
                          static_cast<double>(fewest->Stats.LargestBatchBytes);
  const double beyondHi = static_cast<double>(hi->S.MaxRssKb) * 1024 -
                          static_cast<double>(most->Stats.LargestBatchBytes);
  std::printf("  memory beyond the batch grows by %.2f KB per input packet from %d to %d "
              "packets\n",
              (beyondHi - beyondLo) / 1e3 / (most->Packets - fewest->Packets), fewest->Packets,
              most->Packets);
}

// The targets of the many small packets, at 10,000 of them: the time against the floor, the
// system calls and the memory beyond the batch per input packet.
void PrintSmallTargets(const std::vector<TSmallResult>& results) {
  for (const TSmallResult& r : results) {
    if (r.Packets != 10000) continue;
    const TSmallRow* d = FindSmall(r, Default);
    if (d == nullptr) continue;
    std::printf("  default at %d packets: %.2f x the floor (at most 1.30, aim 1.10): %s\n",
                r.Packets, d->RatioFloor, Verdict(d->RatioFloor <= 1.30));
    if (r.Calls.Note.empty()) {
      const double calls = static_cast<double>(r.Calls.Total) / r.Packets;
      std::printf("  default at %d packets: %.2f system calls per input packet (at most 10): %s\n",
                  r.Packets, calls, Verdict(calls <= 10));
    } else {
      std::printf("  default at %d packets: system calls not counted (%s)\n", r.Packets,
                  r.Calls.Note.c_str());
    }
    const double perPacket = BytesPerPacket(r, *d);
    std::printf("  default at %d packets: %.0f bytes of peak memory per input packet beyond the "
                "batch and an empty run (at most 300): %s\n",
                r.Packets, perPacket, Verdict(perPacket <= 300));
  }
}

// ---- Fixed cost ----

struct TFixedResult {
  std::string Inbound;
  TInboundStats Stats;
  std::vector<std::pair<std::string, TSummary>> Rows;
};

void PrintFixedHeader() {
  std::printf("%-10s %-17s %9s %7s %7s %8s %8s %7s %9s %9s\n", "inbound", "config", "median ms",
              "min ms", "max ms", "x empty", "x floor", "cpu ms", "peak RSS", "- empty");
  std::printf("%-10s %-17s %9s %7s %7s %8s %8s %7s %9s %9s\n", "", "", "", "", "", "", "", "",
              "MB", "ms");
}

void PrintFixedRows(const TFixedResult& r) {
  double empty = 0, floor = 0;
  for (const auto& [name, s] : r.Rows) {
    if (name == EmptyProgram) empty = s.Median;
    if (name == CopyRenames) floor = s.Median;
  }
  for (const auto& [name, s] : r.Rows) {
    const bool program = s.MaxRssKb > 0;
    char rss[32] = "-", beyond[32] = "-";
    if (program) {
      std::snprintf(rss, sizeof rss, "%.1f", Mb(static_cast<double>(s.MaxRssKb) * 1024));
      std::snprintf(beyond, sizeof beyond, "%.2f", (s.Median - empty) * 1e3);
    }
    std::printf("%-10s %-17s %9.2f %7.2f %7.2f %8.2f %8.2f %7.2f %9s %9s\n", r.Inbound.c_str(),
                name.c_str(), s.Median * 1e3, s.Min * 1e3, s.Max * 1e3, s.Median / empty,
                s.Median / floor, s.CpuMedian * 1e3, rss, beyond);
  }
}

std::vector<TFixedResult> RunFixed(const TOptions& options, const TPlaces& places) {
  std::vector<TFixedResult> results;
  for (const bool timer : {false, true}) {
    TFixedResult result;
    result.Inbound = timer ? "timer run" : "empty";
    FreshDir(places.Pristine);
    std::string error;
    if (timer) {
      if (!GenerateManyPackets(places.Pristine, TimerRun, options.Seed, result.Stats, error))
        Fail(error);
      std::printf("== fixed cost: a timer run's inbound, %lld packets of %lld to %lld bytes from "
                  "%d links\n%s",
                  static_cast<long long>(TimerRun.Packets),
                  static_cast<long long>(TimerRun.MinBytes),
                  static_cast<long long>(TimerRun.MaxBytes), TimerRun.Groups,
                  StatsText(result.Stats).c_str());
    } else {
      std::printf("== fixed cost: an empty inbound\n");
    }
    std::printf("load average before: %s\n", LoadAverage().c_str());
    auto measures =
        MeasureConfigs(options, places, FixedConfigs(), options.FixedRuns, result.Stats, false);
    std::printf("load average after: %s\n\n", LoadAverage().c_str());
    for (const TConfigRun& config : FixedConfigs())
      result.Rows.emplace_back(config.Name, Summarise(measures[config.Name]));
    PrintFixedHeader();
    PrintFixedRows(result);
    std::printf("\n");
    results.push_back(result);
  }
  return results;
}

// ---- Options ----

bool ParseInt(std::string_view text, long long& value) {
  return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{} &&
         value > 0;
}

// A comma-separated list of positive numbers.
bool ParseList(const std::string& list, std::vector<int>& values) {
  values.clear();
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    long long n = 0;
    if (!ParseInt(std::string_view(list).substr(start, comma - start), n) || n > 1'000'000'000)
      return false;
    values.push_back(static_cast<int>(n));
    start = comma + 1;
  }
  return true;
}

bool ParseCases(const std::string& list, TOptions& o) {
  o.Big = o.Small = o.Fixed = false;
  std::stringstream words(list);
  for (std::string word; std::getline(words, word, ',');) {
    if (word == "big") {
      o.Big = true;
    } else if (word == "small") {
      o.Small = true;
    } else if (word == "fixed") {
      o.Fixed = true;
    } else {
      return false;
    }
  }
  return o.Big || o.Small || o.Fixed;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  const char* usage =
      "usage: korvant-bench BUILD_DIR [--cases big,small,fixed] [--sizes 30,100,300] "
      "[--small 10000,100000] [--runs 3] [--fixed-runs 21] [--seed 1] [--work DIR] "
      "[--korvant PATH]\n";
  auto bad = [&] {
    std::fprintf(stderr, "%s", usage);
    std::exit(2);
  };
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    long long n = 0;
    if (a == "--cases" && hasValue) {
      if (!ParseCases(argv[++i], o)) bad();
    } else if (a == "--sizes" && hasValue) {
      if (!ParseList(argv[++i], o.Sizes)) bad();
    } else if (a == "--small" && hasValue) {
      if (!ParseList(argv[++i], o.SmallCounts)) bad();
    } else if (a == "--runs" && hasValue && ParseInt(argv[i + 1], n)) {
      o.Runs = static_cast<int>(n);
      ++i;
    } else if (a == "--fixed-runs" && hasValue && ParseInt(argv[i + 1], n)) {
      o.FixedRuns = static_cast<int>(n);
      ++i;
    } else if (a == "--seed" && hasValue && ParseInt(argv[i + 1], n)) {
      o.Seed = static_cast<std::uint64_t>(n);
      ++i;
    } else if (a == "--work" && hasValue) {
      o.Work = argv[++i];
    } else if (a == "--korvant" && hasValue) {
      o.Korvant = argv[++i];
    } else if (!a.empty() && a[0] != '-') {
      rest.push_back(a);
    } else {
      bad();
    }
  }
  if (rest.size() != 1) bad();
  o.BuildDir = fs::absolute(rest[0]).lexically_normal().string();
  if (o.Korvant.empty()) o.Korvant = o.BuildDir + "/src/run/korvant";
  o.Korvant = fs::absolute(o.Korvant).string();
  o.Empty = o.BuildDir + "/bench/korvant-bench-empty";
  if (o.Work.empty()) o.Work = o.BuildDir + "/bench-work";
  o.Work = fs::absolute(o.Work).lexically_normal().string();
  if (access(o.Korvant.c_str(), X_OK) != 0) Fail("no program at " + o.Korvant);
  if (o.Fixed && access(o.Empty.c_str(), X_OK) != 0)
    Fail("no empty program at " + o.Empty + " (the target korvant-bench-empty)");
  return o;
}

}  // namespace
}  // namespace korvant::bench

int main(int argc, char** argv) {
  using namespace korvant::bench;
  Spawner().Start();   // first, while the benchmark is small
  const TOptions options = ParseOptions(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("program %s\nwork directory %s, %d run(s) per configuration (%d for the fixed "
              "cost), seed %llu\n\n",
              options.Korvant.c_str(), options.Work.c_str(), options.Runs, options.FixedRuns,
              static_cast<unsigned long long>(options.Seed));

  const TPlaces places{options.Work + "/pristine", options.Work + "/in", options.Work + "/out",
                       options.Work + "/korvant.log", options.Work + "/console.txt"};
  std::error_code made;
  fs::create_directories(options.Work, made);
  if (made) Fail("cannot make " + options.Work + ": " + made.message());
  WriteConfigFile(options);

  const double start = Now();
  double bigSeconds = -1, smallSeconds = -1, fixedSeconds = -1;
  std::vector<TRow> rows;
  std::vector<TSmallResult> small;
  std::vector<TFixedResult> fixed;
  if (options.Big) {
    const double t = Now();
    rows = RunBig(options, places);
    bigSeconds = Now() - t;
  }
  if (options.Small) {
    const double t = Now();
    small = RunSmall(options, places);
    smallSeconds = Now() - t;
  }
  if (options.Fixed) {
    const double t = Now();
    fixed = RunFixed(options, places);
    fixedSeconds = Now() - t;
  }
  std::error_code ec;
  std::filesystem::remove_all(options.Work, ec);

  if (options.Big) {
    std::printf("== All sizes (medians of %d runs; MB = 10^6 bytes; batch = the largest batch's "
                "message bytes)\n", options.Runs);
    PrintHeader();
    for (const TRow& r : rows) PrintRow(r);
    std::printf("\n");
  }
  if (options.Small) {
    std::printf("== Many small packets (medians of %d runs; x floor = x copy + renames; "
                "RSS-batch per input packet)\n", options.Runs);
    PrintSmallHeader();
    for (const TSmallResult& r : small) PrintSmallRows(r);
    for (const TSmallResult& r : small) PrintSmallLines(r);
    PrintSmallScaling(small, false);
    std::printf("\n");
  }
  if (options.Fixed) {
    std::printf("== Fixed cost of a run (medians of %d runs; x floor = x copy + renames; "
                "- empty = beyond the empty program's start; no target)\n", options.FixedRuns);
    PrintFixedHeader();
    for (const TFixedResult& r : fixed) PrintFixedRows(r);
    std::printf("\n");
  }
  std::printf("Targets:\n");
  if (options.Big) PrintBigTargets(rows, options.Sizes);
  if (options.Small) {
    PrintSmallTargets(small);
    PrintSmallScaling(small, true);
  }
  std::printf("\nTime taken: ");
  if (bigSeconds >= 0) std::printf("big %.0f s, ", bigSeconds);
  if (smallSeconds >= 0) std::printf("small %.0f s, ", smallSeconds);
  if (fixedSeconds >= 0) std::printf("fixed %.0f s, ", fixedSeconds);
  std::printf("all %.0f s\n", Now() - start);
  return 0;
}
