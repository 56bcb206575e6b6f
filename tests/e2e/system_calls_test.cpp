// What a run asks of the system for each packet of a large inbound: every call of its file system
// and of the files it opens, counted by the test build's file system. A node that sorts ten
// thousand small packets pays for each call ten thousand times.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "faulty_program.h"
#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

using ::testing::HasSubstr;

// Per packet, a run finds it (one look through the file it opens, the header read), reads it
// through the same file and closes it, checks it by name before the journal and again before it
// renames it, and renames it; its log line goes out together with others. Windows keeps no file
// from discovery to the reading (its opens deny writers): there each packet is opened, looked at
// and closed once more.
#ifdef _WIN32
constexpr double MostCallsPerPacket = 12;
#else
constexpr double MostCallsPerPacket = 10;
#endif

TEST(SystemCalls, ARunOfManySmallPacketsMakesAtMostTenCallsPerPacket) {
  constexpr int Packets = 200;
  TTempDir dir;
  const std::string in = dir / "in/";
  const std::string out = dir / "out/";
  std::filesystem::create_directories(in);
  std::filesystem::create_directories(out);
  for (int i = 0; i < Packets; ++i) {
    pktgen::THeaderForm header;
    header.Orig.Node = static_cast<std::uint16_t>(1 + i % 5);   // five groups
    std::vector<pktgen::TMsgForm> msgs;
    for (int m = 0; m < 1 + i % 3; ++m) {
      pktgen::TMsgForm msg;
      msg.Text = pktgen::EchoText("AREA" + std::to_string(m), "Text " + std::to_string(i) + "\r");
      msgs.push_back(msg);
    }
    char name[16];
    std::snprintf(name, sizeof name, "%08X.PKT", i);
    pktgen::WriteFile(in + name, pktgen::PacketBytes(header, msgs));
  }
  const std::string countFile = dir / "calls";
  const TRunResult run = RunProgramAs(FaultyProgram(), dir.Path(),
                                      {"/L" + dir / "korvant.log", "/I" + in, "/O" + out},
                                      {{"KORVANT_CALL_COUNT", countFile}});
  ASSERT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
  ASSERT_THAT(run.Console, HasSubstr("Lese 200 PKT-Datei(en)\n"));
  ASSERT_EQ(5u, ListDir(out).size());
  const double calls = std::stod(pktgen::ReadFile(countFile));
  EXPECT_LE(calls / Packets, MostCallsPerPacket) << calls << " calls";
}

}  // namespace
}  // namespace korvant::testing
