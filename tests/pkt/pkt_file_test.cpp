// The new packet file: written from its start to its end, its messages' bytes gathered where they
// are, its failures told as ErrFileAccess with the code of what failed.
#include "pkt/pkt_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "failing_file_system.h"
#include "msg_blocks.h"
#include "pkt/packet_reader.h"
#include "pkt_test_util.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run_program.h"
#include "test_services.h"
#include "test_system.h"

namespace korvant {
namespace {

using testing::TFailingFileSystem;
using testing::TMemoryBudgetGuard;

// Bytes 1..255 over and over: no NUL, and every position tells where it came from.
std::string Pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 255 + 1);
  return bytes;
}

class PKTFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Baseline_ = MemHeld(); }
  void TearDown() override { EXPECT_EQ(Baseline_, MemHeld()) << "memory not given back"; }

  std::string MakeFile(const std::string& bytes, const std::string& name = "IN.PKT") {
    const std::string path = Dir_ / name;
    pktgen::WriteFile(path, bytes);
    return path;
  }

  // A new packet on the system's files, or on `files`, with the test's memory.
  TPKTFile File(std::string name, std::uint16_t bufSize,
                TFileSystem& files = SystemFileSystem()) {
    return TPKTFile(files, Memory_.Budget, std::move(name), bufSize);
  }
  std::int64_t MemHeld() { return testing::Held(Memory_.Budget); }

  // Every message of the packet `path`, as the reader takes them.
  std::vector<std::unique_ptr<TPKTMsg>> ReadMessages(const std::string& path) {
    std::vector<std::unique_ptr<TPKTMsg>> messages;
    TPacketReader reader(SystemFileSystem(), Memory_.Budget, Memory_.Arena, path);
    EXPECT_EQ(ErrOk, reader.Open().Code);
    EXPECT_EQ(ErrOk, reader.SeekFirstMsg().Code);
    for (;;) {
      auto msg = TPKTMsg::Make(Memory_.Arena);
      bool endOfPkt = false;
      const TResult result = reader.ReadMsg(*msg, endOfPkt).Code;
      EXPECT_EQ(ErrOk, result);
      if (endOfPkt || result != ErrOk) break;
      messages.push_back(std::move(msg));
    }
    EXPECT_EQ(ErrOk, reader.Close().Code);
    return messages;
  }

  testing::TMemory Memory_;
  korvant::testing::TTempDir Dir_;
  std::int64_t Baseline_ = 0;
};

TEST_F(PKTFileTest, ANewPacketNeedsItsBufferInMemoryWhileItIsOpen) {
  TMemoryBudgetGuard budget(Memory_.Budget);
  TPKTFile output = File(Dir_ / "OUT.PKT", 4000);
  budget.LeaveFree(4001);
  EXPECT_EQ(ErrBufferFit, output.OpenWrite().Code);
  EXPECT_FALSE(output.IsOpen());
  EXPECT_EQ(TEntryKind::Missing, SystemFileSystem().Kind(Dir_ / "OUT.PKT"));
  EXPECT_EQ(Baseline_, MemHeld());
  budget.LeaveFree(4002);
  ASSERT_EQ(ErrOk, output.OpenWrite().Code);
  EXPECT_EQ(Baseline_ + 4002, MemHeld());
  EXPECT_EQ(ErrOk, output.Close().Code);
  EXPECT_EQ(Baseline_, MemHeld());
}

TEST_F(PKTFileTest, OpenFailuresKeepTheStreamCode) {
  const std::string existing = MakeFile("old bytes", "OLD.PKT");
  TPKTFile exclusive = File(existing, 2048);
  {
    const TStatus status = exclusive.OpenWrite(true);
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_EQ(seOpenClose, status.Cause);
    EXPECT_EQ(existing, status.File);
  }
  EXPECT_EQ("old bytes", pktgen::ReadFile(existing));   // an existing file is left alone
  EXPECT_EQ(ErrOk, exclusive.Close().Code);             // nothing to close is no error

  TPKTFile twice = File(Dir_ / "NEW.PKT", 2048);
  ASSERT_EQ(ErrOk, twice.OpenWrite().Code);
  {
    const TStatus status = twice.OpenWrite();
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_EQ(seAlreadyOpen, status.Cause);
  }
  EXPECT_EQ(seWrite, twice.WriteBlock(std::span<const char>()).Cause);   // nothing to write
  EXPECT_EQ(ErrOk, twice.Close().Code);

  TPKTFile unnamed = File("", 2048);
  EXPECT_EQ(seNoName, unnamed.OpenWrite().Cause);
}

TEST_F(PKTFileTest, WrittenPacketIsByteForByteWhatWasRead) {
  pktgen::TMsgForm small;
  small.Text = pktgen::EchoText("fido.ger", "Hallo\r");
  pktgen::TMsgForm large;
  large.Type = 1;
  large.Text = std::string(40000, 'L');
  const std::string original = pktgen::PacketBytes({}, {small, large});
  const auto messages = ReadMessages(MakeFile(original));
  ASSERT_EQ(2u, messages.size());

  const std::string outPath = Dir_ / "OUT.PKT";
  TPKTFile output = File(outPath, 2048);
  ASSERT_EQ(ErrOk, output.OpenWrite().Code);
  output.SetHeader(DecodePKTHeader(original.substr(0, PKTHeaderSize)));
  EXPECT_EQ(ErrOk, output.WriteHeader().Code);
  for (const auto& msg : messages) EXPECT_EQ(ErrOk, output.WriteMsg(*msg).Code);
  EXPECT_EQ(ErrOk, output.WritePKTTail().Code);
  EXPECT_EQ(original.size(), output.GetPos());
  EXPECT_EQ(ErrOk, output.Close().Code);
  EXPECT_EQ(original, pktgen::ReadFile(outPath));
}

TEST_F(PKTFileTest, BytesLargerThanTheBufferGiveExactlyThoseBytes) {
  const std::string path = Dir_ / "new.pkt";
  const std::string content = Pattern(1000);
  TPKTFile output = File(path, 64);
  ASSERT_EQ(ErrOk, output.OpenWrite().Code);
  EXPECT_EQ(ErrOk, output.WriteBlock(std::string_view(content).substr(0, 300)).Code);
  EXPECT_EQ(ErrOk, output.WriteBlock(std::string_view(content).substr(300)).Code);
  EXPECT_EQ(1000u, output.GetPos());
  ASSERT_EQ(ErrOk, output.Close().Code);
  EXPECT_EQ(content, pktgen::ReadFile(path));
}

TEST_F(PKTFileTest, MessagesGoOutFromWhereTheyAreInFewWrites) {
  // A buffer of 16 bytes would take 1000 writes for these bytes one copy at a time.
  TFailingFileSystem fs;
  const std::string path = Dir_ / "out.pkt";
  TPKTFile output = File(path, 16, fs);
  ASSERT_EQ(ErrOk, output.OpenWrite().Code);
  TPKTMsg first(Memory_.Arena), second(Memory_.Arena);
  ASSERT_TRUE(testing::FillBlocks(first, Pattern(7000)));
  ASSERT_TRUE(testing::FillBlocks(second, Pattern(20000)));   // two blocks
  const std::string copied(40, 'c');
  EXPECT_EQ(ErrOk, output.WriteBlock(std::string(10, 'h')).Code);
  EXPECT_EQ(ErrOk, output.WriteMsg(first).Code);
  EXPECT_EQ(ErrOk, output.WriteBlock(copied).Code);   // through the buffer, more than it holds
  EXPECT_EQ(ErrOk, output.WriteMsg(second).Code);
  EXPECT_EQ(10u + 7000 + 40 + 20000, output.GetPos());
  // The messages' bytes are read when they go out: they are not copied.
  second.Block(1).Data.get()[0] = 'K';
  ASSERT_EQ(ErrOk, output.Close().Code);
  EXPECT_EQ(std::string(10, 'h') + Pattern(7000) + copied + pkttest::Bytes(second),
            pktgen::ReadFile(path));
  EXPECT_EQ('K', pktgen::ReadFile(path)[10 + 7000 + 40 + MsgBlockSize]);
  EXPECT_LE(fs.Count(testing::OpWrite), 4u);
}

// The header is written first, at the start of the new file: once messages stand behind it, the
// file takes bytes nowhere but at its end, and stays as it was written.
TEST_F(PKTFileTest, WriteHeaderAfterMessagesIsRefusedAndKeepsTheFile) {
  pktgen::TMsgForm msg;
  msg.Text = std::string(5000, 'x');
  const std::string original = pktgen::PacketBytes({}, {msg});
  const auto messages = ReadMessages(MakeFile(original));
  ASSERT_EQ(1u, messages.size());

  const std::string outPath = Dir_ / "OUT.PKT";
  TPKTFile output = File(outPath, 1024);   // smaller than the message: the start is on disk
  ASSERT_EQ(ErrOk, output.OpenWrite().Code);
  const TPKTHeader header = DecodePKTHeader(original.substr(0, PKTHeaderSize));
  output.SetHeader(header);
  ASSERT_EQ(ErrOk, output.WriteHeader().Code);
  ASSERT_EQ(ErrOk, output.WriteMsg(*messages[0]).Code);
  ASSERT_EQ(ErrOk, output.WritePKTTail().Code);
  TPKTHeader stamped = header;
  stamped.Year = 2001;
  stamped.Second = 42;
  output.SetHeader(stamped);
  {
    const TStatus status = output.WriteHeader();
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_EQ(seWrite, status.Cause);
  }
  EXPECT_EQ(ErrOk, output.Close().Code);
  EXPECT_EQ(original, pktgen::ReadFile(outPath));
}

TEST_F(PKTFileTest, WriteFailuresAreFileAccessWithTheStreamCode) {
  pktgen::TMsgForm form;
  form.Text = std::string(3000, 'x');
  const auto messages = ReadMessages(MakeFile(pktgen::PacketBytes({}, {form})));
  ASSERT_EQ(1u, messages.size());

  {
    SCOPED_TRACE("the write of gathered messages fails");
    TFailingFileSystem fs;
    TPKTFile output = File(Dir_ / "A.PKT", 1024, fs);
    ASSERT_EQ(ErrOk, output.OpenWrite().Code);
    fs.FailNth(testing::OpWrite, 1, EIO);
    // Messages are gathered and written when a megabyte is together: that write fails.
    std::size_t written = 0;
    TStatus status;
    while (!status && written <= StreamGatherLimit) {
      status = output.WriteMsg(*messages[0]);
      written += messages[0]->Size();
    }
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_GE(written, StreamGatherLimit);
    EXPECT_EQ(seWrite, status.Cause);
    EXPECT_EQ(EIO, status.SysError);
    EXPECT_EQ(Dir_ / "A.PKT", status.File);
    EXPECT_EQ(ErrOk, output.Close().Code);
  }
  {
    SCOPED_TRACE("the last bytes fail when the file is closed: it is closed all the same");
    TFailingFileSystem fs;
    TPKTFile output = File(Dir_ / "B.PKT", 32000, fs);
    ASSERT_EQ(ErrOk, output.OpenWrite().Code);
    ASSERT_EQ(ErrOk, output.WriteHeader().Code);
    ASSERT_EQ(ErrOk, output.WritePKTTail().Code);
    fs.FailNth(testing::OpWrite, 1, EIO);
    {
      const TStatus status = output.Close();
      EXPECT_EQ(ErrFileAccess, status.Code);
      EXPECT_EQ(seWrite, status.Cause);
    }
    EXPECT_FALSE(output.IsOpen());
    EXPECT_EQ(1u, fs.Count(testing::OpClose));
  }
  {
    SCOPED_TRACE("writing to a closed file");
    TPKTFile closed = File(Dir_ / "C.PKT", 2048);
    {
      const TStatus status = closed.WritePKTTail();
      EXPECT_EQ(ErrFileAccess, status.Code);
      EXPECT_EQ(seNotOpen, status.Cause);
    }
  }
}

}  // namespace
}  // namespace korvant
