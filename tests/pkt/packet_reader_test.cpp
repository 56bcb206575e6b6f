// The packet reader: the messages of an input packet in their order, the ends and breaks of a
// packet, and what it does when memory or the file fails.
#include "pkt/packet_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "failing_arena.h"
#include "failing_file_system.h"
#include "pkt_test_util.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run_program.h"
#include "test_services.h"
#include "test_system.h"

namespace korvant {
namespace {

using pkttest::Bytes;
using testing::TMemoryBudgetGuard;
using testing::TFailingFileSystem;

// Everything one pass of the reader over a packet gives.
struct TOutcome {
  std::vector<std::string> Messages;   // bytes of each message read with 0
  bool EndOfPkt = false;
  TResult Result = ErrOk;               // of the call that ended the pass
  std::string Console;
};

class PacketReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { Baseline_ = MemHeld(); }
  void TearDown() override { EXPECT_EQ(Baseline_, MemHeld()) << "memory not given back"; }

  // A reader on the system's files, or on `files`, with the test's memory.
  TPacketReader Reader(std::string name, std::uint16_t bufSize = DiscoveryBufSize,
                       TFileSystem& files = SystemFileSystem()) {
    return TPacketReader(files, Memory_.Budget, Memory_.Arena, std::move(name), bufSize);
  }
  std::int64_t MemHeld() { return testing::Held(Memory_.Budget); }

  std::string MakeFile(const std::string& bytes) {
    const std::string path = Dir_ / "CUT.PKT";
    pktgen::WriteFile(path, bytes);
    return path;
  }

  TOutcome ReadAll(const std::string& bytes, std::uint16_t bufSize = DiscoveryBufSize,
                   TFileSystem& files = SystemFileSystem()) {
    TOutcome out;
    TPacketReader file = Reader(MakeFile(bytes), bufSize, files);
    EXPECT_EQ(ErrOk, file.Open().Code);
    EXPECT_EQ(ErrOk, file.SeekFirstMsg().Code);
    ::testing::internal::CaptureStdout();
    for (;;) {
      TPKTMsg msg(Memory_.Arena);
      out.Result = file.ReadMsg(msg, out.EndOfPkt).Code;
      if (out.Result != ErrOk || out.EndOfPkt) break;
      out.Messages.push_back(Bytes(msg));
    }
    out.Console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ErrOk, file.Close().Code);
    return out;
  }

  // The arena's chunks come from the system until a test takes them away.
  testing::TFailingArenaChunks Chunks_;
  testing::TMemory Memory_{&Chunks_};
  korvant::testing::TTempDir Dir_;
  std::int64_t Baseline_ = 0;
};

pktgen::TMsgForm Msg(const std::string& text) {
  pktgen::TMsgForm form;
  form.Text = text;
  return form;
}

TEST_F(PacketReaderTest, EndsAndBreaksOfAPacket) {
  const std::string header = pktgen::HeaderBytes({});
  const std::string m1 = pktgen::MessageBytes(Msg("first"));
  const std::string m2 = pktgen::MessageBytes(Msg("second"));
  pktgen::TMsgForm typeOne = Msg("type one");
  typeOne.Type = 1;
  const std::string m3 = pktgen::MessageBytes(typeOne);
  const std::string terminator(2, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> messages;
    bool endOfPkt;
    TResult result;
  };
  const Case cases[] = {
      {"header and terminator", header + terminator, {}, true, ErrOk},
      {"two messages and terminator", header + m1 + m2 + terminator, {m1, m2}, true, ErrOk},
      {"type 1 is a message too", header + m3 + terminator, {m3}, true, ErrOk},
      // Only a zero type word ends a packet: two other bytes are a message that broke off.
      {"two bytes of junk in place of the terminator", header + m1 + "\x01\x02", {m1}, true,
       ErrPktEnd},
      {"cut 2 bytes into a message", header + m1 + m2.substr(0, 2), {m1}, true, ErrPktEnd},
      // A terminator followed by less than a message header of padding is still a terminator.
      {"a few bytes behind the terminator", header + m1 + terminator + "\x1a\x1a\x1a", {m1},
       true, ErrOk},
      {"no terminator", header + m1 + m2, {m1, m2}, true, ErrPktEnd},
      {"header only", header, {}, true, ErrPktEnd},
      {"cut 10 bytes into a message header", header + m1 + m2.substr(0, 10), {m1}, true,
       ErrPktEnd},
      // A break behind the message header is reported just the same.
      {"cut inside ToUserName", header + m1 + m2.substr(0, 34 + 2), {m1}, false, ErrPktEnd},
      {"cut inside FromUserName", header + m1 + m2.substr(0, 34 + 4 + 2), {m1}, false,
       ErrPktEnd},
      {"cut behind the subject", header + m1.substr(0, 34 + 4 + 6 + 5), {}, false, ErrPktEnd},
      {"cut inside the text", header + m1.substr(0, m1.size() - 2), {}, false, ErrPktEnd},
      {"cut before the NUL of the text", header + m1.substr(0, m1.size() - 1), {}, false,
       ErrPktEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TOutcome out = ReadAll(c.bytes);
    EXPECT_EQ(c.messages, out.Messages);
    EXPECT_EQ(c.endOfPkt, out.EndOfPkt);
    EXPECT_EQ(c.result, out.Result);
    // The reader says nothing itself (it is handed no reporter); the sort run reports each break
    // (its end-to-end tests).
    EXPECT_EQ("", out.Console);
  }
}

TEST_F(PacketReaderTest, NothingBehindTheTerminatorIsRead) {
  const std::string m1 = pktgen::MessageBytes(Msg("first"));
  const std::string junk = pktgen::MessageBytes(Msg("junk")) + std::string(100, '\x55');
  const std::string bytes = pktgen::HeaderBytes({}) + m1 + std::string(2, '\0') + junk;
  for (std::uint16_t bufSize : {std::uint16_t{16}, DiscoveryBufSize}) {
    SCOPED_TRACE(bufSize);
    const TOutcome out = ReadAll(bytes, bufSize);
    EXPECT_EQ(std::vector<std::string>{m1}, out.Messages);
    EXPECT_TRUE(out.EndOfPkt);
    EXPECT_EQ(ErrOk, out.Result);
  }
}

TEST_F(PacketReaderTest, FieldsPositionsAndKeys) {
  pktgen::TMsgForm form;
  form.OrigNode = 5;
  form.DestNode = 6;
  form.Attribute = 0x0101;
  form.DateTime = "24 Dec 98  18:30:05";
  form.Subject = "re: hello w\x94rld";
  form.Text = pktgen::EchoText("fido.ger", "Hi\r");
  pktgen::TMsgForm netmail = form;
  netmail.Subject = "Re^2:  hello";
  netmail.Text = "Area:not an echo\r";
  const std::string m1 = pktgen::MessageBytes(form);
  const std::string m2 = pktgen::MessageBytes(netmail);
  TPacketReader file = Reader(MakeFile(pktgen::PacketBytes({}, {form, netmail})));
  ASSERT_EQ(ErrOk, file.Open().Code);
  ASSERT_EQ(ErrOk, file.SeekFirstMsg().Code);
  bool endOfPkt = true;

  TPKTMsg echo(Memory_.Arena);
  ASSERT_EQ(ErrOk, file.ReadMsg(echo, endOfPkt).Code);
  EXPECT_FALSE(endOfPkt);
  EXPECT_EQ(m1, Bytes(echo));
  EXPECT_EQ(m1.size(), echo.Size());
  EXPECT_EQ(DecodeMsgHeader(m1.substr(2, 32)), echo.Header());
  EXPECT_EQ(35, echo.ToOfs());
  EXPECT_EQ(39, echo.FromOfs());
  EXPECT_EQ(45, echo.SubjectOfs());
  EXPECT_EQ(61, echo.TextOfs());
  EXPECT_EQ("981224183005", echo.DateKey());
  // Upper-cased as it stands; the batch takes a reply prefix off where the sort wants it.
  EXPECT_EQ(std::string("RE: HELLO W\x99RLD\0", 16), echo.SubjectKey());
  EXPECT_EQ("FIDO.GER", echo.AreaKey());
  EXPECT_EQ(PKTHeaderSize + m1.size(), file.GetPos());   // at the next message

  TPKTMsg mail(Memory_.Arena);
  ASSERT_EQ(ErrOk, file.ReadMsg(mail, endOfPkt).Code);
  EXPECT_EQ(m2, Bytes(mail));
  EXPECT_EQ(std::string("RE^2:  HELLO\0", 13), mail.SubjectKey());
  EXPECT_EQ(std::string(1, '\0'), mail.AreaKey());
  EXPECT_EQ(ErrOk, file.Close().Code);
}

TEST_F(PacketReaderTest, FieldsWithoutNulEndAtTheirLimit) {
  struct Case {
    const char* what;
    std::string to, from, subject;
    std::uint16_t fromOfs, subjectOfs, textOfs;
    std::string subjectKey;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      // The 5 characters beyond the limit become the start of FromUserName.
      {"ToUserName of 45 characters", std::string(45, 'T'), "Sysop" + nul, "Hi" + nul, 75, 86,
       89, "HI" + nul},
      {"Subject of 72 bytes", "All" + nul, "Sysop" + nul, std::string(72, 's'), 39, 45, 117,
       std::string(72, 'S')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pktgen::TMsgForm form;
    form.RawFields = true;
    form.To = c.to;
    form.From = c.from;
    form.Subject = c.subject;
    form.Text = "Body\r";
    const std::string bytes = pktgen::MessageBytes(form);
    TPacketReader file = Reader(MakeFile(pktgen::PacketBytes({}, {form})));
    ASSERT_EQ(ErrOk, file.Open().Code);
    ASSERT_EQ(ErrOk, file.SeekFirstMsg().Code);
    TPKTMsg msg(Memory_.Arena);
    bool endOfPkt = true;
    ASSERT_EQ(ErrOk, file.ReadMsg(msg, endOfPkt).Code);
    EXPECT_EQ(bytes, Bytes(msg));
    EXPECT_EQ(35, msg.ToOfs());
    EXPECT_EQ(c.fromOfs, msg.FromOfs());
    EXPECT_EQ(c.subjectOfs, msg.SubjectOfs());
    EXPECT_EQ(c.textOfs, msg.TextOfs());
    EXPECT_EQ(c.subjectKey, msg.SubjectKey());
    msg.SetReadPos(msg.TextOfs());
    EXPECT_EQ("Body\r", msg.ReadLine());
    EXPECT_EQ(ErrOk, file.Close().Code);
  }
}

// A message of exactly `total` packed bytes (type word to the text's NUL).
pktgen::TMsgForm MsgOfSize(std::size_t total) {
  std::string text(total - 34 - 4 - 6 - 5 - 1, 'x');
  for (std::size_t i = 79; i < text.size(); i += 80) text[i] = '\r';
  return Msg(text);
}

TEST_F(PacketReaderTest, MessagesAreCutIntoBlocksOf16384) {
  struct Case {
    std::size_t total;
    std::vector<std::uint16_t> blocks;
  };
  const Case cases[] = {
      {100, {100}},
      {16384, {16384}},   // the staging area is filled exactly
      {16385, {16384, 1}},
      {40000, {16384, 16384, 7232}},
      {262144, std::vector<std::uint16_t>(16, 16384)},
  };
  const pktgen::TMsgForm next = Msg("next");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    const pktgen::TMsgForm big = MsgOfSize(c.total);
    const std::string bytes = pktgen::MessageBytes(big);
    ASSERT_EQ(c.total, bytes.size());
    TPacketReader file = Reader(MakeFile(pktgen::PacketBytes({}, {big, next})));
    ASSERT_EQ(ErrOk, file.Open().Code);
    ASSERT_EQ(ErrOk, file.SeekFirstMsg().Code);
    bool endOfPkt = true;
    {
      TPKTMsg msg(Memory_.Arena);
      ASSERT_EQ(ErrOk, file.ReadMsg(msg, endOfPkt).Code);
      EXPECT_EQ(c.total, msg.Size());
      std::vector<std::uint16_t> lengths;
      for (std::size_t i = 0; i < MaxMsgBlocks; ++i) {
        if (msg.Block(i).Len > 0) lengths.push_back(msg.Block(i).Len);
      }
      EXPECT_EQ(c.blocks, lengths);
      EXPECT_EQ(bytes, Bytes(msg));
    }
    TPKTMsg following(Memory_.Arena);
    ASSERT_EQ(ErrOk, file.ReadMsg(following, endOfPkt).Code);
    EXPECT_EQ(pktgen::MessageBytes(next), Bytes(following));
    EXPECT_EQ(ErrOk, file.Close().Code);
  }
}

// A message that lies whole in what the stream has loaded is taken from there, not copied (where
// the arena lends bytes out: not under AddressSanitizer); one that runs past it is read block by
// block. Either way the bytes stay the message's after the file is closed, and once the messages
// are gone the arena's room is used again.
TEST_F(PacketReaderTest, MessagesKeepTheirBytesAfterTheFileIsClosed) {
  std::vector<pktgen::TMsgForm> forms;
  for (std::size_t i = 0; i < 300; ++i) forms.push_back(MsgOfSize(200 + i * 37 % 900));
  const std::string packet = pktgen::PacketBytes({}, forms);
  std::size_t chunksAfterFirstPass = 0;
  for (int pass = 0; pass < 40; ++pass) {
    std::vector<std::unique_ptr<TPKTMsg>> messages;
    std::size_t lent = 0;   // messages whose bytes are where the stream had loaded them
    {
      // Messages end both in and past the buffer.
      TPacketReader file = Reader(MakeFile(packet), 1000);
      ASSERT_EQ(ErrOk, file.Open().Code);
      ASSERT_EQ(ErrOk, file.SeekFirstMsg().Code);
      bool endOfPkt = false;
      for (;;) {
        const char* const loaded = file.Buffered().data();
        auto msg = TPKTMsg::Make(Memory_.Arena);
        ASSERT_EQ(ErrOk, file.ReadMsg(*msg, endOfPkt).Code);
        if (endOfPkt) break;
        lent += loaded != nullptr && msg->Block(0).Data.get() == loaded;
        messages.push_back(std::move(msg));
      }
      ASSERT_EQ(ErrOk, file.Close().Code);
    }
    ASSERT_EQ(forms.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      ASSERT_EQ(pktgen::MessageBytes(forms[i]), Bytes(*messages[i])) << "message " << i;
    }
    if (TMsgArena::Shares()) {
      EXPECT_GT(lent, 0u);
      EXPECT_LT(lent, messages.size());
    } else {
      EXPECT_EQ(0u, lent);
    }
    if (pass == 0) chunksAfterFirstPass = Chunks_.Taken();
  }
  // Forty passes over 200 KB would take three more chunks if a lent block kept its room.
  EXPECT_LE(Chunks_.Taken(), chunksAfterFirstPass + 1);
}

// A packet that fits the buffer is read with one call: its end shows in the bytes loaded (the
// terminator, and a file shorter than the buffer), not by asking the system once more.
TEST_F(PacketReaderTest, APacketThatFitsTheBufferIsReadWithOneCall) {
  const std::string packet = pktgen::PacketBytes({}, {Msg("one"), Msg("two"), Msg("three")});
  TFailingFileSystem fs;
  const TOutcome out = ReadAll(packet, DiscoveryBufSize, fs);
  EXPECT_EQ(3u, out.Messages.size());
  EXPECT_TRUE(out.EndOfPkt);
  EXPECT_EQ(1u, fs.Count(testing::OpRead));
}

TEST_F(PacketReaderTest, MoreThanSixteenBlocksIsTooBig) {
  TPacketReader file =
      Reader(MakeFile(pktgen::PacketBytes({}, {MsgOfSize(262145)})));
  ASSERT_EQ(ErrOk, file.Open().Code);
  ASSERT_EQ(ErrOk, file.SeekFirstMsg().Code);
  TPKTMsg msg(Memory_.Arena);
  bool endOfPkt = true;
  EXPECT_EQ(ErrMsgTooBig, file.ReadMsg(msg, endOfPkt).Code);
  EXPECT_FALSE(endOfPkt);
  EXPECT_EQ(ErrOk, file.Close().Code);
}

TEST_F(PacketReaderTest, ShortMemoryRefusesTheMessageUntilMemoryIsFreed) {
  const pktgen::TMsgForm big = MsgOfSize(40000);
  TPacketReader file = Reader(MakeFile(pktgen::PacketBytes({}, {big})));
  ASSERT_EQ(ErrOk, file.Open().Code);
  ASSERT_EQ(ErrOk, file.SeekFirstMsg().Code);
  const std::uint32_t start = file.GetPos();
  bool endOfPkt = true;
  {
    TMemoryBudgetGuard budget(Memory_.Budget);
    auto msg = TPKTMsg::Make(Memory_.Arena);
    const std::int64_t held = MemHeld();
    // Enough for the first block (64000 must stay free), not for the second.
    budget.LeaveFree(64000 + 6000);
    EXPECT_EQ(ErrNoMem, file.ReadMsg(*msg, endOfPkt).Code);
    EXPECT_FALSE(endOfPkt);
    EXPECT_EQ(held + 16384, MemHeld());   // the first block was made, no more
    msg->FreeBlocks();
    EXPECT_EQ(held, MemHeld());
  }
  ASSERT_EQ(ErrOk, file.Seek(start).Code);
  TPKTMsg again(Memory_.Arena);
  ASSERT_EQ(ErrOk, file.ReadMsg(again, endOfPkt).Code);
  EXPECT_FALSE(endOfPkt);
  EXPECT_EQ(pktgen::MessageBytes(big), Bytes(again));
  EXPECT_EQ(ErrOk, file.Close().Code);
}

// A system without memory for another chunk of the arena: the message is refused with ErrNoMem,
// as for a short budget, and nothing of it is kept or charged. Once the arena has room again
// (the sort run has written out its batch), the message is read whole from its start.
TEST_F(PacketReaderTest, NoChunkForTheArenaRefusesTheMessageUntilThereIsRoom) {
  struct Case {
    const char* what;
    std::uint16_t bufSize;
    std::size_t msgSize;
    bool fullBeforeOpening;   // else once the packet's start is loaded
    TResult result;
  };
  const TResult lentOrRefused = TMsgArena::Shares() ? ErrOk : ErrNoMem;
  const Case cases[] = {
      {"no room for the first stretch", DiscoveryBufSize, 3000, true, ErrNoMem},
      {"no room for the stretch the message runs into", 1000, 3000, false, ErrNoMem},
      // Bytes lent from the stretch need no room; a copy of them does.
      {"a message whole in the stretch", DiscoveryBufSize, 3000, false, lentOrRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pktgen::TMsgForm form = MsgOfSize(c.msgSize);
    TPacketReader file = Reader(MakeFile(pktgen::PacketBytes({}, {form})), c.bufSize);
    bool endOfPkt = true;
    {
      // The record is made while chunks are given: what is refused here is the message's bytes.
      auto msg = TPKTMsg::Make(Memory_.Arena);
      ASSERT_NE(nullptr, msg);
      Chunks_.SetLeft(0);
      const std::uint64_t refused = Chunks_.Refused();
      std::vector<TMsgBytes> held;
      if (c.fullBeforeOpening) held = testing::FillArena(Memory_.Arena);
      ASSERT_EQ(ErrOk, file.Open().Code);
      ASSERT_EQ(ErrOk, file.SeekFirstMsg().Code);
      if (!c.fullBeforeOpening) held = testing::FillArena(Memory_.Arena);
      const std::int64_t before = MemHeld();
      EXPECT_EQ(c.result, file.ReadMsg(*msg, endOfPkt).Code);
      EXPECT_FALSE(endOfPkt);
      if (c.result == ErrNoMem) {
        msg->FreeBlocks();
        EXPECT_EQ(before, MemHeld());
        EXPECT_GT(Chunks_.Refused(), refused);
      } else {
        EXPECT_EQ(pktgen::MessageBytes(form), Bytes(*msg));
      }
    }
    Chunks_.SetLeft(UINT64_MAX);
    if (c.result == ErrNoMem) {
      ASSERT_EQ(ErrOk, file.Seek(PKTHeaderSize).Code);
      TPKTMsg again(Memory_.Arena);
      ASSERT_EQ(ErrOk, file.ReadMsg(again, endOfPkt).Code);
      EXPECT_FALSE(endOfPkt);
      EXPECT_EQ(pktgen::MessageBytes(form), Bytes(again));
    }
    EXPECT_EQ(ErrOk, file.Close().Code);
  }
}

TEST_F(PacketReaderTest, MemoryTestAsksForTheBufferPlusAReserve) {
  // Before the last block is made BufSize + 2000 must be free, after it BufSize; and 64000 in
  // all both times.
  const std::string packet = pktgen::PacketBytes({}, {Msg("small")});
  const std::int64_t length = static_cast<std::int64_t>(pktgen::MessageBytes(Msg("small")).size());
  struct Case {
    std::uint16_t bufSize;
    std::int64_t free;
    TResult result;
  };
  const Case cases[] = {
      {2048, 64000 + length, ErrOk},
      {2048, 64000 + length - 1, ErrNoMem},   // the block itself leaves less than 64000
      {63000, 65001, ErrOk},
      {63000, 65000, ErrNoMem},               // not more than BufSize + 2000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bufSize << " / " << c.free);
    TPacketReader file = Reader(MakeFile(packet), c.bufSize);
    ASSERT_EQ(ErrOk, file.Open().Code);
    ASSERT_EQ(ErrOk, file.SeekFirstMsg().Code);
    TMemoryBudgetGuard budget(Memory_.Budget);
    TPKTMsg msg(Memory_.Arena);
    budget.LeaveFree(c.free);
    bool endOfPkt = true;
    EXPECT_EQ(c.result, file.ReadMsg(msg, endOfPkt).Code);
    EXPECT_FALSE(endOfPkt);
    budget.Restore();
    EXPECT_EQ(ErrOk, file.Close().Code);
  }
}

TEST_F(PacketReaderTest, StreamFailures) {
  struct Case {
    const char* what;
    bool failRead;        // else a seek is armed to fail
    std::size_t skipMessages;
    int failAt;           // the n-th read or seek from the start of the call
    bool endOfPkt;
    TResult result;
  };
  // With a 64-byte buffer the packet header ends 6 bytes into the buffer, so the first message
  // header needs a refill; its ToUserName (92 to 131) the one at 128. The second message begins
  // at 147: its names need the refill at 192, its text the one at 256.
  // A failing read is never the end of the packet: it is ErrFileAccess, with the system's error.
  const Case cases[] = {
      {"read fails in a message header", true, 0, 1, false, ErrFileAccess},
      // A refill that follows on where the last read ended needs no seek: one armed to fail
      // never fires.
      {"sequential refill in a message header, seek armed", false, 0, 1, false, ErrOk},
      {"read fails in the names", true, 0, 2, false, ErrFileAccess},
      {"read fails in the text", true, 1, 2, false, ErrFileAccess},
  };
  pktgen::TMsgForm longName = Msg("one");
  longName.To = std::string(39, 'T');
  const std::string packet = pktgen::PacketBytes({}, {longName, Msg(std::string(200, 'x'))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFailingFileSystem fs;
    TPacketReader file = Reader(MakeFile(packet), 64, fs);
    ASSERT_EQ(ErrOk, file.Open().Code);
    ASSERT_EQ(ErrOk, file.SeekFirstMsg().Code);
    bool endOfPkt = true;
    for (std::size_t i = 0; i < c.skipMessages; ++i) {
      TPKTMsg msg(Memory_.Arena);
      ASSERT_EQ(ErrOk, file.ReadMsg(msg, endOfPkt).Code);
    }
    if (c.failRead) {
      fs.FailNth(testing::OpRead, c.failAt, EIO);
    } else {
      fs.FailNth(testing::OpSeek, c.failAt, EIO);
    }
    ::testing::internal::CaptureStdout();
    TPKTMsg msg(Memory_.Arena);
    const TStatus status = file.ReadMsg(msg, endOfPkt);
    EXPECT_EQ(c.result, status.Code);
    EXPECT_EQ(c.endOfPkt, endOfPkt);
    EXPECT_EQ(c.result == ErrOk ? 0 : EIO, status.SysError);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());   // no warning for failures
    EXPECT_EQ(ErrOk, file.Close().Code);
  }
}

TEST_F(PacketReaderTest, OpenNeedsTheBufferInMemory) {
  const std::string path = MakeFile(pktgen::PacketBytes({}, {}));
  TMemoryBudgetGuard budget(Memory_.Budget);
  TPacketReader reader = Reader(path, 4000);
  budget.LeaveFree(4001);
  EXPECT_EQ(ErrBufferFit, reader.Open().Code);
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(Baseline_, MemHeld());
  budget.LeaveFree(4002);
  EXPECT_EQ(ErrOk, reader.Open().Code);
  EXPECT_EQ(Baseline_ + 4002, MemHeld());
  EXPECT_EQ(ErrOk, reader.Close().Code);
}

TEST_F(PacketReaderTest, OpenFailuresKeepTheStreamCode) {
  TPacketReader missing = Reader(Dir_ / "MISSING.PKT");
  {
    const TStatus status = missing.Open();
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_EQ(seOpenClose, status.Cause);
    EXPECT_EQ(Dir_ / "MISSING.PKT", status.File);
  }
  EXPECT_FALSE(missing.IsOpen());
  {
    const TStatus status = missing.SeekFirstMsg();
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_EQ(seNotOpen, status.Cause);
  }
  EXPECT_EQ(ErrOk, missing.Close().Code);   // nothing to close is no error

  TPacketReader twice = Reader(MakeFile(pktgen::PacketBytes({}, {})));
  ASSERT_EQ(ErrOk, twice.Open().Code);
  {
    const TStatus status = twice.Open();
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_EQ(seAlreadyOpen, status.Cause);
  }
  EXPECT_EQ(ErrOk, twice.Close().Code);
}

TEST_F(PacketReaderTest, ReadOnlyInputFileOpensAndReads) {
  const std::string path = MakeFile(pktgen::PacketBytes({}, {Msg("read me"), Msg("read me")}));
  ASSERT_TRUE(korvant::testing::MakeReadOnly(path));
  TFailingFileSystem fs;
  // Also when the test runs with rights that ignore the mode bits.
  fs.FailEvery(testing::OpOpenWrite, EACCES);
  TPacketReader reader = Reader(path, DiscoveryBufSize, fs);
  ASSERT_EQ(ErrOk, reader.Open().Code);
  ASSERT_EQ(ErrOk, reader.SeekFirstMsg().Code);
  std::size_t count = 0;
  for (bool end = false; !end;) {
    TPKTMsg msg(Memory_.Arena);
    ASSERT_EQ(ErrOk, reader.ReadMsg(msg, end).Code);
    if (!end) ++count;
  }
  EXPECT_EQ(2u, count);
  EXPECT_EQ(ErrOk, reader.Close().Code);
  EXPECT_EQ(0u, fs.Count(testing::OpWrite));
}

}  // namespace
}  // namespace korvant
