// korvant-bench-gen DIR MEGABYTES [SEED]: writes the benchmark's inbound into DIR (made if
// missing) and prints what it wrote, the largest batch among it.
// korvant-bench-gen --packets N [--packet-bytes MIN-MAX] [--groups G] DIR [SEED]: writes N small
// packets of MIN to MAX bytes (default 1000-3000) from G links (default 50) instead.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "inbound_gen.h"

namespace {

// A number too large for T comes back from from_chars as an error and is refused like text. Zero
// parses but fails the test for more than 0.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{} &&
         value > 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: korvant-bench-gen DIR MEGABYTES [SEED]\n"
               "       korvant-bench-gen --packets N [--packet-bytes MIN-MAX] [--groups G] DIR "
               "[SEED]\n");
  // Status 2 marks a bad command line; failures to make the directory or the packets give 1.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  korvant::bench::TManyPacketsForm form;
  bool many = false;
  std::vector<std::string_view> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // An option that ends the line has no value, so it falls through to the leading-dash branch
    // and gets the usage text.
    const bool hasValue = i + 1 < argc;
    if (a == "--packets" && hasValue) {
      if (!ParseNumber(argv[++i], form.Packets)) return Usage();
      many = true;
    } else if (a == "--packet-bytes" && hasValue) {
      const std::string_view range = argv[++i];
      // The first dash splits the range: "1000-3000" gives 1000 and 3000. Whether low is above
      // high is checked later, by GenerateManyPackets.
      const std::size_t dash = range.find('-');
      if (dash == std::string_view::npos || !ParseNumber(range.substr(0, dash), form.MinBytes) ||
          !ParseNumber(range.substr(dash + 1), form.MaxBytes))
        return Usage();
    } else if (a == "--groups" && hasValue) {
      if (!ParseNumber(argv[++i], form.Groups)) return Usage();
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      rest.push_back(a);
    }
  }
  // --packets leaves DIR as the one required word; without it DIR and MEGABYTES are required. One
  // word more is the seed, which therefore sits at rest[needed] in both forms.
  const std::size_t needed = many ? 1 : 2;
  if (rest.size() < needed || rest.size() > needed + 1) return Usage();
  const std::string dir(rest[0]);
  double megabytes = 0;
  // The default is fixed, so runs without SEED draw the same inbound.
  std::uint64_t seed = 1;
  if (!many) {
    const std::string_view mbText = rest[1];
    if (std::from_chars(mbText.data(), mbText.data() + mbText.size(), megabytes).ec !=
            std::errc{} ||
        megabytes <= 0) {
      std::fprintf(stderr, "korvant-bench-gen: MEGABYTES must be a positive number\n");
      return 2;
    }
  }
  if (rest.size() == needed + 1) {
    const std::string_view seedText = rest[needed];
    // ParseNumber is not used here because 0 is a valid seed.
    if (std::from_chars(seedText.data(), seedText.data() + seedText.size(), seed).ec !=
        std::errc{}) {
      std::fprintf(stderr, "korvant-bench-gen: SEED must be a number\n");
      return 2;
    }
  }
  std::error_code ec;
  // A directory that already exists leaves ec clear, so a second run writes into the same place.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "korvant-bench-gen: cannot make %s: %s\n", dir.c_str(),
                 ec.message().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  korvant::bench::TInboundStats stats;
  std::string error;
  const bool made = many ? korvant::bench::GenerateManyPackets(dir, form, seed, stats, error)
                         : korvant::bench::GenerateInbound(dir, megabytes, seed, stats, error);
  if (!made) {
    std::fprintf(stderr, "korvant-bench-gen: %s\n", error.c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s", korvant::bench::StatsText(stats).c_str());
  std::printf("written in %.2f s (seed %llu)\n", seconds, static_cast<unsigned long long>(seed));
  return 0;
}
