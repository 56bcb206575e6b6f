// What the run holds for every input packet: an inbound of thousands of small packets must cost
// little more than the largest batch. The heap of this test program is counted byte by byte (every
// operator new and delete below goes through the counter), so the figures are the same on every
// machine and every run; nothing here is timed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "pkt/found_packet.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run/packet_swap.h"
#include "run/pkt_file_list.h"
#include "run_program.h"
#include "test_run.h"

namespace {

// Live bytes asked of the heap, and the most that were live at once since the last ResetPeak.
std::atomic<std::int64_t> LiveBytes{0};
std::atomic<std::int64_t> PeakBytes{0};

// Each block carries the size it was asked for in front of it.
constexpr std::size_t Front = alignof(std::max_align_t);

void* Counted(std::size_t size) {
  void* block = std::malloc(size + Front);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::int64_t live = LiveBytes += static_cast<std::int64_t>(size);
  std::int64_t peak = PeakBytes.load();
  while (live > peak && !PeakBytes.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + Front;
}

void Uncounted(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - Front;
  LiveBytes -= static_cast<std::int64_t>(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Counted(size); }
void* operator new[](std::size_t size) { return Counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Uncounted(p); }

namespace korvant {
namespace {

namespace fs = std::filesystem;
using testing::TTempDir;

// What is measured between the start of a step and its end.
struct THeap {
  std::int64_t Start = LiveBytes.load();
  THeap() { PeakBytes = Start; }
  std::int64_t Held() const { return LiveBytes.load() - Start; }
  std::int64_t Peak() const { return PeakBytes.load() - Start; }
};

constexpr int Packets = 2000;
constexpr int Groups = 5;

// An inbound of `Packets` small packets of `Groups` links, named as a mailer names them, each with
// its own date in the header, all written an hour ago.
void WriteInbound(const std::string& dir) {
  const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < Packets; ++i) {
    pktgen::THeaderForm header;
    header.Orig = {2, 240, static_cast<std::uint16_t>(10 + i % Groups), 0};
    header.Minute = i / 60 % 60;
    header.Second = i % 60;
    char name[16];
    std::snprintf(name, sizeof name, "%08X.PKT", 0x67AF0000u + static_cast<unsigned>(i) * 7);
    ASSERT_TRUE(pktgen::WriteFile(dir + name, pktgen::PacketBytes(header, {pktgen::TMsgForm{}})));
    fs::last_write_time(pktgen::Utf8Path(dir + name), anHourAgo);
  }
}

double PerPacket(std::int64_t bytes) { return static_cast<double>(bytes) / Packets; }

// Finding the packets and holding the list of them for the run, and the end of the run that
// renames them all: the bytes each costs at the most, whatever the path of the inbound is.
TEST(MemoryPerPacket, DiscoveryAndTheEndOfTheRunHoldLittleForEachPacket) {
  TTempDir in, out;
  WriteInbound(in.Path());
  testing::TTestRun run;
  run.Report.Log().Silence();
  run.Settings.Inbound = in.Path();
  run.Settings.Outbound = out.Path();
  run.Settings.DeleteOldPkts = false;

  std::unique_ptr<TPKTFileList> list;
  std::vector<TSkippedPacket> skipped;
  const THeap discovery;
  ASSERT_EQ(0, FindPackets(run.Ctx, in.Path(), false, list, skipped));
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(static_cast<std::size_t>(Packets), list->Count());
  EXPECT_TRUE(skipped.empty());
  const double listBytes = PerPacket(discovery.Held());
  const double discoveryPeak = PerPacket(discovery.Peak());
  std::printf("discovery: %.0f bytes per packet at the most, %.0f held by the list\n",
              discoveryPeak, listBytes);
  // An entry, and the file discovery keeps open for the reading (a descriptor and its pointer).
  EXPECT_LE(listBytes, 150.0);
  EXPECT_LE(discoveryPeak, 250.0);

  // One new packet per group, as the writer leaves them.
  std::vector<TNewPacket> made;
  for (int g = 0; g < Groups; ++g) {
    const std::string name = out / ("0000000" + std::to_string(g) + ".$KT");
    ASSERT_TRUE(pktgen::WriteFile(name, pktgen::PacketBytes({}, {pktgen::TMsgForm{}})));
    made.push_back({name, list->GroupKey(static_cast<std::size_t>(g * (Packets / Groups)))});
  }
  const THeap end;
  ASSERT_EQ(TSwapResult::Done, ReplacePackets(run.Ctx, made, *list));
  std::printf("end of the run: %.0f bytes per packet at the most\n", PerPacket(end.Peak()));
  EXPECT_LE(PerPacket(end.Peak()), 100.0);
  // It did what it was for.
  EXPECT_EQ(Packets, static_cast<int>(testing::ListDir(in.Path()).size()));
  EXPECT_TRUE(fs::exists(pktgen::Utf8Path(in / "67AF0000.PK$")));
  EXPECT_TRUE(fs::exists(pktgen::Utf8Path(out / "00000000.PKT")));
}

}  // namespace
}  // namespace korvant
