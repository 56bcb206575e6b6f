/*
 * Reads files from a temporary directory through a TPKTStream and compares what arrives with the
 * bytes written there. A stream is constructed with a file system, a budget, an arena, a path and
 * a buffer size; Reset has to open it before Seek, ReadBlock and ReadToNul work, and GetPos
 * cross-checks the position afterwards. Where the number of file calls or a failure matters, a
 * TFailingFileSystem takes the place of the system's own, counts the calls and fails a chosen one.
 * The last two tests turn to memory: an arena without room and the charge on the budget.
 */
#include "pkt/pkt_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failing_arena.h"
#include "failing_file_system.h"
#include "pkt/pkt_msg.h"
#include "pktgen.h"
#include "run_program.h"
#include "test_services.h"

namespace korvant {
namespace {

using testing::TFailingFileSystem;

// What reaches the file's data: reads, writes and seeks.
constexpr testing::TFsOps FileCalls = testing::OpRead | testing::OpWrite | testing::OpSeek;

// Bytes 1..255 over and over: no NUL, and every position tells where it came from.
std::string Pattern(std::size_t length) {
  std::string bytes(length, '\0');
  // Index 0 gives 1, index 254 gives 255 and index 255 gives 1 again. The period of 255 shares no
  // factor with the buffer sizes of 16, 32, 64 and 100, so a block taken from the wrong load does
  // not match by chance.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 255 + 1);
  return bytes;
}

// What one read took, and the code of its status.
struct TRead {
  std::size_t Got;
  TStreamError Code;
};
TRead ReadBlock(TPKTStream& stream, std::span<char> dest) {
  std::size_t got = 0;
  // The call needs a statement of its own: a braced return is evaluated from left to right, so
  // with the call inside it got would be copied while still 0.
  const TStatus status = stream.ReadBlock(dest, got);
  return {got, status.Code};
}
TRead ReadToNul(TPKTStream& stream, std::span<char> dest) {
  std::size_t got = 0;
  const TStatus status = stream.ReadToNul(dest, got);
  return {got, status.Code};
}

class PKTStreamTest : public ::testing::Test {
 protected:
  // Calls that give no name share one path, so in the tables each case's file takes the place of
  // the one before it.
  std::string MakeFile(const std::string& bytes, const std::string& name = "f.pkt") {
    const std::string path = Dir_ / name;
    pktgen::WriteFile(path, bytes);
    return path;
  }
  korvant::testing::TTempDir Dir_;
  // Streams are given this budget and arena and are locals of the test bodies, so they are gone
  // before the fixture's members are destroyed.
  testing::TMemory Memory_;
};

TEST_F(PKTStreamTest, ReadBlockReturnsWhatIsThereAndNoErrorAtTheEnd) {
  struct Case {
    const char* what;
    std::size_t fileSize, bufSize, seekTo, wanted, expected;
  };
  // Expected is the smaller of wanted and what lies between seekTo and the end of the file: 100 -
  // 98 = 2 in the first case, 100 - 10 = 90 in the fourth. A short count comes with seOk, so
  // callers have to look at the count to notice the end.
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
    TPKTStream stream(SystemFileSystem(), Memory_.Budget, Memory_.Arena, path, c.bufSize);
    ASSERT_EQ(seOk, stream.Reset().Code);
    ASSERT_EQ(seOk, stream.Seek(static_cast<std::uint32_t>(c.seekTo)).Code);
    std::string got(c.wanted, '?');
    {
      const TRead read = ReadBlock(stream, got);
      EXPECT_EQ(c.expected, read.Got);
      EXPECT_EQ(seOk, read.Code);
    }
    EXPECT_EQ(content.substr(c.seekTo, c.expected), got.substr(0, c.expected));
    // The position counts bytes handed out, not bytes loaded: in the last case it is 16, in the
    // first 98 + 2 = 100.
    EXPECT_EQ(c.seekTo + c.expected, stream.GetPos());
  }
}

TEST_F(PKTStreamTest, ReadToNulStopsBehindTheNulOrAtTheLimit) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t bufSize, limit, expected;
  };
  // The count includes the NUL: "Sysop" takes 5 + 1 = 6 bytes. With a buffer of 8, a NUL at index
  // 12 lies in the second load and one at index 20 in the third. Strings with a NUL inside are
  // built with an explicit length, since the constructor would otherwise stop at it.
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
    TPKTStream stream(SystemFileSystem(), Memory_.Budget, Memory_.Arena, path, c.bufSize);
    ASSERT_EQ(seOk, stream.Reset().Code);
    std::string got(c.limit, '?');
    {
      const TRead read = ReadToNul(stream, got);
      EXPECT_EQ(c.expected, read.Got);
      EXPECT_EQ(seOk, read.Code);
    }
    EXPECT_EQ(c.bytes.substr(0, c.expected), got.substr(0, c.expected));
    EXPECT_EQ(c.expected, stream.GetPos());
    // The next byte read is the one right behind what was taken.
    if (c.expected < c.bytes.size()) {
      // Where the NUL was the last of the 8 buffered bytes, this byte is index 8 and has to come
      // from a new load.
      char next = 0;
      ASSERT_EQ(1u, ReadBlock(stream, std::span<char>(&next, 1)).Got);
      EXPECT_EQ(c.bytes[c.expected], next);
    }
  }
}

TEST_F(PKTStreamTest, SeekInsideTheBufferTouchesNoFile) {
  const std::string content = Pattern(300);
  const std::string path = MakeFile(content);
  TFailingFileSystem fs;
  TPKTStream stream(fs, Memory_.Budget, Memory_.Arena, path, 100);
  ASSERT_EQ(seOk, stream.Reset().Code);
  std::string got(60, '?');
  ASSERT_EQ(60u, ReadBlock(stream, got).Got);
  // Counted after the first read, so that the calls made for opening and for the first load stay
  // out of the comparison.
  const std::uint64_t callsBefore = fs.Count(FileCalls);
  ASSERT_EQ(seOk, stream.Seek(10).Code);
  ASSERT_EQ(5u, ReadBlock(stream, std::span<char>(got.data(), 5)).Got);
  EXPECT_EQ(content.substr(10, 5), got.substr(0, 5));
  // Position 99 is the last one within the 100 bytes loaded from 0, the edge of what needs no file
  // call.
  ASSERT_EQ(seOk, stream.Seek(99).Code);
  EXPECT_EQ(callsBefore, fs.Count(FileCalls));
  // Outside the buffered bytes the buffer is loaded again.
  ASSERT_EQ(seOk, stream.Seek(150).Code);
  EXPECT_EQ(callsBefore + 2, fs.Count(FileCalls));   // one seek, one read
  ASSERT_EQ(5u, ReadBlock(stream, std::span<char>(got.data(), 5)).Got);
  EXPECT_EQ(content.substr(150, 5), got.substr(0, 5));
}

TEST_F(PKTStreamTest, ErrorsOfNamesAndStates) {
  const std::string path = MakeFile("0123456789");
  TPKTStream unnamed(SystemFileSystem(), Memory_.Budget, Memory_.Arena, "", 16);
  EXPECT_EQ(seNoName, unnamed.SetName("").Code);
  EXPECT_EQ(seNoName, unnamed.Reset().Code);
  EXPECT_EQ(seNotOpen, unnamed.Close().Code);

  // A failed Reset leaves the stream closed, so there is nothing for the caller to close.
  TPKTStream missing(SystemFileSystem(), Memory_.Budget, Memory_.Arena, Dir_ / "missing.pkt", 16);
  EXPECT_EQ(seOpenClose, missing.Reset().Code);
  EXPECT_FALSE(missing.IsOpen());

  TPKTStream stream(SystemFileSystem(), Memory_.Budget, Memory_.Arena, path, 16);
  std::string bytes(4, '?');
  {
    const TRead read = ReadBlock(stream, bytes);
    EXPECT_EQ(0u, read.Got);
    EXPECT_EQ(seNotOpen, read.Code);
  }
  {
    const TRead read = ReadToNul(stream, bytes);
    EXPECT_EQ(0u, read.Got);
    EXPECT_EQ(seNotOpen, read.Code);
  }
  EXPECT_EQ(seNotOpen, stream.Seek(0).Code);

  ASSERT_EQ(seOk, stream.Reset().Code);
  // The name is fixed while the stream is open; even setting the same path again is refused.
  EXPECT_EQ(seAlreadyOpen, stream.SetName(path).Code);
  EXPECT_EQ(seAlreadyOpen, stream.Reset().Code);
  {
    // An empty destination is an error on an open stream, unlike the end of the file, which also
    // gives 0 bytes but with seOk.
    const TRead read = ReadBlock(stream, std::span<char>());
    EXPECT_EQ(0u, read.Got);
    EXPECT_EQ(seRead, read.Code);
  }
  EXPECT_EQ(seOk, stream.Close().Code);
  EXPECT_EQ(seNotOpen, stream.Close().Code);
}

TEST_F(PKTStreamTest, FailuresOfTheFileBecomeTheStreamsCodes) {
  const std::string content = Pattern(100);
  std::string bytes(50, '?');
  {
    SCOPED_TRACE("seek fails when the buffer moves");
    const std::string path = MakeFile(content);
    TFailingFileSystem fs;
    TPKTStream stream(fs, Memory_.Budget, Memory_.Arena, path, 16);
    ASSERT_EQ(seOk, stream.Reset().Code);
    // Set up only after Reset, whose own loading has to succeed. Position 60 lies outside the
    // first 16 bytes, so the Seek must move in the file and meets the failure.
    fs.FailNth(testing::OpSeek, 1, EIO);
    EXPECT_EQ(seSeek, stream.Seek(60).Code);
  }
  {
    SCOPED_TRACE("read fails on a refill");
    const std::string path = MakeFile(content);
    TFailingFileSystem fs;
    TPKTStream stream(fs, Memory_.Budget, Memory_.Arena, path, 16);
    ASSERT_EQ(seOk, stream.Reset().Code);
    fs.FailNth(testing::OpRead, 1, EIO);
    std::size_t got = 0;
    // Called directly, because the helper above keeps only the code and drops the system's error
    // and the file name checked below.
    const TStatus status = stream.ReadBlock(bytes, got);
    EXPECT_EQ(16u, got);   // the buffered bytes came before the failure
    EXPECT_EQ(seRead, status.Code);
    // The status names what failed: the system's error and the file.
    EXPECT_EQ(EIO, status.SysError);
    EXPECT_EQ(path, status.File);
  }
  {
    SCOPED_TRACE("close fails");
    const std::string path = MakeFile(content);
    TFailingFileSystem fs;
    TPKTStream stream(fs, Memory_.Budget, Memory_.Arena, path, 16);
    ASSERT_EQ(seOk, stream.Reset().Code);
    fs.FailNth(testing::OpClose, 1, EIO);
    EXPECT_EQ(seOpenClose, stream.Close().Code);
    // A failed close still ends the open state, so a caller must not count on closing again.
    EXPECT_FALSE(stream.IsOpen());
  }
}

TEST_F(PKTStreamTest, InputIsOpenedForReadingOnly) {
  const std::string content = Pattern(40);
  const std::string path = MakeFile(content);
  TFailingFileSystem fs;
  fs.FailEvery(testing::OpOpenWrite, EACCES);   // as a file without write permission would behave
  TPKTStream stream(fs, Memory_.Budget, Memory_.Arena, path, 16);
  ASSERT_EQ(seOk, stream.Reset().Code);
  std::string got(40, '?');
  EXPECT_EQ(40u, ReadBlock(stream, got).Got);
  EXPECT_EQ(content, got);
  EXPECT_EQ(seOk, stream.Close().Code);
  // One open, for reading, is all that is noted; Reset does not ask for write access at any point.
  ASSERT_EQ(1u, fs.OpenModes().size());
  EXPECT_EQ(TOpenMode::Read, fs.OpenModes()[0]);
  EXPECT_EQ(fs.Count(testing::OpWrite), 0u);
}

// Without room in the arena a stream that reads loads into its own buffer, which it lends to no
// one, and reads the file as before; once there is room again it lends what it loads.
TEST_F(PKTStreamTest, WithoutRoomInTheArenaTheStreamReadsThroughItsOwnBuffer) {
  const std::string content = Pattern(300);
  // Declared before the memory that is given its address, and that before the stream, so that
  // destruction in reverse order leaves no user without its source.
  testing::TFailingArenaChunks chunks;
  testing::TMemory memory(&chunks);
  TPKTStream stream(SystemFileSystem(), memory.Budget, memory.Arena, MakeFile(content), 64);
  std::string got(100, '?');
  {
    chunks.SetLeft(0);
    // No new chunk can be had, and this takes up the room still left in the arena; the blocks stay
    // held until the end of the scope, which frees them.
    const std::vector<TMsgBytes> full = testing::FillArena(memory.Arena);
    ASSERT_EQ(seOk, stream.Reset().Code);
    EXPECT_TRUE(stream.Buffered().empty());
    ASSERT_EQ(100u, ReadBlock(stream, got).Got);   // across a refill
    EXPECT_EQ(content.substr(0, 100), got);
    // Starts as true, so that the false below must come from Reload itself.
    bool loaded = true;
    EXPECT_EQ(seOk, stream.Reload(loaded).Code);
    EXPECT_FALSE(loaded);                     // nothing to lend: nothing to load again for
    EXPECT_GT(chunks.Refused(), 0u);
  }
  chunks.SetLeft(UINT64_MAX);
  ASSERT_EQ(100u, ReadBlock(stream, got).Got);
  EXPECT_EQ(content.substr(100, 100), got);
  // The bytes 100 to 127 still came from the stream's own buffer. Then 128 to 191 and 192 to 255
  // were loaded in steps of 64, and with 200 bytes read, 256 - 200 = 56 are left to lend.
  EXPECT_EQ(std::string_view(content).substr(200, 56), stream.Buffered());
  EXPECT_EQ(seOk, stream.Close().Code);
}

TEST_F(PKTStreamTest, BufferIsChargedWhileTheStreamExistsAndCapped) {
  const std::int64_t before = testing::Held(Memory_.Budget);
  {
    TPKTStream stream(SystemFileSystem(), Memory_.Budget, Memory_.Arena, "", 1000);
    // The constructor already charges the budget, without a name or a Reset: the buffer size plus
    // 2, here 1000 + 2.
    EXPECT_EQ(before + 1002, testing::Held(Memory_.Budget));
  }
  EXPECT_EQ(before, testing::Held(Memory_.Budget));
  TPKTStream big(SystemFileSystem(), Memory_.Budget, Memory_.Arena, "", 70000);
  // The 70000 asked for are cut to 65526, and the charge follows the cut size: 65526 + 2 = 65528.
  EXPECT_EQ(65526, big.BufSize());
  EXPECT_EQ(before + 65528, testing::Held(Memory_.Budget));
}

}  // namespace
}  // namespace korvant
