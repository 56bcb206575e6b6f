#include "pkt/pkt_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pkt/le_bytes.h"
#include "failing_file_system.h"
#include "test_services.h"
#include "pkt_test_util.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant {
namespace {

using pkttest::Bytes;
using testing::TMemoryBudgetGuard;
using testing::TFailingFileSystem;

class PKTFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Baseline_ = MemHeld(); }
  void TearDown() override { EXPECT_EQ(Baseline_, MemHeld()) << "memory not given back"; }

  std::string MakeFile(const std::string& bytes, const std::string& name = "IN.PKT") {
    const std::string path = Dir_ / name;
    pktgen::WriteFile(path, bytes);
    return path;
  }

  // A packet file on the system's files, or on `files`, with the test's memory.
  TPKTFile File(std::string name, std::uint16_t bufSize, bool ignoreRe,
                TFileSystem& files = SystemFileSystem()) {
    return TPKTFile(files, Memory_.Budget, &Memory_.Arena, std::move(name), bufSize, ignoreRe);
  }
  std::int64_t MemHeld() const { return Memory_.Budget.Held(); }

  testing::TMemory Memory_;
  korvant::testing::TTempDir Dir_;
  std::int64_t Baseline_ = 0;
};

TEST_F(PKTFileTest, ReadHeaderOutcomes) {
  struct Case {
    const char* what;
    std::string bytes;
    TResult result;
    bool plain;
    const char* groupKey;
  };
  pktgen::THeaderForm plain;
  plain.TwoPlus = false;
  pktgen::THeaderForm version1;
  version1.PktVer = 1;
  const std::string good = pktgen::HeaderBytes({});
  const Case cases[] = {
      {"2+ header", good + std::string(2, '\0'), ErrOk, false, "000200F000050000000200F000060000"},
      {"plain header, nothing behind it", pktgen::HeaderBytes(plain), ErrOk, true,
       "000200F00005SSSS000200F00006SSSS"},
      {"PktVer 1: key and variant are still set", pktgen::HeaderBytes(version1), ErrNotPkt,
       false, "000200F000050000000200F000060000"},
      {"57 bytes", good.substr(0, 57), ErrFileAccess, true, ""},
      {"empty file", "", ErrFileAccess, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPKTFile file = File(MakeFile(c.bytes), DiscoveryBufSize, true);
    ASSERT_EQ(ErrOk, file.OpenRead().Code);
    EXPECT_EQ(c.result, file.ReadHeader().Code);
    EXPECT_EQ(c.plain, file.PlainType2());
    EXPECT_EQ(c.groupKey, file.GroupKey());
    if (c.result != ErrFileAccess) {
      EXPECT_EQ(DecodePKTHeader(c.bytes.substr(0, PKTHeaderSize)), file.Header());
    }
    EXPECT_EQ(ErrOk, file.Close().Code);
  }
}

TEST_F(PKTFileTest, PointMailIsAPlainHeaderFromANodeToItself) {
  struct Case {
    const char* what;
    bool twoPlus;
    std::uint16_t pktVer;
    pktgen::TAddr orig, dest;
    TResult result;
    bool type22 = false;
  };
  const Case cases[] = {
      {"plain, same net/node, zones differ", false, 2, {2, 240, 5, 0}, {1, 240, 5, 0},
       ErrPointMail},
      {"plain, other node", false, 2, {2, 240, 5, 0}, {2, 240, 6, 0}, ErrOk},
      {"plain, other net", false, 2, {2, 240, 5, 0}, {2, 241, 5, 0}, ErrOk},
      {"2+, points 0 and 7", true, 2, {2, 240, 5, 0}, {2, 240, 5, 7}, ErrOk},
      {"plain after ErrNotPkt", false, 1, {2, 240, 5, 0}, {2, 240, 5, 0}, ErrPointMail},
      // A 2.2 header names its points as a 2+ header does.
      {"2.2, points 3 and 0", false, 2, {2, 240, 5, 3}, {2, 240, 5, 0}, ErrOk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pktgen::THeaderForm form;
    form.Type22 = c.type22;
    form.TwoPlus = c.twoPlus;
    form.PktVer = c.pktVer;
    form.Orig = c.orig;
    form.Dest = c.dest;
    TPKTFile file = File(MakeFile(pktgen::HeaderBytes(form)), DiscoveryBufSize, true);
    ASSERT_EQ(ErrOk, file.OpenRead().Code);
    EXPECT_EQ(c.pktVer == 2 ? ErrOk : ErrNotPkt, file.ReadHeader().Code);
    EXPECT_EQ(c.result, file.CheckPointMail().Code);
    EXPECT_EQ(ErrOk, file.Close().Code);
  }
}

TEST_F(PKTFileTest, OpenReadNeedsTheBufferInMemory) {
  const std::string path = MakeFile(pktgen::PacketBytes({}, {}));
  TMemoryBudgetGuard budget(Memory_.Budget);
  TPKTFile file = File(path, 4000, true);
  budget.LeaveFree(4001);
  EXPECT_EQ(ErrBufferFit, file.OpenRead().Code);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Baseline_, MemHeld());
  budget.LeaveFree(4002);
  EXPECT_EQ(ErrOk, file.OpenRead().Code);
  EXPECT_EQ(Baseline_ + 4002, MemHeld());
  EXPECT_EQ(ErrOk, file.Close().Code);

  TPKTFile output = File(Dir_ / "OUT.PKT", 4000, true);
  budget.LeaveFree(4001);
  EXPECT_EQ(ErrBufferFit, output.OpenWrite().Code);
  EXPECT_EQ(TEntryKind::Missing, SystemFileSystem().Kind(Dir_ / "OUT.PKT"));
}

TEST_F(PKTFileTest, OpenFailuresKeepTheStreamCode) {
  TPKTFile missing = File(Dir_ / "MISSING.PKT", DiscoveryBufSize, true);
  {
    const TStatus status = missing.OpenRead();
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_EQ(seOpenClose, status.Cause);
  }
  EXPECT_FALSE(missing.IsOpen());
  {
    const TStatus status = missing.ReadHeader();
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_EQ(seNotOpen, status.Cause);
  }
  EXPECT_EQ(ErrOk, missing.Close().Code);   // nothing to close is no error

  const std::string existing = MakeFile("old bytes", "OLD.PKT");
  TPKTFile exclusive = File(existing, 2048, true);
  {
    const TStatus status = exclusive.OpenWrite(true);
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_EQ(seOpenClose, status.Cause);
  }
  EXPECT_EQ("old bytes", pktgen::ReadFile(existing));

  TPKTFile twice = File(existing, 2048, true);
  ASSERT_EQ(ErrOk, twice.OpenRead().Code);
  {
    const TStatus status = twice.OpenRead();
    EXPECT_EQ(ErrFileAccess, status.Code);
    EXPECT_EQ(seAlreadyOpen, status.Cause);
  }
  EXPECT_EQ(ErrOk, twice.Close().Code);
}

// Reads every message of a packet through the reader.
std::vector<std::unique_ptr<TPKTMsg>> ReadMessages(TPKTFile& file, TMsgArena& arena) {
  std::vector<std::unique_ptr<TPKTMsg>> messages;
  EXPECT_EQ(ErrOk, file.ReadHeader().Code);
  EXPECT_EQ(ErrOk, file.SeekFirstMsg().Code);
  for (;;) {
    auto msg = std::make_unique<TPKTMsg>(arena);
    bool endOfPkt = false;
    const TResult result = file.ReadMsg(*msg, endOfPkt).Code;
    EXPECT_EQ(ErrOk, result);
    if (endOfPkt || result != ErrOk) break;
    messages.push_back(std::move(msg));
  }
  return messages;
}

TEST_F(PKTFileTest, WrittenPacketIsByteForByteWhatWasRead) {
  pktgen::TMsgForm small;
  small.Text = pktgen::EchoText("fido.ger", "Hallo\r");
  pktgen::TMsgForm large;
  large.Type = 1;
  large.Text = std::string(40000, 'L');
  const std::string original = pktgen::PacketBytes({}, {small, large});
  TPKTFile input = File(MakeFile(original), DiscoveryBufSize, true);
  ASSERT_EQ(ErrOk, input.OpenRead().Code);
  const auto messages = ReadMessages(input, Memory_.Arena);
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ(ErrOk, input.Close().Code);

  const std::string outPath = Dir_ / "OUT.PKT";
  TPKTFile output = File(outPath, 2048, true);
  ASSERT_EQ(ErrOk, output.OpenWrite().Code);
  output.SetHeader(input.Header());
  EXPECT_EQ(ErrOk, output.WriteHeader().Code);
  for (const auto& msg : messages) EXPECT_EQ(ErrOk, output.WriteMsg(*msg).Code);
  EXPECT_EQ(ErrOk, output.WritePKTTail().Code);
  EXPECT_EQ(ErrOk, output.Close().Code);
  EXPECT_EQ(original, pktgen::ReadFile(outPath));
}

// The header is written first, at the start of the new file: once messages stand behind it, the
// stream writes nowhere but at the end, and the file stays as it was written.
TEST_F(PKTFileTest, WriteHeaderAfterMessagesIsRefusedAndKeepsTheFile) {
  pktgen::TMsgForm msg;
  msg.Text = std::string(5000, 'x');
  const std::string original = pktgen::PacketBytes({}, {msg});
  TPKTFile input = File(MakeFile(original), DiscoveryBufSize, true);
  ASSERT_EQ(ErrOk, input.OpenRead().Code);
  const auto messages = ReadMessages(input, Memory_.Arena);
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(ErrOk, input.Close().Code);

  const std::string outPath = Dir_ / "OUT.PKT";
  TPKTFile output = File(outPath, 1024, true);   // smaller than the message: the start is on disk
  ASSERT_EQ(ErrOk, output.OpenWrite().Code);
  output.SetHeader(input.Header());
  ASSERT_EQ(ErrOk, output.WriteHeader().Code);
  ASSERT_EQ(ErrOk, output.WriteMsg(*messages[0]).Code);
  ASSERT_EQ(ErrOk, output.WritePKTTail().Code);
  TPKTHeader stamped = input.Header();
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
  TPKTFile input = File(MakeFile(pktgen::PacketBytes({}, {form})), DiscoveryBufSize, true);
  ASSERT_EQ(ErrOk, input.OpenRead().Code);
  const auto messages = ReadMessages(input, Memory_.Arena);
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(ErrOk, input.Close().Code);

  {
    SCOPED_TRACE("the write of gathered messages fails");
    TFailingFileSystem fs;
    TPKTFile output = File(Dir_ / "A.PKT", 1024, true, fs);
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
    SCOPED_TRACE("the flush of Close fails");
    TFailingFileSystem fs;
    TPKTFile output = File(Dir_ / "B.PKT", 32000, true, fs);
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
  }
  {
    SCOPED_TRACE("writing to a closed file");
    TPKTFile closed = File(Dir_ / "C.PKT", 2048, true);
    {
      const TStatus status = closed.WritePKTTail();
      EXPECT_EQ(ErrFileAccess, status.Code);
      EXPECT_EQ(seNotOpen, status.Cause);
    }
  }
}

TEST_F(PKTFileTest, ReadOnlyInputFileOpensAndReads) {
  pktgen::TMsgForm form;
  form.Text = "read me";
  const std::string path = MakeFile(pktgen::PacketBytes({}, {form, form}));
  ASSERT_TRUE(korvant::testing::MakeReadOnly(path));
  TFailingFileSystem fs;
  // Also when the test runs with rights that ignore the mode bits.
  fs.FailEvery(testing::OpOpenWrite, EACCES);
  TPKTFile file = File(path, DiscoveryBufSize, true, fs);
  ASSERT_EQ(ErrOk, file.OpenRead().Code);
  const auto messages = ReadMessages(file, Memory_.Arena);
  EXPECT_EQ(2u, messages.size());
  EXPECT_EQ(ErrOk, file.Close().Code);
  EXPECT_EQ(0u, fs.Count(testing::OpWrite));
}

}  // namespace
}  // namespace korvant
