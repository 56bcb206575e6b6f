// Replays the checked-in corpus (tests/fuzz/corpus/<target>/) through the three fuzz targets in
// the ordinary build, so that every seed and every input that once made a target fail is run by
// the test suite. A target that finds a fault traps and takes this test down with it; the line
// on standard error names the file it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int FuzzPacketReader(const std::uint8_t* data, std::size_t size);
extern "C" int FuzzPacketReaderInit(int* argc, char*** argv);
extern "C" int FuzzSplitter(const std::uint8_t* data, std::size_t size);
extern "C" int FuzzSplitterInit(int* argc, char*** argv);
extern "C" int FuzzConfig(const std::uint8_t* data, std::size_t size);
extern "C" int FuzzConfigInit(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

using TTarget = int (*)(const std::uint8_t*, std::size_t);
using TInit = int (*)(int*, char***);

// Standard output goes to /dev/null while it lives: the program's console echoes what some
// inputs hold, bytes that do not belong in a test log.
class TQuietConsole {
 public:
  TQuietConsole() {
    std::fflush(stdout);
    Saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  ~TQuietConsole() {
    std::fflush(stdout);
    if (Saved_ >= 0) {
      ::dup2(Saved_, STDOUT_FILENO);
      ::close(Saved_);
    }
  }
  TQuietConsole(const TQuietConsole&) = delete;
  TQuietConsole& operator=(const TQuietConsole&) = delete;

 private:
  int Saved_ = -1;
};

std::vector<fs::path> CorpusFiles(const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(KORVANT_FUZZ_CORPUS) / target;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Replay(const std::string& target, TInit init, TTarget run) {
  const std::vector<fs::path> files = CorpusFiles(target);
  // A missing or emptied corpus must not pass as a clean replay.
  ASSERT_GE(files.size(), 3u) << "corpus of " << target << " in " << KORVANT_FUZZ_CORPUS;
  int argc = 0;
  char** argv = nullptr;
  init(&argc, &argv);
  for (const fs::path& file : files) {
    const std::string bytes = ReadBytes(file);
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.string().c_str(), bytes.size());
    TQuietConsole quiet;
    EXPECT_EQ(run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0)
        << file;
  }
}

TEST(FuzzReplay, PacketReaderCorpus) {
  Replay("packet_reader", FuzzPacketReaderInit, FuzzPacketReader);
}

TEST(FuzzReplay, SplitterCorpus) { Replay("splitter", FuzzSplitterInit, FuzzSplitter); }

TEST(FuzzReplay, ConfigCorpus) { Replay("config", FuzzConfigInit, FuzzConfig); }

}  // namespace
