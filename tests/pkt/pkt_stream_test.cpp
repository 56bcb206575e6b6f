#include "pkt/pkt_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failing_arena.h"
#include "failing_file_system.h"
#include "pkt/pkt_msg.h"
#include "pktgen.h"
#include "run_program.h"

namespace korvant {
namespace {

using testing::TFailingFileSystem;

// What reaches the file's data: reads, writes and seeks.
constexpr testing::TFsOps FileCalls = testing::OpRead | testing::OpWrite | testing::OpSeek;

// Bytes 1..255 over and over: no NUL, and every position tells where it came from.
std::string Pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 255 + 1);
  return bytes;
}

class PKTStreamTest : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& bytes, const std::string& name = "f.pkt") {
    const std::string path = Dir_ / name;
    pktgen::WriteFile(path, bytes);
    return path;
  }
  korvant::testing::TTempDir Dir_;
};

TEST_F(PKTStreamTest, ReadBlockReturnsWhatIsThereAndNoErrorAtTheEnd) {
  struct Case {
    const char* what;
    std::size_t fileSize, bufSize, seekTo, wanted, expected;
  };
  const Case cases[] = {
      {"34 wanted, 2 left", 100, 32, 98, 34, 2},
      {"58 wanted from an empty file", 0, 32, 0, 58, 0},
      {"more than the buffer, file long enough", 1000, 16, 3, 500, 500},
      {"more than the buffer, file ends first", 100, 16, 10, 500, 90},
      {"exactly up to the end of the buffer", 100, 16, 0, 16, 16},
  };
  const std::string content = Pattern(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeFile(content.substr(0, c.fileSize));
    TPKTStream stream(path, c.bufSize);
    ASSERT_EQ(seOk, stream.Reset());
    ASSERT_EQ(seOk, stream.Seek(static_cast<std::uint32_t>(c.seekTo)));
    std::string got(c.wanted, '?');
    EXPECT_EQ(c.expected, stream.ReadBlock(got));
    EXPECT_EQ(seOk, stream.Error());
    EXPECT_EQ(content.substr(c.seekTo, c.expected), got.substr(0, c.expected));
    EXPECT_EQ(c.seekTo + c.expected, stream.GetPos());
  }
}

TEST_F(PKTStreamTest, ReadToNulStopsBehindTheNulOrAtTheLimit) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t bufSize, limit, expected;
  };
  const Case cases[] = {
      {"name of 5 letters", std::string("Sysop\0more text", 15), 64, 40, 6},
      {"45 bytes without NUL", std::string(45, 'x'), 64, 40, 40},
      {"NUL is the last byte of the buffer", std::string("1234567\0abc", 11), 8, 40, 8},
      {"NUL comes only after a refill", std::string("123456789012\0abc", 16), 8, 40, 13},
      {"NUL after two refills", std::string(20, 'y') + std::string("\0z", 2), 8, 40, 21},
      {"limit reached inside the second buffer", std::string(30, 'y'), 8, 11, 11},
      {"file ends without NUL", std::string(10, 'y'), 8, 40, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeFile(c.bytes);
    TPKTStream stream(path, c.bufSize);
    ASSERT_EQ(seOk, stream.Reset());
    std::string got(c.limit, '?');
    EXPECT_EQ(c.expected, stream.ReadToNul(got));
    EXPECT_EQ(seOk, stream.Error());
    EXPECT_EQ(c.bytes.substr(0, c.expected), got.substr(0, c.expected));
    EXPECT_EQ(c.expected, stream.GetPos());
    // The next byte read is the one right behind what was taken.
    if (c.expected < c.bytes.size()) {
      char next = 0;
      ASSERT_EQ(1u, stream.ReadBlock(std::span<char>(&next, 1)));
      EXPECT_EQ(c.bytes[c.expected], next);
    }
  }
}

TEST_F(PKTStreamTest, SeekInsideTheBufferTouchesNoFile) {
  const std::string content = Pattern(300);
  const std::string path = MakeFile(content);
  TFailingFileSystem fs;
  TPKTStream stream(path, 100);
  ASSERT_EQ(seOk, stream.Reset());
  std::string got(60, '?');
  ASSERT_EQ(60u, stream.ReadBlock(got));
  const std::uint64_t callsBefore = fs.Count(FileCalls);
  ASSERT_EQ(seOk, stream.Seek(10));
  ASSERT_EQ(5u, stream.ReadBlock(std::span<char>(got.data(), 5)));
  EXPECT_EQ(content.substr(10, 5), got.substr(0, 5));
  ASSERT_EQ(seOk, stream.Seek(99));
  EXPECT_EQ(callsBefore, fs.Count(FileCalls));
  // Outside the buffered bytes the buffer is loaded again.
  ASSERT_EQ(seOk, stream.Seek(150));
  EXPECT_EQ(callsBefore + 2, fs.Count(FileCalls));   // one seek, one read
  ASSERT_EQ(5u, stream.ReadBlock(std::span<char>(got.data(), 5)));
  EXPECT_EQ(content.substr(150, 5), got.substr(0, 5));
}

TEST_F(PKTStreamTest, WriteLargerThanTheBufferGivesExactlyThoseBytes) {
  const std::string path = Dir_ / "new.pkt";
  const std::string content = Pattern(1000);
  TPKTStream stream(path, 64);
  ASSERT_EQ(seOk, stream.Rewrite());
  EXPECT_EQ(300u, stream.WriteBlock(std::string_view(content).substr(0, 300)));
  EXPECT_EQ(700u, stream.WriteBlock(std::string_view(content).substr(300)));
  EXPECT_EQ(1000u, stream.GetPos());
  ASSERT_EQ(seOk, stream.Close());
  EXPECT_EQ(content, pktgen::ReadFile(path));
}

TEST_F(PKTStreamTest, KeptBytesGoOutFromWhereTheyAreInFewWrites) {
  // A buffer of 16 bytes would take 1000 writes for these bytes one copy at a time.
  TFailingFileSystem fs;
  const std::string path = Dir_ / "out.pkt";
  TPKTStream stream(path, 16);
  ASSERT_EQ(seOk, stream.Rewrite());
  std::string kept1 = Pattern(7000), kept2 = Pattern(9000);
  const std::string copied(40, 'c');
  EXPECT_EQ(10u, stream.WriteBlock(std::string(10, 'h')));
  EXPECT_EQ(kept1.size(), stream.WriteKept(kept1));
  EXPECT_EQ(copied.size(), stream.WriteBlock(copied));   // through the buffer, more than it holds
  EXPECT_EQ(kept2.size(), stream.WriteKept(kept2));
  EXPECT_EQ(10u + 7000 + 40 + 9000, stream.GetPos());
  // The kept bytes are read when they go out: they are not copied.
  kept2[0] = 'K';
  ASSERT_EQ(seOk, stream.Close());
  EXPECT_EQ(std::string(10, 'h') + Pattern(7000) + copied + kept2, pktgen::ReadFile(path));
  EXPECT_LE(fs.Count(testing::OpWrite), 4u);
}

// A stream writes only at the end of the file it made: a write anywhere inside it is refused
// and changes nothing, whether the bytes there are still in the buffer or on disk already.
TEST_F(PKTStreamTest, AWriteInsideTheFileIsRefusedAndChangesNothing) {
  struct Case {
    const char* what;
    std::size_t bufSize, at;
  };
  const Case cases[] = {
      {"at the start, on disk", 16, 0},
      {"in the middle, on disk", 16, 100},
      {"in the middle, still in the buffer", 2000, 100},
      {"one byte before the end", 16, 999},
  };
  const std::string written = Pattern(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Dir_ / "new.pkt";
    TPKTStream stream(path, c.bufSize);
    ASSERT_EQ(seOk, stream.Rewrite());
    ASSERT_EQ(written.size(), stream.WriteBlock(written));
    ASSERT_EQ(seOk, stream.Seek(static_cast<std::uint32_t>(c.at)));
    EXPECT_EQ(0u, stream.WriteBlock(std::string_view("XX")));
    EXPECT_EQ(seWrite, stream.Error());
    EXPECT_EQ(0u, stream.WriteKept(std::string_view("YY")));
    EXPECT_EQ(seWrite, stream.Error());
    EXPECT_EQ(c.at, stream.GetPos());
    // At the end again, the file goes on.
    ASSERT_EQ(seOk, stream.Seek(1000));
    EXPECT_EQ(2u, stream.WriteBlock(std::string_view("ZZ")));
    ASSERT_EQ(seOk, stream.Close());
    EXPECT_EQ(written + "ZZ", pktgen::ReadFile(path));
  }
}

TEST_F(PKTStreamTest, SeekBeyondTheEndThenWriteExtendsTheFile) {
  const std::string path = Dir_ / "new.pkt";
  TPKTStream stream(path, 16);
  ASSERT_EQ(seOk, stream.Rewrite());
  ASSERT_EQ(3u, stream.WriteBlock(std::string_view("abc")));
  ASSERT_EQ(seOk, stream.Seek(5));
  ASSERT_EQ(2u, stream.WriteBlock(std::string_view("de")));
  ASSERT_EQ(seOk, stream.Close());
  EXPECT_EQ(std::string("abc\0\0de", 7), pktgen::ReadFile(path));
}

TEST_F(PKTStreamTest, ANewFileIsNotReadBackBehindItsEndButWhereItHoldsBytes) {
  TFailingFileSystem fs;
  const std::string path = Dir_ / "new.pkt";
  TPKTStream stream(path, 16);
  ASSERT_EQ(seOk, stream.Rewrite());
  const std::string bytes = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";   // 3 buffers
  ASSERT_EQ(bytes.size(), stream.WriteBlock(bytes));
  EXPECT_EQ(0u, fs.Count(testing::OpRead));   // every refill stood behind the end of the new file

  ASSERT_EQ(seOk, stream.Seek(4));   // back into what was written: read from the file
  std::string head(4, '?');
  ASSERT_EQ(4u, stream.ReadBlock(head));
  EXPECT_EQ("4567", head);
  EXPECT_GT(fs.Count(testing::OpRead), 0u);
  ASSERT_EQ(seOk, stream.Seek(static_cast<std::uint32_t>(bytes.size())));
  ASSERT_EQ(2u, stream.WriteBlock(std::string_view("XY")));
  ASSERT_EQ(seOk, stream.Close());
  EXPECT_EQ(bytes + "XY", pktgen::ReadFile(path));
}

TEST_F(PKTStreamTest, ErrorsOfNamesAndStates) {
  const std::string path = MakeFile("0123456789");
  TPKTStream unnamed("", 16);
  EXPECT_EQ(seNoName, unnamed.SetName(""));
  EXPECT_EQ(seNoName, unnamed.Reset());
  EXPECT_EQ(seNoName, unnamed.Rewrite());
  EXPECT_EQ(seNotOpen, unnamed.Close());

  TPKTStream missing(Dir_ / "missing.pkt", 16);
  EXPECT_EQ(seOpenClose, missing.Reset());
  EXPECT_FALSE(missing.IsOpen());

  TPKTStream stream(path, 16);
  std::string bytes(4, '?');
  EXPECT_EQ(0u, stream.ReadBlock(bytes));
  EXPECT_EQ(seNotOpen, stream.Error());
  EXPECT_EQ(0u, stream.ReadToNul(bytes));
  EXPECT_EQ(seNotOpen, stream.Error());
  EXPECT_EQ(0u, stream.WriteBlock(std::string_view("x")));
  EXPECT_EQ(seNotOpen, stream.Error());
  EXPECT_EQ(seNotOpen, stream.Seek(0));

  ASSERT_EQ(seOk, stream.Reset());
  EXPECT_EQ(seAlreadyOpen, stream.SetName(path));
  EXPECT_EQ(seAlreadyOpen, stream.Reset());
  EXPECT_EQ(seAlreadyOpen, stream.Rewrite());
  EXPECT_EQ(0u, stream.ReadBlock(std::span<char>()));
  EXPECT_EQ(seRead, stream.Error());
  EXPECT_EQ(0u, stream.WriteBlock(std::span<const char>()));
  EXPECT_EQ(seWrite, stream.Error());
  EXPECT_EQ(seOk, stream.Close());
  EXPECT_EQ(seNotOpen, stream.Close());

  TPKTStream exclusive(path, 16);
  EXPECT_EQ(seOpenClose, exclusive.Rewrite(true));
  EXPECT_EQ("0123456789", pktgen::ReadFile(path));   // an existing file is left alone
}

TEST_F(PKTStreamTest, FailuresOfTheFileBecomeTheStreamsCodes) {
  const std::string content = Pattern(100);
  std::string bytes(50, '?');
  {
    SCOPED_TRACE("seek fails when the buffer moves");
    const std::string path = MakeFile(content);
    TFailingFileSystem fs;
    TPKTStream stream(path, 16);
    ASSERT_EQ(seOk, stream.Reset());
    fs.FailNth(testing::OpSeek, 1, EIO);
    EXPECT_EQ(seSeek, stream.Seek(60));
  }
  {
    SCOPED_TRACE("read fails on a refill");
    const std::string path = MakeFile(content);
    TFailingFileSystem fs;
    TPKTStream stream(path, 16);
    ASSERT_EQ(seOk, stream.Reset());
    fs.FailNth(testing::OpRead, 1, EIO);
    EXPECT_EQ(16u, stream.ReadBlock(bytes));   // the buffered bytes came before the failure
    EXPECT_EQ(seRead, stream.Error());
  }
  {
    SCOPED_TRACE("write fails in the flush of Close: the file stays open");
    const std::string path = Dir_ / "w.pkt";
    TFailingFileSystem fs;
    TPKTStream stream(path, 16);
    ASSERT_EQ(seOk, stream.Rewrite());
    ASSERT_EQ(10u, stream.WriteBlock(std::string_view(content).substr(0, 10)));
    fs.FailNth(testing::OpWrite, 1, EIO);
    EXPECT_EQ(seWrite, stream.Close());
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_EQ(seOk, stream.Close());   // the next attempt gets through
    EXPECT_EQ(content.substr(0, 10), pktgen::ReadFile(path));
  }
  {
    SCOPED_TRACE("close fails");
    const std::string path = MakeFile(content);
    TFailingFileSystem fs;
    TPKTStream stream(path, 16);
    ASSERT_EQ(seOk, stream.Reset());
    fs.FailNth(testing::OpClose, 1, EIO);
    EXPECT_EQ(seOpenClose, stream.Close());
    EXPECT_FALSE(stream.IsOpen());
  }
}

TEST_F(PKTStreamTest, InputIsOpenedForReadingOnly) {
  const std::string content = Pattern(40);
  const std::string path = MakeFile(content);
  TFailingFileSystem fs;
  fs.FailEvery(testing::OpOpenWrite, EACCES);   // as a file without write permission would behave
  TPKTStream stream(path, 16);
  ASSERT_EQ(seOk, stream.Reset());
  std::string got(40, '?');
  EXPECT_EQ(40u, stream.ReadBlock(got));
  EXPECT_EQ(content, got);
  EXPECT_EQ(seOk, stream.Close());
  ASSERT_EQ(1u, fs.OpenModes().size());
  EXPECT_EQ(TOpenMode::Read, fs.OpenModes()[0]);
  EXPECT_EQ(fs.Count(testing::OpWrite), 0u);
}

// What a stream that reads has loaded may be lent to messages; a stream that reads writes
// nothing, so the lent bytes and the file stay as they are.
TEST_F(PKTStreamTest, AStreamThatReadsWritesNothing) {
  const std::string content = Pattern(100);
  const std::string path = MakeFile(content);
  TFailingFileSystem fs;
  TPKTStream stream(path, 64);
  ASSERT_EQ(seOk, stream.Reset());
  const std::string_view loaded = stream.Buffered();
  ASSERT_EQ(content.substr(0, 64), loaded);
  TPKTMsg msg;
  ASSERT_TRUE(msg.ShareBlock(0, loaded.data(), loaded.size()));
  const TMsgBlock& block = msg.Block(0);
  EXPECT_EQ(TMsgArena::Shares(), block.Data.get() == loaded.data());
  EXPECT_EQ(0u, stream.WriteBlock(std::string_view("XXXX")));
  EXPECT_EQ(seWrite, stream.Error());
  EXPECT_EQ(0u, stream.WriteKept(std::string_view("XXXX")));
  EXPECT_EQ(seWrite, stream.Error());
  EXPECT_EQ(loaded, stream.Buffered());
  EXPECT_EQ(content.substr(0, 64), std::string_view(block.Data.get(), block.Len));
  EXPECT_EQ(seOk, stream.Close());
  EXPECT_EQ(0u, fs.Count(testing::OpWrite));
  EXPECT_EQ(content, pktgen::ReadFile(path));
}

// Without room in the arena a stream that reads loads into its own buffer, which it lends to no
// one, and reads the file as before; once there is room again it lends what it loads.
TEST_F(PKTStreamTest, WithoutRoomInTheArenaTheStreamReadsThroughItsOwnBuffer) {
  const std::string content = Pattern(300);
  TPKTStream stream(MakeFile(content), 64);
  std::string got(100, '?');
  {
    testing::TFailingArenaChunks none(0);
    const std::vector<TMsgBytes> full = testing::FillArena();
    ASSERT_EQ(seOk, stream.Reset());
    EXPECT_TRUE(stream.Buffered().empty());
    ASSERT_EQ(100u, stream.ReadBlock(got));   // across a refill
    EXPECT_EQ(content.substr(0, 100), got);
    EXPECT_FALSE(stream.Reload());            // nothing to lend: nothing to load again for
    EXPECT_GT(none.Refused(), 0u);
  }
  ASSERT_EQ(100u, stream.ReadBlock(got));
  EXPECT_EQ(content.substr(100, 100), got);
  EXPECT_EQ(std::string_view(content).substr(200, 56), stream.Buffered());
  EXPECT_EQ(seOk, stream.Close());
}

TEST_F(PKTStreamTest, BufferIsChargedWhileTheStreamExistsAndCapped) {
  const std::int64_t before = MemHeld();
  {
    TPKTStream stream("", 1000);
    EXPECT_EQ(before + 1002, MemHeld());
  }
  EXPECT_EQ(before, MemHeld());
  TPKTStream big("", 70000);
  EXPECT_EQ(65526, big.BufSize());
  EXPECT_EQ(before + 65528, MemHeld());
}

}  // namespace
}  // namespace korvant
