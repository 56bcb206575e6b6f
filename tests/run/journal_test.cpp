#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "failing_file_system.h"
#include "log/log_file.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run/journal.h"
#include "run/packet_swap.h"
#include "run_program.h"
#include "test_system.h"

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

#ifndef _WIN32
// Another user of the outbound who puts a link at the temporary's name, before the journal is
// written and again at each try to create it, never gets the journal written through the link.
TEST(Journal, ALinkAtTheTemporaryIsRemovedAndNeverWrittenThrough) {
  TTempDir dir;
  const std::string victim = dir / "victim";
  const std::string temp = dir / JournalTempName;
  pktgen::WriteFile(victim, "geheim");
  std::filesystem::create_symlink(victim, temp);
  Log().Silence();   // the warnings are looked at in the end-to-end tests
  testing::TFailingFileSystem files;
  testing::TFsFault planter;
  planter.Ops = testing::OpOpenWrite;
  planter.Name = JournalTempName;
  planter.Times = 3;
  planter.Action = [&]() -> TSysError {
    std::error_code ignored;
    std::filesystem::create_symlink(victim, temp, ignored);
    return 0;   // the create goes on, and meets the link
  };
  const testing::TFsFault& planted = files.Add(planter);
  const std::vector<TJournalEntry> entries = {
      {TJournalEntry::TKind::NewPacket, dir / "0A0B0C0D.$KT", dir / "0A0B0C0D.PKT", false, {}}};
  ASSERT_EQ(0, WriteJournal(dir.Path(), entries));
  EXPECT_EQ("geheim", pktgen::ReadFile(victim));
  EXPECT_EQ(4u, planted.Seen);   // three creates met a link; the fourth made the file
  std::vector<TJournalEntry> read;
  TSysError error = -1;
  long owner = 0;
  EXPECT_EQ(TJournalState::Complete, ReadJournal(dir.Path(), read, error, owner));
  EXPECT_EQ(entries, read);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
}

// A journal names files to delete: one that another user wrote, or a link at its name, is not
// read as one. Without root only the link can be shown; a file of one's own is always read.
TEST(Journal, OneOfAnotherUserOrALinkIsForeign) {
  const std::string whole = "KORVANT JOURNAL 2\nEND\n";
  {
    TTempDir dir;
    pktgen::WriteFile(dir / "elsewhere", whole);
    std::filesystem::create_symlink(dir / "elsewhere", dir / JournalName);
    std::vector<TJournalEntry> read;
    TSysError error = -1;
    long owner = 0;
    EXPECT_EQ(TJournalState::Foreign, ReadJournal(dir.Path(), read, error, owner));
    EXPECT_EQ(-1, owner);
  }
  TTempDir dir;
  pktgen::WriteFile(dir / JournalName, whole);
  std::vector<TJournalEntry> read;
  TSysError error = -1;
  long owner = 0;
  EXPECT_EQ(TJournalState::Complete, ReadJournal(dir.Path(), read, error, owner));
  if (testing::IsSuperUser()) {
    ASSERT_EQ(0, ::chown((dir / JournalName).c_str(), 65534, 65534));
    EXPECT_EQ(TJournalState::Foreign, ReadJournal(dir.Path(), read, error, owner));
    EXPECT_EQ(65534, owner);
    EXPECT_THAT(ForeignJournalText(dir / JournalName, owner),
                ::testing::HasSubstr("geh\x94rt Benutzer 65534, weder diesem noch root"));
  }
}

#endif  // links and owners: Linux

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
