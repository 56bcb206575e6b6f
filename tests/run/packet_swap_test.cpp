// The one executor of a journal's plan: what it does to each entry, what it tells of each, and
// which failures keep which entries from being carried out.
#include "run/packet_swap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "failing_file_system.h"
#include "log/log_file.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run_program.h"

namespace korvant {
namespace {

namespace fs = std::filesystem;
using testing::TTempDir;
using TKind = TJournalEntry::TKind;
using TState = TEntryOutcome::TState;

TJournalEntry NewEntry(const TTempDir& dir, const std::string& number) {
  return {TKind::NewPacket, dir / (number + ".$KT"), dir / (number + ".PKT"), false, {}};
}

// An old packet written now, with the identity it has as written.
TJournalEntry OldEntry(const TTempDir& dir, const std::string& name, bool deleteIt) {
  pktgen::WriteFile(dir / name, "old " + name);
  TFileIdentity identity;
  EXPECT_EQ(0, FileSystem().Identify(dir / name, identity));
  return {TKind::OldPacket, dir / name, "", deleteIt, identity};
}

// The log's entries of what the executor told, from the log file in `dir`.
std::vector<std::string> Told(const TTempDir& dir) {
  return testing::LogEntries(pktgen::ReadFile(dir / "run.log"));
}

// Every kind of entry in one plan carried out for the first time. The name of a new packet is
// taken right before its ".$KT" is renamed, as another program may do at any moment.
TEST(CarryOutPlan, CarriesOutEachEntryAndTellsWhatBecameOfIt) {
  TTempDir dir;
  Log().SetLogName(dir / "run.log");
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
  const std::vector<TEntryOutcome> outcomes =
      CarryOutPlan(plan, TPlanRun::First, [&](const std::vector<TEntryOutcome>& soFar) {
        told = soFar;
        oldUntouched = fs::exists(dir / "A.PKT") && fs::exists(dir / "B.PKT");
      });

  EXPECT_TRUE(oldUntouched);
  ASSERT_EQ(plan.size(), told.size());
  for (std::size_t i = 0; i < told.size(); ++i)
    EXPECT_EQ(i < 4 ? outcomes[i].State : TState::Skipped, told[i].State) << plan[i].From;
  const struct {
    TState State;
    TSysError Error;
    std::string Name;
  } expected[] = {
      {TState::Done, 0, dir / "00000010.PKT"},
      // 00000012 holds a ".$KT": the next number free of both is 00000013.
      {TState::Done, 0, dir / "00000013.PKT"},
      {TState::Done, 0, dir / "00000012.PKT"},
      {TState::Done, 0, dir / "00000014.PKT"},
      {TState::Done, 0, ""},
      {TState::Done, 0, dir / "B.1.PK$"},
      {TState::Changed, 0, ""},
      {TState::Gone, 0, dir / "D.PK$"},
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
                                     "E.PKT", "run.log"));
  EXPECT_EQ("another program's", pktgen::ReadFile(dir / "00000011.PKT"));
  EXPECT_EQ("new 00000011", pktgen::ReadFile(dir / "00000013.PKT"));
  EXPECT_EQ("earlier B", pktgen::ReadFile(dir / "B.PK$"));
  EXPECT_EQ("new mail under an old name", pktgen::ReadFile(dir / "C.PKT"));
  // The free name of the new packet is the only thing it tells.
  EXPECT_THAT(Told(dir), ::testing::ElementsAre(
                             "0 Datei 00000011.PKT existiert bereits: 00000011.$KT umbenannt in "
                             "00000013.PKT"));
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
    Log().SetLogName(dir / "run.log");
    std::vector<TJournalEntry> plan = {NewEntry(dir, "00000001"), NewEntry(dir, "00000002"),
                                       OldEntry(dir, "A.PKT", true)};
    if (!c.Gone) pktgen::WriteFile(dir / "00000001.$KT", "first");
    pktgen::WriteFile(dir / "00000002.$KT", "second");
    testing::TFailingFileSystem files;
    if (!c.Gone) files.FailEvery(testing::OpRename, EIO).Name = "00000001.$KT";

    const std::vector<TEntryOutcome> outcomes = CarryOutPlan(plan, c.Run);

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
  Log().SetLogName(dir / "run.log");
  const std::vector<TJournalEntry> plan = {OldEntry(dir, "A.PKT", false),
                                           OldEntry(dir, "B.PKT", false),
                                           OldEntry(dir, "C.PKT", true)};
  testing::TFailingFileSystem files;
  files.FailEvery(testing::OpRename, EIO).Name = "A.PKT";

  const std::vector<TEntryOutcome> outcomes = CarryOutPlan(plan, TPlanRun::First);

  ASSERT_EQ(3u, outcomes.size());
  EXPECT_EQ(TState::Failed, outcomes[0].State);
  EXPECT_EQ(EIO, outcomes[0].Error);
  EXPECT_EQ(dir / "A.PK$", outcomes[0].Name);
  EXPECT_EQ(TState::Skipped, outcomes[1].State);
  EXPECT_EQ(TState::Done, outcomes[2].State);
  // Nothing is told here (no log was begun): the caller tells the outcomes in its words.
  EXPECT_THAT(testing::ListDir(dir.Path()), ::testing::ElementsAre("A.PKT", "B.PKT"));
}

}  // namespace
}  // namespace korvant
