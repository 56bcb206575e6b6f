// korvant-bench: times the program on generated inbounds of several sizes against the floor, the
// cost of writing the same bytes once into one file and flushing it to disk, and against two
// softer floors that copy file by file.
//
//   korvant-bench BUILD_DIR [--sizes 30,100,300] [--runs 3] [--seed 1] [--work DIR]
//                 [--korvant PATH]
//
// For every size the inbound is generated once into a pristine directory. Every measurement
// then starts from a fresh copy of it (made with the page cache warm, flushed, and not timed),
// and the configurations take turns run by run, so that a slow moment of the machine falls on
// all of them alike. Only the measured step is timed: the hard floor appends every packet file
// to one output file and flushes it and the directory once; the file floors copy every packet
// file with an fsync of each (or of all at the end) and of the directory; a program run is the whole
// process from fork to wait4, whose ru_maxrss gives the peak resident memory. After each run the
// output is checked: every message arrived (and not one too many without splitting), so that a
// run that failed quickly cannot pass for a fast one.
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
  std::string Work;
  std::vector<int> Sizes{30, 100, 300};
  int Runs = 3;
  std::uint64_t Seed = 1;
};

// How a floor writes and flushes: all input bytes appended to one file, flushed once (the floor
// of the targets: nothing that writes every byte durably can do less); or a copy per file,
// flushed before it is closed or all after the last one is written.
enum class TFloor { None, OneFile, EachFile, AtEnd };

// The one file of the hard floor; no packet name, so the output check counts its bytes.
inline constexpr const char* OneFileName = "all-inputs.bin";

struct TConfigRun {
  std::string Name;
  TFloor Floor = TFloor::None;
  std::vector<std::string> Switches;
  bool Splits = false;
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

const std::vector<TConfigRun>& Configs() {
  static const std::vector<TConfigRun> configs = {
      {"copy once + fsync", TFloor::OneFile, {}, false},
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

// Copies every file of `from` into `to`, flushing as `flush` says; a flushing copy ends with an
// fsync of the directory.
void CopyFiles(const std::string& from, const std::string& to, TFloor flush) {
  static std::vector<char> buffer(1 << 20);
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
  if (flush != TFloor::None) {
    const int d = open(to.c_str(), O_RDONLY | O_DIRECTORY);
    if (d < 0) Fail("open " + to + ": " + std::strerror(errno));
    SyncFd(d, to);
    close(d);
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

TMeasure RunProgram(const TOptions& options, const TConfigRun& config, const std::string& in,
                    const std::string& out, const std::string& log, const std::string& console) {
  // "/C" names the benchmark's own configuration, so that neither a file beside the program nor
  // the node's in the system's place changes what is measured.
  std::vector<std::string> args = {options.Korvant, "/C" + ConfigFile(options), "/I" + in + "/",
                                   "/O" + out + "/", "/L" + log};
  args.insert(args.end(), config.Switches.begin(), config.Switches.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) Fail("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    unsetenv("KORVANT_CLOCK");
    if (chdir(options.Work.c_str()) != 0) _exit(125);
    const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    close(fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) Fail("wait4: " + std::string(std::strerror(errno)));
  TMeasure m;
  m.Seconds = Now() - start;
  m.MaxRssKb = usage.ru_maxrss;
  m.CpuSeconds = CpuSeconds(usage);
  m.WaitSwitches = usage.ru_nvcsw;
  m.ForcedSwitches = usage.ru_nivcsw;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail(config.Name + ": " + options.Korvant + " ended with status " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "; its console is in " +
         console);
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

void CheckOutput(const TConfigRun& config, const std::string& out, const TInboundStats& stats) {
  if (config.Floor == TFloor::OneFile) {
    std::error_code ec;
    const auto size = fs::file_size(out + "/" + OneFileName, ec);
    if (ec || size != static_cast<std::uintmax_t>(stats.FileBytes))
      Fail(config.Name + ": the output file does not hold every input byte");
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

void PrintTargets(const std::vector<TRow>& rows, const std::vector<int>& sizes) {
  std::printf("\nTargets:\n");
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const int big = *std::max_element(sizes.begin(), sizes.end());
  if (const TRow* d = Find(rows, big, "default")) {
    std::printf("  default at %d MB: %.2f x copy once + fsync (at most 1.25, aim 1.10): %s\n", big,
                d->Ratio, verdict(d->Ratio <= 1.25));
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
    if (hi > 0)
      std::printf("  default time per byte: %.2f .. %.2f ns/byte, spread %.0f %% (at most 20 %%): %s\n",
                  lo, hi, (hi / lo - 1) * 100, verdict(hi / lo <= 1.2));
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

bool ParseInt(std::string_view text, long long& value) {
  return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{} &&
         value > 0;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  const char* usage =
      "usage: korvant-bench BUILD_DIR [--sizes 30,100,300] [--runs 3] [--seed 1] [--work DIR] "
      "[--korvant PATH]\n";
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    long long n = 0;
    if (a == "--sizes" && hasValue) {
      o.Sizes.clear();
      std::string list = argv[++i];
      std::size_t start = 0;
      while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (!ParseInt(std::string_view(list).substr(start, comma - start), n)) {
          std::fprintf(stderr, "%s", usage);
          std::exit(2);
        }
        o.Sizes.push_back(static_cast<int>(n));
        start = comma + 1;
      }
    } else if (a == "--runs" && hasValue && ParseInt(argv[i + 1], n)) {
      o.Runs = static_cast<int>(n);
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
      std::fprintf(stderr, "%s", usage);
      std::exit(2);
    }
  }
  if (rest.size() != 1) {
    std::fprintf(stderr, "%s", usage);
    std::exit(2);
  }
  o.BuildDir = fs::absolute(rest[0]).lexically_normal().string();
  if (o.Korvant.empty()) o.Korvant = o.BuildDir + "/src/run/korvant";
  o.Korvant = fs::absolute(o.Korvant).string();
  if (o.Work.empty()) o.Work = o.BuildDir + "/bench-work";
  o.Work = fs::absolute(o.Work).lexically_normal().string();
  if (access(o.Korvant.c_str(), X_OK) != 0) Fail("no program at " + o.Korvant);
  return o;
}

}  // namespace
}  // namespace korvant::bench

int main(int argc, char** argv) {
  using namespace korvant::bench;
  const TOptions options = ParseOptions(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("program %s\nwork directory %s, %d run(s) per configuration, seed %llu\n\n",
              options.Korvant.c_str(), options.Work.c_str(), options.Runs,
              static_cast<unsigned long long>(options.Seed));

  const std::string pristine = options.Work + "/pristine", in = options.Work + "/in",
                    out = options.Work + "/out", log = options.Work + "/korvant.log",
                    console = options.Work + "/console.txt";
  std::vector<TRow> rows;
  std::error_code made;
  fs::create_directories(options.Work, made);
  if (made) Fail("cannot make " + options.Work + ": " + made.message());
  WriteConfigFile(options);
  for (const int size : options.Sizes) {
    FreshDir(pristine);
    TInboundStats stats;
    std::string error;
    const double genStart = Now();
    if (!GenerateInbound(pristine, size, options.Seed, stats, error)) Fail(error);
    std::printf("== %d MB inbound, generated in %.2f s\n%s", size, Now() - genStart,
                StatsText(stats).c_str());
    std::printf("load average before: %s\n\n", LoadAverage().c_str());

    std::map<std::string, std::vector<TMeasure>> measures;
    // Round 0 warms up the program's pages, the allocator's first growth and the CPU clock; it
    // is checked like the others but not counted. Without it the first size's first run alone
    // is often a third slower.
    // Each run goes through the configurations with another stride, so that every configuration
    // follows another one each time: what ran before leaves its files to be deleted just before
    // the next measurement (thousands for the file-by-file floors, a few for the one file), and
    // a file system that has just deleted many files is slower to create new ones.
    const std::vector<TConfigRun>& configs = Configs();
    const std::vector<std::size_t> strides = Strides(configs.size());
    for (int run = 0; run <= options.Runs; ++run) {
      const std::size_t stride = strides[static_cast<std::size_t>(run) % strides.size()];
      for (std::size_t turn = 0; turn < configs.size(); ++turn) {
        const TConfigRun& config = configs[turn * stride % configs.size()];
        FreshDir(in);
        FreshDir(out);
        std::remove(log.c_str());
        CopyFiles(pristine, in, TFloor::None);
        SyncFileSystem(options.Work);
        TMeasure m;
        if (config.Floor != TFloor::None) {
          const double start = Now(), cpuStart = SelfCpuSeconds();
          CopyFiles(in, out, config.Floor);
          m.Seconds = Now() - start;
          m.CpuSeconds = SelfCpuSeconds() - cpuStart;
        } else {
          m = RunProgram(options, config, in, out, log, console);
        }
        CheckOutput(config, out, stats);
        if (run == 0) continue;
        measures[config.Name].push_back(m);
        if (config.Floor != TFloor::None) {
          std::printf("  run %d %-17s %8.3f s  cpu %.3f s\n", run, config.Name.c_str(),
                      m.Seconds, m.CpuSeconds);
        } else {
          std::printf("  run %d %-17s %8.3f s  cpu %.3f s  switches %ld waiting, %ld preempted\n",
                      run, config.Name.c_str(), m.Seconds, m.CpuSeconds, m.WaitSwitches,
                      m.ForcedSwitches);
        }
      }
    }
    FreshDir(in);
    FreshDir(out);
    std::printf("load average after: %s\n", LoadAverage().c_str());

    std::vector<TRow> sizeRows;
    double floor = 0;
    for (const TConfigRun& config : Configs()) {
      TRow r;
      r.SizeMb = size;
      r.Config = config.Name;
      long maxRss = 0;
      std::vector<double> cpu;
      for (const TMeasure& m : measures[config.Name]) {
        r.Times.push_back(m.Seconds);
        cpu.push_back(m.CpuSeconds);
        maxRss = std::max(maxRss, m.MaxRssKb);
      }
      r.Median = Median(r.Times);
      r.CpuMedian = Median(cpu);
      if (config.Floor == TFloor::OneFile) floor = r.Median;
      r.Ratio = r.Median / floor;
      r.MsgsPerSec = static_cast<double>(stats.Messages) / r.Median;
      r.NsPerByte = r.Median * 1e9 / static_cast<double>(stats.FileBytes);
      r.CpuNsPerByte = r.CpuMedian * 1e9 / static_cast<double>(stats.FileBytes);
      r.BatchMb = Mb(static_cast<double>(stats.LargestBatchBytes));
      r.PeakRssMb = config.Floor != TFloor::None ? -1 : Mb(static_cast<double>(maxRss) * 1024);
      sizeRows.push_back(r);
    }
    std::printf("\n");
    PrintHeader();
    for (const TRow& r : sizeRows) PrintRow(r);
    std::printf("\n");
    rows.insert(rows.end(), sizeRows.begin(), sizeRows.end());
  }
  std::error_code ec;
  std::filesystem::remove_all(options.Work, ec);

  std::printf("== All sizes (medians of %d runs; MB = 10^6 bytes; batch = the largest batch's "
              "message bytes)\n", options.Runs);
  PrintHeader();
  for (const TRow& r : rows) PrintRow(r);
  PrintTargets(rows, options.Sizes);
  return 0;
}
