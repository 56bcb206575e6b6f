#include "pkt/pkt_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "failing_arena.h"
#include "msg_blocks.h"
#include "platform/platform.h"
#include "test_services.h"

namespace korvant {
namespace {

// The arena of the messages that only hold bytes; the tests of charges have their own.
testing::TMemory Memory;

constexpr std::string_view Names("All\0Sysop\0Test\0", 15);
constexpr std::uint16_t TextOfs = 34 + 15 + 1;

// The packed bytes of a message with the given text (its NUL is added).
std::string Packed(const std::string& text) {
  std::string bytes(34, '\0');
  bytes[0] = 2;
  bytes += Names;
  bytes += text;
  bytes += '\0';
  return bytes;
}

// Fills `msg` with `bytes` the way the reader lays them out: full blocks, then the rest.
void Fill(TPKTMsg& msg, const std::string& bytes) {
  ASSERT_TRUE(testing::FillBlocks(msg, bytes));
  msg.SetTextOfs(TextOfs);
}

TEST(StripReView, RemovesOneShortReplyPrefixAndTheBlanksBehindIt) {
  struct Case {
    std::string subject, key;
  };
  const Case cases[] = {
      {std::string("RE: HELLO\0", 10), std::string("HELLO\0", 6)},
      {std::string("RE^2: HELLO\0", 12), std::string("HELLO\0", 6)},
      {"RE:HELLO", "HELLO"},
      {"RE: RE: HELLO", "RE: HELLO"},      // only the first prefix
      {"RE^12: HELLO", "RE^12: HELLO"},    // a counter of two digits is not one
      {" RE: HELLO", "RE: HELLO"},         // a blank in front hides the prefix
      {"RE^2X: HELLO", "RE^2X: HELLO"},
      {"REPLY", "REPLY"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(c.key, StripReView(c.subject));
  }
}

TEST(MakeDateKeyInto, YearMonthDayAndTimeInTwoDigitsEach) {
  struct Case {
    std::string dateTime, key;
  };
  const Case cases[] = {
      {"01 Jan 99  23:59:59", "990101235959"},
      {"01 jan 00  00:00:00", "000101000000"},   // any letter case
      {"24 DEC 98  18:30:05", "981224183005"},
      {"07 Sep 98  01:02:03", "980907010203"},
      {"03 Okt 98  10:11:12", "9803101112"},     // not an English month: no month digits
      {"15 Mai 98  10:11:12", "9815101112"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dateTime);
    std::string field = c.dateTime;
    field.resize(20, '\0');
    EXPECT_EQ(c.key, testing::DateKeyOf(field));
  }
  // Only two digits of the year take part: 1 January 00 sorts before 31 December 99.
  EXPECT_LT(testing::DateKeyOf("01 Jan 00  00:00:00"), testing::DateKeyOf("01 Jan 99  23:59:59"));
}

TEST(ExtractAreaView, TagBehindAreaAtTheStartOfTheText) {
  struct Case {
    std::string text, area;
  };
  const std::string none(1, '\0');
  const Case cases[] = {
      {"AREA:fido.ger\rHello\r", "fido.ger"},
      {"AREA: blank\r", " blank"},           // the blank belongs to the tag
      {"AREA:tag", "tag"},                   // ended by the text's NUL
      {"AREA:" + std::string(60, 'x') + "\r", std::string(50, 'x')},
      {"Area:fido\r", none},                 // case matters
      {"AREA", none},                        // shorter than the prefix
      {"", none},
      {"Hello\rAREA:x\r", none},
      {"\x01" "AREA:x\r", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TPKTMsg msg(Memory.Arena);
    Fill(msg, Packed(c.text));
    EXPECT_EQ(c.area, msg.ExtractAreaView());
  }
}

TEST(PKTMsg, ReadLineEndsAtCrAt0x8DAndBeforeTheFinalNul) {
  TPKTMsg msg(Memory.Arena);
  Fill(msg, Packed("one\rtwo\x8Dthree\nstill three\rlast"));
  msg.SetReadPos(TextOfs);
  const std::string lines[] = {"one\r", "two\x8D", "three\nstill three\r", "last"};
  for (const std::string& line : lines) {
    ASSERT_FALSE(msg.AtEnd());
    EXPECT_EQ(line, msg.ReadLine());
  }
  EXPECT_TRUE(msg.AtEnd());
  EXPECT_EQ(msg.Size(), msg.ReadPos());   // standing on the NUL, which is never handed out
  EXPECT_EQ("", msg.ReadLine());
}

TEST(PKTMsg, OverlongLineIsCutTo255AndConsumed) {
  TPKTMsg msg(Memory.Arena);
  Fill(msg, Packed(std::string(300, 'a') + "\rnext"));
  msg.SetReadPos(TextOfs);
  EXPECT_EQ(std::string(255, 'a'), msg.ReadLine());
  EXPECT_EQ("next", msg.ReadLine());
  EXPECT_TRUE(msg.AtEnd());
}

TEST(PKTMsg, LinesAndBytesReadAcrossBlocks) {
  std::string text;
  while (text.size() < 2 * MsgBlockSize) {
    text += std::string(99, static_cast<char>('a' + text.size() % 26)) + "\r";
  }
  TPKTMsg msg(Memory.Arena);
  Fill(msg, Packed(text));
  ASSERT_EQ(Packed(text).size(), msg.Size());
  std::size_t used = 0;
  for (std::size_t i = 0; i < MaxMsgBlocks; ++i) used += msg.Block(i).Len > 0;
  ASSERT_EQ(3u, used);
  msg.SetReadPos(TextOfs);
  std::string joined;
  while (!msg.AtEnd()) {
    const std::string line = msg.ReadLine();
    ASSERT_EQ(100u, line.size());
    joined += line;
  }
  EXPECT_EQ(text, joined);
}

// Texts of bytes that look like line ends to a careless test (0x0C, 0x8C, 0x0E, 0x8E, 0x80, 0x7F,
// 0xFF) among real ones (CR, 0x8D, NUL), with runs long enough to cross eight-byte words and
// blocks: every line comes out as a byte-by-byte reading finds it, whole and with its length.
TEST(PKTMsg, LinesEndWhereAByteByByteReadingEndsThem) {
  const std::string lookalikes("\x0C\x8C\x0E\x8E\x80\x7F\xFF\x01", 8);
  const std::string ends("\r\x8D\0", 3);
  auto isEnd = [](char ch) { return (static_cast<unsigned char>(ch) & 0x7F) == 0x0D || ch == 0; };
  std::mt19937 random(7);
  for (int round = 0; round < 120; ++round) {
    const std::size_t length = 1 + random() % (2 * MsgBlockSize + 64);
    const unsigned endEvery = 1 + random() % 300;   // from all ends to one in three hundred
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned pick = random();
      if (pick % endEvery == 0) {
        text += ends[pick / endEvery % ends.size()];
      } else {
        text += pick % 3 == 0 ? lookalikes[pick / 3 % lookalikes.size()] : 'a';
      }
    }
    TPKTMsg msg(Memory.Arena);
    Fill(msg, Packed(text));
    msg.SetReadPos(TextOfs);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t stop = at;
      while (stop < text.size() && !isEnd(text[stop])) ++stop;
      const std::string line = text.substr(at, std::min(stop + 1, text.size()) - at);
      ASSERT_FALSE(msg.AtEnd());
      if (round % 2 == 0) {
        ASSERT_EQ(line.substr(0, MaxLineLen), msg.ReadLine()) << "round " << round << " at " << at;
      } else {
        char head[5];
        std::size_t kept = 0;
        ASSERT_EQ(line.size(), msg.ReadLineHead(head, sizeof head, kept)) << "round " << round;
        ASSERT_EQ(line.substr(0, sizeof head), std::string(head, kept)) << "round " << round;
      }
      at += line.size();
      ASSERT_EQ(TextOfs + at, msg.ReadPos());
    }
    EXPECT_TRUE(msg.AtEnd());
  }
}

TEST(PKTMsg, ReadPositionsAndEnd) {
  TPKTMsg empty(Memory.Arena);
  EXPECT_EQ(0u, empty.Size());
  EXPECT_TRUE(empty.AtEnd());

  TPKTMsg msg(Memory.Arena);
  Fill(msg, Packed("ab"));
  const std::uint32_t size = msg.Size();
  msg.SetReadPos(size - 1);
  EXPECT_FALSE(msg.AtEnd());
  EXPECT_EQ("b", msg.ReadLine());
  EXPECT_TRUE(msg.AtEnd());
  msg.SetReadPos(size + 1);   // beyond the message: back to its start
  EXPECT_EQ(1u, msg.ReadPos());
  EXPECT_EQ(std::string("\x02\0", 2), msg.ReadLine());   // the type word ends at its NUL
  msg.SetReadPos(size);
  msg.SetReadPos(1);
  EXPECT_EQ(1u, msg.ReadPos());
}

TEST(PKTMsg, RecordAndBlocksAreChargedWhileHeld) {
  testing::TMemory memory;
  const auto MemHeld = [&]() { return testing::Held(memory.Budget); };
  const std::int64_t before = MemHeld();
  {
    TPKTMsg msg(memory.Arena);
    const std::int64_t record = MemHeld() - before;
    EXPECT_GE(record, static_cast<std::int64_t>(sizeof(TPKTMsg)));
    ASSERT_TRUE(msg.AllocBlock(0, MsgBlockSize));
    EXPECT_EQ(before + record + 16384, MemHeld());
    // A second block brings the table of further blocks, which stays with the record.
    ASSERT_TRUE(msg.AllocBlock(1, 100));
    const auto table = static_cast<std::int64_t>((MaxMsgBlocks - 1) * sizeof(TMsgBlock));
    EXPECT_EQ(before + record + table + 16484, MemHeld());
    msg.FreeBlocks();
    EXPECT_EQ(before + record + table, MemHeld());
    ASSERT_TRUE(msg.AllocBlock(0, 50));
    ASSERT_TRUE(msg.AllocBlock(0, 70));   // the earlier reservation goes back first
    EXPECT_EQ(before + record + table + 70, MemHeld());
  }
  EXPECT_EQ(before, MemHeld());
}

// Without room in the arena a block is not made: the record says so, holds nothing and charges
// nothing, and gives back the blocks it made before like any others.
TEST(PKTMsg, ABlockWithoutRoomIsRefusedAndNothingIsCharged) {
  testing::TFailingArenaChunks chunks;
  testing::TMemory memory(&chunks);
  const auto MemHeld = [&]() { return testing::Held(memory.Budget); };
  TPKTMsg msg(memory.Arena);
  ASSERT_TRUE(msg.AllocBlock(0, MsgBlockSize));
  const std::int64_t held = MemHeld();
  {
    chunks.SetLeft(0);
    const std::vector<TMsgBytes> full = testing::FillArena(memory.Arena);
    EXPECT_EQ(nullptr, msg.OpenBlock(1));
    EXPECT_FALSE(msg.AllocBlock(2, 100));
    // Bytes lent need no room; a copy of them does.
    EXPECT_EQ(TMsgArena::Shares(), msg.ShareBlock(3, full.back().get(), 1));
    EXPECT_GT(chunks.Refused(), 0u);
  }
  const auto table = static_cast<std::int64_t>((MaxMsgBlocks - 1) * sizeof(TMsgBlock));
  EXPECT_EQ(held + table + (TMsgArena::Shares() ? 1 : 0), MemHeld());
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(nullptr, msg.Block(i).Data.get());
  msg.FreeBlocks();
  EXPECT_EQ(held + table - MsgBlockSize, MemHeld());
}

// A record is made in its arena. One given back is handed out again without a chunk more, and
// when the arena gets no chunk, no record is made and nothing is charged. (Under AddressSanitizer
// every record comes from the heap, so that the sanitizer sees each come and go.)
TEST(PKTMsg, RecordsComeFromTheArenaAndAreRefusedWithoutRoom) {
  testing::TFailingArenaChunks chunks;
  testing::TMemory memory(&chunks);
  const auto MemHeld = [&]() { return testing::Held(memory.Budget); };
  const bool kept = TMsgArena::Shares();   // false under AddressSanitizer
  const std::int64_t before = MemHeld();
  auto first = TPKTMsg::Make(memory.Arena);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(before + static_cast<std::int64_t>(sizeof(TPKTMsg)), MemHeld());
  const TPKTMsg* const at = first.get();
  first.reset();
  EXPECT_EQ(before, MemHeld());
  if (!kept) return;
  EXPECT_EQ(1u, chunks.Taken());

  chunks.SetLeft(0);
  std::vector<std::unique_ptr<TPKTMsg>> made;
  made.push_back(TPKTMsg::Make(memory.Arena));
  EXPECT_EQ(at, made.back().get());   // the record given back
  // The chunk holds a few thousand records; then there is none.
  while (made.back() != nullptr && made.size() <= ArenaChunkSize / sizeof(TPKTMsg))
    made.push_back(TPKTMsg::Make(memory.Arena));
  ASSERT_EQ(nullptr, made.back());
  made.pop_back();
  EXPECT_GT(made.size(), 1000u);
  EXPECT_EQ(1u, chunks.Refused());
  EXPECT_EQ(before + static_cast<std::int64_t>(made.size() * sizeof(TPKTMsg)), MemHeld());
  made.clear();
  EXPECT_EQ(before, MemHeld());
  EXPECT_NE(nullptr, TPKTMsg::Make(memory.Arena));   // given back, so there is one again
}

}  // namespace
}  // namespace korvant
