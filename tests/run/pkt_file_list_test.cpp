// Discovery and the check that a packet is still the file that was found: what they decide, and
// that they look at every file no more often than they must.
#include "run/pkt_file_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

#include "failing_file_system.h"
#include "pkt/packet_reader.h"
#include "pkt/pkt_format.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run_program.h"
#include "test_run.h"
#include "test_services.h"

namespace korvant {
namespace {

namespace fs = std::filesystem;
using testing::TFailingFileSystem;
using testing::TTempDir;

std::string OnePacket(const pktgen::THeaderForm& header = {}) {
  return pktgen::PacketBytes(header, {pktgen::TMsgForm{}});
}

// Written an hour ago, so that the age rule for packets still being written leaves it alone.
void WriteOld(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(pktgen::WriteFile(path, bytes));
  fs::last_write_time(pktgen::Utf8Path(path),
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
}

struct TFound {
  std::unique_ptr<TPKTFileList> List;
  std::vector<TSkippedPacket> Skipped;
};

// The packets of `dir` as a run on `files` finds them; `freeMemory`, when given, is what its
// budget leaves free.
TFound Find(const std::string& dir, bool pointMail = true, TFileSystem& files = SystemFileSystem(),
            std::int64_t freeMemory = 0) {
  TFound found;
  testing::TTestRun run(files);
  if (freeMemory != 0) testing::LeaveFree(run.Memory, freeMemory);
  EXPECT_EQ(0, FindPackets(run.Ctx, dir, pointMail, found.List, found.Skipped));
  return found;
}

// Discovery reads the header itself; every entry must be what TakeHeader makes of the file's 58
// header bytes, for each kind of header, with the identity of the file as it was found.
TEST(FindPackets, TakesEachHeaderAsItsBytesSay) {
  pktgen::THeaderForm plain;
  plain.TwoPlus = false;
  pktgen::THeaderForm type22;
  type22.Type22 = true;
  type22.Orig.Point = 3;
  type22.OrigDomain = "fidonet";
  pktgen::THeaderForm pointMail;   // plain, from a node to itself
  pointMail.TwoPlus = false;
  pointMail.Dest = pointMail.Orig;
  TTempDir dir;
  WriteOld(dir / "TWOPLUS.PKT", OnePacket());
  WriteOld(dir / "PLAIN.PKT", OnePacket(plain));
  WriteOld(dir / "TYPE22.pkt", OnePacket(type22));
  WriteOld(dir / "POINT.PKT", OnePacket(pointMail));

  const TFound found = Find(dir.Path());
  EXPECT_TRUE(found.Skipped.empty());
  ASSERT_NE(nullptr, found.List);
  ASSERT_EQ(4u, found.List->Count());
  for (std::size_t i = 0; i < found.List->Count(); ++i) {
    const TFoundPacket& entry = found.List->At(i);
    SCOPED_TRACE(entry.FileName);
    TFoundPacket read;
    EXPECT_EQ(ErrOk,
              TakeHeader(read, pktgen::ReadFile(entry.FileName).substr(0, PKTHeaderSize)).Code);
    EXPECT_EQ(read.Header, entry.Header);
    EXPECT_EQ(read.Kind, entry.Kind);
    EXPECT_EQ(read.GroupKey, entry.GroupKey);
    EXPECT_TRUE(entry.OtherNames.empty());
    TFileIdentity identity;
    ASSERT_EQ(0, SystemFileSystem().Identify(entry.FileName, identity));
    EXPECT_EQ(identity, entry.Identity);
  }
  // Every kind came through: a plain header, a 2+ one and a 2.2 one.
  std::set<THeaderKind> kinds;
  for (std::size_t i = 0; i < found.List->Count(); ++i) kinds.insert(found.List->At(i).Kind);
  EXPECT_EQ((std::set<THeaderKind>{THeaderKind::Plain, THeaderKind::TwoPlus, THeaderKind::Type22}),
            kinds);
}

// Each reason for leaving a file, also where the file system fails at the one look at the name,
// the one opening or the one reading.
TEST(FindPackets, NamesEachFileItLeavesWithTheReason) {
  pktgen::THeaderForm type3;
  type3.PktVer = 3;
  pktgen::THeaderForm pointMail;
  pointMail.TwoPlus = false;
  pointMail.Dest = pointMail.Orig;
  struct TCase {
    const char* What;
    std::string Bytes;
    testing::TFsOps Ops = 0;   // fail every such call on the packet
    TSysError Error = 0;
    bool MemoryShort = false;
    std::string Reason;
    bool Quiet = false;
  };
  const TCase cases[] = {
      {"the look at the name fails", OnePacket(), testing::OpIdentify, EIO, false,
       SysErrorText(EIO)},
      {"it cannot be opened", OnePacket(), testing::OpOpenRead, EACCES, false, SysErrorText(EACCES)},
      {"it cannot be read", OnePacket(), testing::OpRead, EIO, false,
       "Fehler beim Zugrif auf Datei"},
      {"no buffer for reading it", OnePacket(), 0, 0, true, "Puffer f\x81r File-IO passt nicht"},
      {"57 bytes", OnePacket().substr(0, PKTHeaderSize - 1), 0, 0, false,
       "kein vollst\x84ndiger PKT-Header"},
      {"type 3", OnePacket(type3), 0, 0, false, "Datei ist kein PKT-File"},
      {"point mail without POINTMAIL", OnePacket(pointMail), 0, 0, false,
       "PointMail, POINTMAIL ist nicht gesetzt", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    WriteOld(dir / "A.PKT", c.Bytes);
    TFailingFileSystem failing;
    if (c.Ops != 0) failing.FailEvery(c.Ops, c.Error).Name = "A.PKT";
    const TFound found =
        Find(dir.Path(), false, failing, c.MemoryShort ? DiscoveryBufSize + 1 : 0);
    EXPECT_EQ(nullptr, found.List);
    ASSERT_EQ(1u, found.Skipped.size());
    EXPECT_EQ(dir / "A.PKT", found.Skipped[0].FileName);
    EXPECT_EQ(c.Reason, found.Skipped[0].Reason);
    EXPECT_FALSE(found.Skipped[0].InUse);
    EXPECT_EQ(c.Quiet, found.Skipped[0].Quiet);
  }
}

// Names that lead to no file pass quietly; a file under two names is taken once.
TEST(FindPackets, LeavesWhatIsNoFileQuietlyAndTakesAFileUnderTwoNamesOnce) {
  TTempDir dir;
  WriteOld(dir / "A.PKT", OnePacket());
  fs::create_hard_link(dir / "A.PKT", dir / "B.PKT");
  fs::create_directory(dir / "D.PKT");
  std::error_code noLinks;   // Windows may refuse an ordinary user links
  fs::create_symlink(dir / "GONE", dir / "L.PKT", noLinks);

  const TFound found = Find(dir.Path());
  ASSERT_NE(nullptr, found.List);
  ASSERT_EQ(1u, found.List->Count());
  EXPECT_EQ(dir / "A.PKT", found.List->At(0).FileName);
  EXPECT_THAT(found.List->At(0).OtherNames, ::testing::ElementsAre(dir / "B.PKT"));
  ASSERT_EQ(noLinks ? 1u : 2u, found.Skipped.size());
  for (const TSkippedPacket& skipped : found.Skipped) {
    SCOPED_TRACE(skipped.FileName);
    EXPECT_EQ("keine gew\x94hnliche Datei", skipped.Reason);
    EXPECT_TRUE(skipped.Quiet);
  }
}

// One look at every candidate name, through the file it opens, and one read of the header's
// bytes for every packet: nothing behind the header is read while the packets are found, and
// where the platform keeps them, the packets' files stay open for their reading until the list
// lets them go.
TEST(FindPackets, LooksAtEachNameOnceAndReadsNothingBehindTheHeader) {
  TTempDir dir;
  for (const char* name : {"A.PKT", "B.PKT", "C.PKT"}) WriteOld(dir / name, OnePacket());
  fs::create_directory(dir / "D.PKT");
  WriteOld(dir / "NOTES.TXT", "no packet");
  TFailingFileSystem failing;
  testing::TFsFault& behindHeader = failing.FailEvery(testing::OpRead, EIO);
  behindHeader.ReachingByte = PKTHeaderSize;

  const TFound found = Find(dir.Path(), true, failing);
  ASSERT_NE(nullptr, found.List);
  EXPECT_EQ(3u, found.List->Count());
  EXPECT_EQ(0u, behindHeader.Seen);
  EXPECT_EQ(4u, failing.Count(testing::OpIdentify));
  EXPECT_EQ(0u, failing.Count(testing::OpKind));
  EXPECT_EQ(4u, failing.Count(testing::OpOpenRead));   // the directory is opened to be looked at
  EXPECT_EQ(3u, failing.Count(testing::OpRead));
  // Linux keeps the packets' files for their reading; Windows, whose opens deny writers, closes
  // each after its header.
  const bool keeps = KeepableFiles() > 0;
  EXPECT_EQ(keeps ? 0u : 3u, failing.Count(testing::OpClose));
  for (std::size_t i = 0; i < found.List->Count(); ++i)
    EXPECT_EQ(keeps, found.List->TakeOpened(i) != nullptr);
}

// A list of one packet found in `dir` as "A.PKT", with a second name "B.PKT".
std::unique_ptr<TPKTFileList> FoundPacket(const TTempDir& dir) {
  WriteOld(dir / "A.PKT", OnePacket());
  fs::create_hard_link(dir / "A.PKT", dir / "B.PKT");
  testing::TTestRun run;
  std::unique_ptr<TPKTFileList> list;
  std::vector<TSkippedPacket> skipped;
  EXPECT_EQ(0, FindPackets(run.Ctx, dir.Path(), true, list, skipped));
  return list;
}

TEST(CheckUnchanged, TellsAChangedFileFromAnUnchangedOneAndAFailureFromBoth) {
  struct TCase {
    const char* What;
    std::function<void(const TTempDir&)> Change;
    TSysError Fault = 0;   // every identity check fails with it
    TSysError Error;
    bool Changed;
  };
  const TCase cases[] = {
      {"unchanged", [](const TTempDir&) {}, 0, 0, false},
      {"grown", [](const TTempDir& d) { WriteOld(d / "A.PKT", OnePacket() + "x"); }, 0, 0, true},
      {"touched", [](const TTempDir& d) { fs::last_write_time(d / "A.PKT",
                                                              fs::file_time_type::clock::now()); },
       0, 0, true},
      {"gone", [](const TTempDir& d) { fs::remove(d / "A.PKT"); }, 0, 0, true},
      {"its second name gone", [](const TTempDir& d) { fs::remove(d / "B.PKT"); }, 0, 0, true},
      {"another file under the name",
       [](const TTempDir& d) {
         fs::remove(d / "A.PKT");
         WriteOld(d / "A.PKT", OnePacket());
       },
       0, 0, true},
      {"a directory under the name",
       [](const TTempDir& d) {
         fs::remove(d / "A.PKT");
         fs::create_directory(d / "A.PKT");
       },
       0, 0, true},
      {"the look at it fails", [](const TTempDir&) {}, EIO, EIO, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    const std::unique_ptr<TPKTFileList> list = FoundPacket(dir);
    ASSERT_NE(nullptr, list);
    c.Change(dir);
    TFailingFileSystem failing;
    if (c.Fault != 0) failing.FailEvery(testing::OpIdentify, c.Fault);
    bool changed = !c.Changed;
    EXPECT_EQ(c.Error, CheckUnchanged(failing, *list, 0, changed));
    EXPECT_EQ(c.Changed, changed);
    if (c.Error == 0 && !c.Changed) {
      // The common case: one look at each name, nothing more.
      EXPECT_EQ(2u, failing.Count(testing::OpIdentify));
      EXPECT_EQ(0u, failing.Count(testing::OpKind));
    }
  }
}

// The file a reader just opened under the entry's own name is compared as it was opened: that
// name needs no look of its own, the entry's other names still do.
TEST(CheckUnchanged, TakesTheOwnNameFromTheFileOpenedUnderIt) {
  TTempDir dir;
  const std::unique_ptr<TPKTFileList> list = FoundPacket(dir);
  ASSERT_NE(nullptr, list);
  const TFileIdentity found = *list->At(0).Identity;
  TFileIdentity grown = found;
  grown.Size += 1;
  TFileIdentity other = found;
  other.Inode += 1;
  const struct {
    const char* What;
    TFileIdentity Opened;
    bool Changed;
  } cases[] = {{"as found", found, false}, {"grown", grown, true}, {"another file", other, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TFailingFileSystem failing;
    testing::TFsFault& ownName = failing.FailEvery(testing::OpIdentify, EIO);
    ownName.Name = "A.PKT";
    bool changed = !c.Changed;
    EXPECT_EQ(0, CheckUnchanged(failing, *list, 0, changed, &c.Opened));
    EXPECT_EQ(c.Changed, changed);
    EXPECT_EQ(0u, ownName.Seen);
  }
  // The second name changed: seen, though the opened file is as found.
  fs::remove(dir / "B.PKT");
  bool changed = false;
  EXPECT_EQ(0, CheckUnchanged(SystemFileSystem(), *list, 0, changed, &found));
  EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace korvant
