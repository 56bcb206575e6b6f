#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "failing_file_system.h"
#include "log/log_file.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run/journal.h"
#include "run/packet_swap.h"
#include "run_program.h"

namespace korvant {
namespace {

using testing::TTempDir;

TEST(Journal, ComesBackAsWrittenWhateverBytesTheNamesHold) {
  TTempDir dir;
  const std::vector<TJournalEntry> entries = {
      {TJournalEntry::TKind::NewPacket, dir / "258173CA.$KT", dir / "258173CA.PKT", false, {}},
      {TJournalEntry::TKind::OldPacket, dir / "with blank\nand line end.PKT", "", true,
       TFileIdentity{2049, 1234567, 0, 0}},
      {TJournalEntry::TKind::OldPacket, dir / "gr\x81n 12:3.pkt", "", false,
       TFileIdentity{UINT64_MAX, 1, 65536, -1234567890123456789}},
  };
  ASSERT_EQ(0, WriteJournal(dir.Path(), entries));
  EXPECT_THAT(testing::ListDir(dir.Path()), ::testing::ElementsAre(JournalName));

  std::vector<TJournalEntry> read;
  TSysError error = -1;
  long owner = 0;
  EXPECT_EQ(TJournalState::Complete, ReadJournal(dir.Path(), read, error, owner));
  EXPECT_EQ(entries, read);
  EXPECT_EQ(0, RemoveJournal(dir.Path()));
  EXPECT_EQ(TJournalState::None, ReadJournal(dir.Path(), read, error, owner));
}

TEST(Journal, ATextThatIsNoWholeJournalIsDamaged) {
  const std::string whole = "KORVANT JOURNAL 1\nN 3:a.x 3:a.y\nO D 1:b\nEND\n";
  const std::string cases[] = {
      whole.substr(0, whole.size() - 4),            // no END
      "KORVANT JOURNAL 3\nEND\n",                   // another format
      "KORVANT JOURNAL 2\nO D 1:b\nEND\n",          // an old packet without its identity
      "KORVANT JOURNAL 2\nO D 1:b 1 2 3\nEND\n",    // an identity cut short
      "KORVANT JOURNAL 1\nN 9:a.x 3:a.y\nEND\n",    // a length beyond the text
      "KORVANT JOURNAL 1\nO X 1:b\nEND\n",          // no such action
      "KORVANT JOURNAL 1\nEND\nO D 1:b\n",          // something behind END
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    TTempDir dir;
    pktgen::WriteFile(dir / JournalName, text);
    std::vector<TJournalEntry> read;
    TSysError error = -1;
    long owner = 0;
    EXPECT_EQ(TJournalState::Damaged, ReadJournal(dir.Path(), read, error, owner));
    EXPECT_TRUE(read.empty());
  }
  TTempDir dir;
  pktgen::WriteFile(dir / JournalName, whole);
  std::vector<TJournalEntry> read;
  TSysError error = -1;
  long owner = 0;
  EXPECT_EQ(TJournalState::Complete, ReadJournal(dir.Path(), read, error, owner));
  ASSERT_EQ(2u, read.size());
  // The first format, left by an older program, is carried out as it stands: no identity.
  EXPECT_FALSE(read[1].Identity.has_value());
}

// A start without a journal removes what a run stopped before its journal left, and puts the
// directory on disk only when it took something from it: a clean start waits for no disk.
TEST(RecoverInterruptedRun, SyncsTheOutboundOnlyWhenItRemovedALeftover) {
  for (const bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "a leftover" : "nothing left over");
    TTempDir dir;
    pktgen::WriteFile(dir / "0A0B0C0D.PKT", "a finished packet");
    if (leftover) pktgen::WriteFile(dir / "0A0B0C0E.$KT", "half");
    Log().Silence();   // what it reports is not looked at here, and no log is left behind
    testing::TFailingFileSystem files;
    RecoverInterruptedRun(dir.Path());
    EXPECT_EQ(leftover ? 1u : 0u, files.Count(testing::OpSyncDir));
    EXPECT_THAT(testing::ListDir(dir.Path()), ::testing::ElementsAre("0A0B0C0D.PKT"));
  }
}

}  // namespace
}  // namespace korvant
