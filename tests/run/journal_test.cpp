#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "failing_file_system.h"
#include "log/reporter.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run/journal.h"
#include "run/packet_swap.h"
#include "run_program.h"
#include "test_run.h"
#include "test_system.h"

namespace korvant {
namespace {

// A reporter whose log stays silent: what the journal's code tells is looked at on the console
// or in the end-to-end tests.
struct TSilentReport {
  TSilentReport() { Report.Log().Silence(); }
  TReporter Report{SystemFileSystem(), SystemClock()};
};

// The journal of `dir` as the system's files hold it.
TJournalState ReadBack(const std::string& dir, std::vector<TJournalEntry>& entries,
                       TSysError& error, long& owner) {
  return ReadJournal(SystemFileSystem(), dir, entries, error, owner);
}

namespace fs = std::filesystem;
using testing::TTempDir;

TEST(Journal, ComesBackAsWrittenWhateverBytesTheNamesHold) {
  TTempDir dir;
  TSilentReport silent;
  const std::vector<TJournalEntry> entries = {
      {TJournalEntry::TKind::NewPacket, dir / "258173CA.$KT", dir / "258173CA.PKT", false, {}},
      {TJournalEntry::TKind::OldPacket, dir / "with blank\nand line end.PKT", "", true,
       TFileIdentity{2049, 1234567, 0, 0}},
      {TJournalEntry::TKind::OldPacket, dir / "gr\x81n 12:3.pkt", "", false,
       TFileIdentity{UINT64_MAX, 1, 65536, -1234567890123456789}},
  };
  ASSERT_EQ(0, WriteJournal(SystemFileSystem(), silent.Report, dir.Path(), entries));
  EXPECT_THAT(testing::ListDir(dir.Path()), ::testing::ElementsAre(JournalName));

  std::vector<TJournalEntry> read;
  TSysError error = -1;
  long owner = 0;
  EXPECT_EQ(TJournalState::Complete, ReadBack(dir.Path(), read, error, owner));
  EXPECT_EQ(entries, read);
  EXPECT_EQ(0, RemoveJournal(SystemFileSystem(), dir.Path()));
  EXPECT_EQ(TJournalState::None, ReadBack(dir.Path(), read, error, owner));
}

// A journal of thousands of entries goes to its file in pieces: it comes back whole, and a write
// that fails in a later piece leaves neither the journal nor its temporary.
TEST(Journal, OfThousandsOfEntriesComesBackWholeOrNotAtAll) {
  TTempDir dir;
  TSilentReport silent;
  std::vector<TJournalEntry> entries;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    entries.push_back({TJournalEntry::TKind::OldPacket,
                       dir / ("packet number " + std::to_string(i) + ".PKT"), "", i % 2 == 0,
                       TFileIdentity{2049, 1000000 + i, 1024 + static_cast<std::int64_t>(i),
                                     1700000000123456789}});
  }
  ASSERT_EQ(0, WriteJournal(SystemFileSystem(), silent.Report, dir.Path(), entries));
  ASSERT_GT(fs::file_size(pktgen::Utf8Path(dir / JournalName)), 4u * 64 * 1024);
  std::vector<TJournalEntry> read;
  TSysError error = -1;
  long owner = 0;
  EXPECT_EQ(TJournalState::Complete, ReadBack(dir.Path(), read, error, owner));
  EXPECT_EQ(entries, read);
  ASSERT_EQ(0, RemoveJournal(SystemFileSystem(), dir.Path()));

  testing::TFailingFileSystem files;
  testing::TFsFault& full = files.FailEvery(testing::OpWrite, ENOSPC);
  full.From = 3;
  full.BytesBeforeFailing = 100;
  EXPECT_EQ(ENOSPC, WriteJournal(files, silent.Report, dir.Path(), entries));
  EXPECT_EQ(3u, full.Seen);
  EXPECT_TRUE(testing::ListDir(dir.Path()).empty());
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
    EXPECT_EQ(TJournalState::Damaged, ReadBack(dir.Path(), read, error, owner));
    EXPECT_TRUE(read.empty());
  }
  TTempDir dir;
  pktgen::WriteFile(dir / JournalName, whole);
  std::vector<TJournalEntry> read;
  TSysError error = -1;
  long owner = 0;
  EXPECT_EQ(TJournalState::Complete, ReadBack(dir.Path(), read, error, owner));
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
  TSilentReport silent;   // the warnings are looked at in the end-to-end tests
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
  ASSERT_EQ(0, WriteJournal(files, silent.Report, dir.Path(), entries));
  EXPECT_EQ("geheim", pktgen::ReadFile(victim));
  EXPECT_EQ(4u, planted.Seen);   // three creates met a link; the fourth made the file
  std::vector<TJournalEntry> read;
  TSysError error = -1;
  long owner = 0;
  EXPECT_EQ(TJournalState::Complete, ReadJournal(files, dir.Path(), read, error, owner));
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
    EXPECT_EQ(TJournalState::Foreign, ReadBack(dir.Path(), read, error, owner));
    EXPECT_EQ(-1, owner);
  }
  TTempDir dir;
  pktgen::WriteFile(dir / JournalName, whole);
  std::vector<TJournalEntry> read;
  TSysError error = -1;
  long owner = 0;
  EXPECT_EQ(TJournalState::Complete, ReadBack(dir.Path(), read, error, owner));
  if (testing::IsSuperUser()) {
    ASSERT_EQ(0, ::chown((dir / JournalName).c_str(), 65534, 65534));
    EXPECT_EQ(TJournalState::Foreign, ReadBack(dir.Path(), read, error, owner));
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
    testing::TFailingFileSystem files;
    testing::TTestRun run(files);
    run.Report.Log().Silence();   // what it reports is not looked at here, no log is left behind
    RecoverInterruptedRun(run.Ctx, dir.Path());
    EXPECT_EQ(leftover ? 1u : 0u, files.Count(testing::OpSyncDir));
    EXPECT_THAT(testing::ListDir(dir.Path()), ::testing::ElementsAre("0A0B0C0D.PKT"));
  }
}

// ---- the one executor of a plan: what it does to each entry, what it tells of each, and which
// failures keep which entries from being carried out

using TKind = TJournalEntry::TKind;
using TState = TEntryOutcome::TState;

TJournalEntry NewEntry(const TTempDir& dir, const std::string& number) {
  return {TKind::NewPacket, dir / (number + ".$KT"), dir / (number + ".PKT"), false, {}};
}

// An old packet written now, with the identity it has as written.
TJournalEntry OldEntry(const TTempDir& dir, const std::string& name, bool deleteIt) {
  pktgen::WriteFile(dir / name, "old " + name);
  TFileIdentity identity;
  EXPECT_EQ(0, SystemFileSystem().Identify(dir / name, identity));
  return {TKind::OldPacket, dir / name, "", deleteIt, identity};
}

// Every kind of entry in one plan carried out for the first time. The name of a new packet is
// taken right before its ".$KT" is renamed, as another program may do at any moment.
TEST(CarryOutPlan, CarriesOutEachEntryAndTellsWhatBecameOfIt) {
  TTempDir dir;
  TSilentReport silent;   // what it tells is read from the console
  std::vector<TJournalEntry> plan;
  for (const char* number : {"00000010", "00000011", "00000012", "00000014"}) {
    pktgen::WriteFile(dir / (std::string(number) + ".$KT"), std::string("new ") + number);
    plan.push_back(NewEntry(dir, number));
  }
  // Renamed halfway by a run that was cut off: the same bytes under both names.
  pktgen::WriteFile(dir / "00000014.PKT", "new 00000014");
  plan.push_back(OldEntry(dir, "A.PKT", true));
  plan.push_back(OldEntry(dir, "B.PKT", false));
  pktgen::WriteFile(dir / "B.PK$", "earlier B");
  plan.push_back(OldEntry(dir, "C.PKT", true));
  pktgen::WriteFile(dir / "C.PKT", "new mail under an old name");
  plan.push_back(OldEntry(dir, "D.PKT", false));
  fs::remove(dir / "D.PKT");
  plan.push_back(OldEntry(dir, "E.PKT", true));
  plan.push_back(OldEntry(dir, "F.PKT", true));
  plan.push_back(OldEntry(dir, "G.PKT", true));

  testing::TFailingFileSystem files;
  testing::TFsFault intruder;
  intruder.Ops = testing::OpRename;
  intruder.Name = "00000011.$KT";
  intruder.Action = [&]() -> TSysError {
    pktgen::WriteFile(dir / "00000011.PKT", "another program's");
    return 0;   // the rename goes on, and meets the file
  };
  files.Add(intruder);
  files.FailEvery(testing::OpDelete, EIO).Name = "E.PKT";
  testing::TFsFault& goneMeanwhile = files.FailEvery(testing::OpDelete, 0);
  goneMeanwhile.Name = "G.PKT";
  goneMeanwhile.Action = [&]() -> TSysError {
    fs::remove(dir / "G.PKT");
    return ENOENT;
  };

  // The caller is told of the new packets before any old packet is touched.
  std::vector<TEntryOutcome> told;
  bool oldUntouched = false;
  ::testing::internal::CaptureStdout();
  const std::vector<TEntryOutcome> outcomes =
      CarryOutPlan(files, silent.Report, plan, TPlanRun::First,
                   [&](const std::vector<TEntryOutcome>& soFar) {
                     told = soFar;
                     oldUntouched = fs::exists(dir / "A.PKT") && fs::exists(dir / "B.PKT");
                   });
  const std::string console = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(oldUntouched);
  ASSERT_EQ(plan.size(), told.size());
  for (std::size_t i = 0; i < told.size(); ++i)
    EXPECT_EQ(i < 4 ? outcomes[i].State : TState::Skipped, told[i].State) << plan[i].From;
  const struct {
    TState State;
    TSysError Error;
    std::string Name;   // without the directory, in which every rename stays
  } expected[] = {
      {TState::Done, 0, "00000010.PKT"},
      // 00000012 holds a ".$KT": the next number free of both is 00000013.
      {TState::Done, 0, "00000013.PKT"},
      {TState::Done, 0, "00000012.PKT"},
      {TState::Done, 0, "00000014.PKT"},
      {TState::Done, 0, ""},
      {TState::Done, 0, "B.1.PK$"},
      {TState::Changed, 0, ""},
      {TState::Gone, 0, "D.PK$"},
      {TState::Failed, EIO, ""},
      {TState::Done, 0, ""},   // the failed deletion before it stops no other
      {TState::Done, ENOENT, ""},
  };
  ASSERT_EQ(std::size(expected), outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(plan[i].From);
    EXPECT_EQ(expected[i].State, outcomes[i].State);
    EXPECT_EQ(expected[i].Error, outcomes[i].Error);
    EXPECT_EQ(expected[i].Name, outcomes[i].Name);
  }
  EXPECT_THAT(testing::ListDir(dir.Path()),
              ::testing::ElementsAre("00000010.PKT", "00000011.PKT", "00000012.PKT",
                                     "00000013.PKT", "00000014.PKT", "B.1.PK$", "B.PK$", "C.PKT",
                                     "E.PKT"));
  EXPECT_EQ("another program's", pktgen::ReadFile(dir / "00000011.PKT"));
  EXPECT_EQ("new 00000011", pktgen::ReadFile(dir / "00000013.PKT"));
  EXPECT_EQ("earlier B", pktgen::ReadFile(dir / "B.PK$"));
  EXPECT_EQ("new mail under an old name", pktgen::ReadFile(dir / "C.PKT"));
  // The free name of the new packet is the only thing it tells.
  EXPECT_EQ("Datei 00000011.PKT existiert bereits: 00000011.$KT umbenannt in 00000013.PKT\n",
            console);
  // The new packets' directory on disk before any old packet is touched, and once more after.
  EXPECT_EQ(2u, files.Count(testing::OpSyncDir));
}

// Old packets are touched only once every new packet is renamed; carried out again, a ".$KT"
// that is gone was renamed before the interruption.
TEST(CarryOutPlan, ANewPacketNotRenamedKeepsEveryOldPacket) {
  const struct {
    const char* What;
    TPlanRun Run;
    bool Gone;   // the first ".$KT" is gone; else its rename fails
    bool OldTouched;
  } cases[] = {
      {"a rename that fails", TPlanRun::First, false, false},
      {"a rename that fails, carried out again", TPlanRun::Again, false, false},
      {"a .$KT gone", TPlanRun::First, true, false},
      {"a .$KT gone, carried out again", TPlanRun::Again, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    TSilentReport silent;
    std::vector<TJournalEntry> plan = {NewEntry(dir, "00000001"), NewEntry(dir, "00000002"),
                                       OldEntry(dir, "A.PKT", true)};
    if (!c.Gone) pktgen::WriteFile(dir / "00000001.$KT", "first");
    pktgen::WriteFile(dir / "00000002.$KT", "second");
    testing::TFailingFileSystem files;
    if (!c.Gone) files.FailEvery(testing::OpRename, EIO).Name = "00000001.$KT";

    const std::vector<TEntryOutcome> outcomes = CarryOutPlan(files, silent.Report, plan, c.Run);

    ASSERT_EQ(3u, outcomes.size());
    EXPECT_EQ(c.Gone ? TState::Gone : TState::Failed, outcomes[0].State);
    if (c.Gone) {
      EXPECT_NE(0, outcomes[0].Error);   // the system's word for a name that leads nowhere
    } else {
      EXPECT_EQ(EIO, outcomes[0].Error);
    }
    EXPECT_EQ(c.OldTouched ? TState::Done : TState::Skipped, outcomes[1].State);
    EXPECT_EQ(c.OldTouched ? TState::Done : TState::Skipped, outcomes[2].State);
    EXPECT_EQ(c.OldTouched, !fs::exists(dir / "A.PKT"));
    EXPECT_EQ(c.OldTouched, fs::exists(dir / "00000002.PKT"));
  }
}

// A rename of an old packet that fails leaves the renames after it to the next start; a
// deletion after it is carried out all the same.
TEST(CarryOutPlan, AFailedRenameOfAnOldPacketLeavesTheRenamesAfterIt) {
  TTempDir dir;
  TSilentReport silent;
  const std::vector<TJournalEntry> plan = {OldEntry(dir, "A.PKT", false),
                                           OldEntry(dir, "B.PKT", false),
                                           OldEntry(dir, "C.PKT", true)};
  testing::TFailingFileSystem files;
  files.FailEvery(testing::OpRename, EIO).Name = "A.PKT";

  ::testing::internal::CaptureStdout();
  const std::vector<TEntryOutcome> outcomes =
      CarryOutPlan(files, silent.Report, plan, TPlanRun::First);
  // Nothing is told here: the caller tells the outcomes in its own words.
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());

  ASSERT_EQ(3u, outcomes.size());
  EXPECT_EQ(TState::Failed, outcomes[0].State);
  EXPECT_EQ(EIO, outcomes[0].Error);
  EXPECT_EQ("A.PK$", outcomes[0].Name);   // within its directory
  EXPECT_EQ(TState::Skipped, outcomes[1].State);
  EXPECT_EQ(TState::Done, outcomes[2].State);
  EXPECT_THAT(testing::ListDir(dir.Path()), ::testing::ElementsAre("A.PKT", "B.PKT"));
}

}  // namespace
}  // namespace korvant
