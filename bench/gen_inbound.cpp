// korvant-bench-gen DIR MEGABYTES [SEED]: writes the benchmark's inbound into DIR (made if
// missing) and prints what it wrote, the largest batch among it.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "inbound_gen.h"

int main(int argc, char** argv) {
  // Exit code 2 stands for bad arguments, 1 for a directory or file that could not be written.
  // SEED keeps its default of 1 when it is left out.
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: korvant-bench-gen DIR MEGABYTES [SEED]\n");
    return 2;
  }
  const std::string dir = argv[1];
  double megabytes = 0;
  std::uint64_t seed = 1;
  const std::string_view mbText = argv[2];
  // from_chars ignores the locale, so the decimal point is a dot on any system. Zero and negative
  // sizes are refused because Run's loop would end before its first packet.
  if (std::from_chars(mbText.data(), mbText.data() + mbText.size(), megabytes).ec != std::errc{} ||
      megabytes <= 0) {
    std::fprintf(stderr, "korvant-bench-gen: MEGABYTES must be a positive number\n");
    return 2;
  }
  if (argc == 4) {
    const std::string_view seedText = argv[3];
    if (std::from_chars(seedText.data(), seedText.data() + seedText.size(), seed).ec !=
        std::errc{}) {
      std::fprintf(stderr, "korvant-bench-gen: SEED must be a number\n");
      return 2;
    }
  }
  std::error_code ec;
  // An existing directory is no error here, though the call then returns false; that is why ec is
  // tested and not the result.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "korvant-bench-gen: cannot make %s: %s\n", dir.c_str(),
                 ec.message().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  korvant::bench::TInboundStats stats;
  std::string error;
  // No batch limit is passed, so the batch figures are worked out with MaxBatchItems.
  if (!korvant::bench::GenerateInbound(dir, megabytes, seed, stats, error)) {
    std::fprintf(stderr, "korvant-bench-gen: %s\n", error.c_str());
    return 1;
  }
  // The time covers building the text tables as well as writing the files.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s", korvant::bench::StatsText(stats).c_str());
  std::printf("written in %.2f s (seed %llu)\n", seconds, static_cast<unsigned long long>(seed));
  return 0;
}
