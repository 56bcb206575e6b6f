// A system that gives no more memory for messages: the message arena gets a few chunks, then
// none (the test build's KORVANT_ARENA_CHUNKS). The run writes out what it has read and reads on,
// as it does when its memory budget is short; with nothing to write out it stops through the
// fatal exit with ErrNoMem, and it never ends on an abort.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "faulty_program.h"
#include "pkt_parse.h"
#include "pktgen.h"
#include "run_program.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Messages of about 25 KB, two blocks each, with falling subjects: each batch is sorted alone.
std::vector<pktgen::TMsgForm> Messages(int count) {
  std::vector<pktgen::TMsgForm> msgs;
  for (int i = 0; i < count; ++i) {
    pktgen::TMsgForm m;
    m.Subject = "S" + std::to_string(1000 - i);
    m.Text = pktgen::EchoText("AREA", "message " + std::to_string(i) + "\r" +
                                          std::string(25000, 'x') + "\r");
    msgs.push_back(m);
  }
  return msgs;
}

class ArenaFailure : public ::testing::Test, public TRunDirs {
 protected:
  TRunResult Run(const std::string& chunks) const {
    return TRunDirs::Run({"/D"}, FaultyProgram(), {{"KORVANT_ARENA_CHUNKS", chunks}});
  }

  // One packet of `msgs` read by a run whose arena gets two chunks: the run ends well, writes a
  // batch out in the middle of the packet at least once, and every message arrives once.
  void ExpectBatchesWrittenAndEachMessageOnce(const std::vector<pktgen::TMsgForm>& msgs) const {
    pktgen::WriteFile(In() + "A.PKT", pktgen::PacketBytes({}, msgs));
    const TRunResult run = Run("2");
    ASSERT_EQ(0, run.ExitStatus) << run.Console << run.Errors;
    EXPECT_THAT(run.Console, HasSubstr("\nGelesen A.PKT: "));
    std::map<std::string, int> expected;
    for (const pktgen::TMsgForm& m : msgs) ++expected[pktgen::MessageBytes(m)];
    EXPECT_EQ(expected, MessageCounts());
    EXPECT_THAT(ListDir(In()), IsEmpty());
  }
};

TEST_F(ArenaFailure, WhenTheArenaRunsOutTheBatchIsWrittenAndReadingGoesOn) {
  // About 10 MB of one group; the arena may take 4 MB.
  ExpectBatchesWrittenAndEachMessageOnce(Messages(400));
}

TEST_F(ArenaFailure, WithNoRoomForASingleMessageTheRunStopsWithErrNoMem) {
  const std::string bytes = pktgen::PacketBytes({}, Messages(3));
  pktgen::WriteFile(In() + "A.PKT", bytes);

  const TRunResult run = Run("0");

  EXPECT_EQ(238, run.ExitStatus) << run.Console << run.Errors;   // -10002 in its low 8 bits
  EXPECT_THAT(run.Console, HasSubstr("\nFehler -10002: Nicht genug freier Speicher\n"
                                     "Datei A.PKT an Position 58\n"));
  EXPECT_TRUE(EndsWith(run.Console, "Programm wird abgebrochen !\n")) << run.Console;
  EXPECT_THAT(Log(), Contains("0 Fehler -10002: Nicht genug freier Speicher"));
  EXPECT_THAT(Log(), Contains("0 Datei A.PKT an Position 58"));
  EXPECT_THAT(ListDir(In()), ElementsAre("A.PKT"));
  EXPECT_EQ(bytes, pktgen::ReadFile(In() + "A.PKT"));
  EXPECT_THAT(ListDir(Out()), IsEmpty());
}

// Message records come from the arena too: thousands of small messages, whose bytes are lent from
// what was loaded of the packet, use up the chunk of records before any other. The batch is
// written and the records it gives back carry the reading on.
TEST_F(ArenaFailure, WhenNoRecordIsLeftTheBatchIsWrittenAndReadingGoesOn) {
  std::vector<pktgen::TMsgForm> msgs;
  for (int i = 0; i < 15000; ++i) {
    pktgen::TMsgForm m;
    m.Subject = "S" + std::to_string(i % 97);
    m.Text = pktgen::EchoText("AREA", "message " + std::to_string(i) + "\r");
    msgs.push_back(m);
  }
  ExpectBatchesWrittenAndEachMessageOnce(msgs);
}

}  // namespace
}  // namespace korvant::testing
