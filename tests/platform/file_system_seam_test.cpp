// The seam of the file system: a fake built on TForwardingFileSystem changes the calls it
// overrides and leaves every other one to its target; the fuzzers' file system in memory answers
// every call without reaching the disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/forwarding_file_system.h"
#include "platform/platform.h"
#include "run_program.h"

namespace korvant {
namespace {

// Notes every call with its first name and answers each kind with a number of its own, so that
// a call that reaches it shows which one it was and its answer shows on the way back.
class TRecordingFileSystem final : public TFileSystem {
 public:
  // In the order of arrival; a test compares the whole list, so an extra call shows as well as a
  // missing one.
  std::vector<std::string> Calls;

  // The file is left as it was: the answer is only a mark to recognise, and no caller here goes on
  // to use an opened file.
  TSysError Open(const std::string& name, TOpenMode, std::unique_ptr<TFile>&) override {
    return Note("Open " + name, 101);
  }
  TSysError Rename(const std::string& from, const std::string&) override {
    return Note("Rename " + from, 102);
  }
  TSysError Delete(const std::string& name) override { return Note("Delete " + name, 103); }
  TSysError ListDir(const std::string& dir, std::vector<std::string>&) override {
    return Note("ListDir " + dir, 104);
  }
  TEntryKind Kind(const std::string& name) override {
    // A kind cannot carry a number, so Note's answer is dropped and the kind itself is the mark.
    // NameKind answers Link instead of Directory, which tells the two apart if they are mixed up
    // on the way.
    Note("Kind " + name, 0);
    return TEntryKind::Directory;
  }
  TEntryKind NameKind(const std::string& name) override {
    Note("NameKind " + name, 0);
    return TEntryKind::Link;
  }
  TSysError SyncDir(const std::string& dir) override { return Note("SyncDir " + dir, 107); }
  TSysError Lock(const std::string& name, std::unique_ptr<TFileLock>&) override {
    return Note("Lock " + name, 108);
  }
  TSysError Identify(const std::string& name, TFileIdentity&) override {
    return Note("Identify " + name, 109);
  }
  TSysError FinishStartedSyncs(std::string&) override { return Note("FinishStartedSyncs", 110); }
  bool OpenForWriting(const std::string& name) override {
    // The 1 becomes true, the answer a wrapper that merely returned false would not give.
    return Note("OpenForWriting " + name, 1) != 0;
  }
  TSysError Examine(const std::string& name, TEntryKind&, TFileIdentity&) override {
    return Note("Examine " + name, 112);
  }
  TSysError OpenUnlessWritten(const std::string& name, std::unique_ptr<TFile>&, bool&) override {
    return Note("OpenUnlessWritten " + name, 113);
  }
  TSysError OpenLog(const std::string& name, std::unique_ptr<TFile>&, TLogRefusal&) override {
    return Note("OpenLog " + name, 114);
  }
  TSysError OpenFound(const std::string& name, std::unique_ptr<TFile>&, TEntryKind&,
                      TFileIdentity&, bool&) override {
    return Note("OpenFound " + name, 115);
  }

 private:
  // Hands the answer straight back, so that an override can note and answer in one statement.
  TSysError Note(std::string call, TSysError answer) {
    Calls.push_back(std::move(call));
    return answer;
  }
};

// The fake a test writes: it keeps every rename to itself and counts them.
class TRenameCounter final : public TForwardingFileSystem {
 public:
  using TForwardingFileSystem::TForwardingFileSystem;
  int Renames = 0;
  // Answers 0 without going to the target, whose Rename would have answered 102; the number alone
  // shows who handled the call.
  TSysError Rename(const std::string&, const std::string&) override {
    ++Renames;
    return 0;
  }
};

TEST(ForwardingFileSystem, AFakeChangesTheCallItOverridesAndEveryOtherReachesTheTarget) {
  struct Case {
    const char* call;   // what the target notes
    int answer;         // what comes back (a kind or a truth as its number)
    // Takes the base class, so each call goes through the virtual interface, as it does for code
    // that knows nothing of the fake.
    std::function<int(TFileSystem&)> run;
  };
  // These only fill the out-parameters of the calls below. The test judges by the answer and the
  // noted call and looks at none of them afterwards.
  std::unique_ptr<TFile> file;
  std::unique_ptr<TFileLock> lock;
  std::vector<std::string> names;
  TFileIdentity identity;
  TEntryKind kind;
  std::string failed;
  bool writing;
  TLogRefusal refusal;
  // Each call of the interface except Rename has its row. A call newly added to the interface
  // needs one too, or nothing here notices when it fails to reach the target.
  const Case cases[] = {
      {"Open a", 101, [&](TFileSystem& fs) { return fs.Open("a", TOpenMode::Read, file); }},
      {"Delete a", 103, [&](TFileSystem& fs) { return fs.Delete("a"); }},
      {"ListDir d", 104, [&](TFileSystem& fs) { return fs.ListDir("d", names); }},
      {"Kind a", static_cast<int>(TEntryKind::Directory),
       [&](TFileSystem& fs) { return static_cast<int>(fs.Kind("a")); }},
      {"NameKind a", static_cast<int>(TEntryKind::Link),
       [&](TFileSystem& fs) { return static_cast<int>(fs.NameKind("a")); }},
      {"SyncDir d", 107, [&](TFileSystem& fs) { return fs.SyncDir("d"); }},
      {"Lock a", 108, [&](TFileSystem& fs) { return fs.Lock("a", lock); }},
      {"Identify a", 109, [&](TFileSystem& fs) { return fs.Identify("a", identity); }},
      {"FinishStartedSyncs", 110, [&](TFileSystem& fs) { return fs.FinishStartedSyncs(failed); }},
      {"OpenForWriting a", 1, [&](TFileSystem& fs) { return int{fs.OpenForWriting("a")}; }},
      {"Examine a", 112, [&](TFileSystem& fs) { return fs.Examine("a", kind, identity); }},
      {"OpenUnlessWritten a", 113,
       [&](TFileSystem& fs) { return fs.OpenUnlessWritten("a", file, writing); }},
      {"OpenLog a", 114, [&](TFileSystem& fs) { return fs.OpenLog("a", file, refusal); }},
      {"OpenFound a", 115,
       [&](TFileSystem& fs) { return fs.OpenFound("a", file, kind, identity, writing); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Target and fake are new for each case, so the list holds the calls of this case alone.
    TRecordingFileSystem target;
    TRenameCounter fake(target);
    EXPECT_EQ(c.answer, c.run(fake));
    // Exactly one entry, under the same name: if OpenFound were put together from an Open on the
    // target, "Open a" would stand here instead of "OpenFound a".
    EXPECT_THAT(target.Calls, ::testing::ElementsAre(c.call));
    EXPECT_EQ(0, fake.Renames);
  }

  TRecordingFileSystem target;
  TRenameCounter fake(target);
  EXPECT_EQ(0, fake.Rename("a", "b"));
  EXPECT_EQ(1, fake.Renames);
  EXPECT_THAT(target.Calls, ::testing::IsEmpty());
  // Compares addresses: the fake refers to the very object it was given, not to a copy.
  EXPECT_EQ(&target, &fake.Target());
}

// A file on the disk, and another process's writer on it as far as the system can tell: the
// file system in memory must know of neither.
TEST(MemFileSystem, AnswersEveryCallFromMemoryAndNeverSeesTheDisk) {
  testing::TTempDir dir;
  const std::string onDisk = dir / "A.PKT";
  // Stays open until the end of the test, so that a check for writers that asked the system would
  // have one to find.
  std::ofstream writer(onDisk, std::ios::binary);
  writer << "on the disk";
  // Brings the text out of the stream's buffer into the file, so that there is real content on the
  // disk to be missed.
  writer.flush();
  ASSERT_TRUE(writer.good());

  fuzz::TMemFileSystem memory;
  std::unique_ptr<TFile> file;
  TFileIdentity identity;
  // The kind, the flag and the list start with values other than those expected, so a call that
  // leaves its out-parameter alone is caught.
  TEntryKind kind = TEntryKind::Regular;
  bool writing = true;
  std::vector<std::string> names{"stale"};

  EXPECT_EQ(TEntryKind::Missing, memory.Kind(onDisk));
  EXPECT_EQ(TEntryKind::Missing, memory.NameKind(onDisk));
  EXPECT_EQ(ENOENT, memory.Identify(onDisk, identity));
  EXPECT_EQ(ENOENT, memory.Examine(onDisk, kind, identity));
  // The kind is set although the call fails: a caller may read Missing from it next to ENOENT.
  EXPECT_EQ(TEntryKind::Missing, kind);
  EXPECT_EQ(ENOENT, memory.Open(onDisk, TOpenMode::Read, file));
  EXPECT_EQ(ENOENT, memory.OpenUnlessWritten(onDisk, file, writing));
  EXPECT_FALSE(writing);
  EXPECT_EQ(nullptr, file);
  // Set back to the wrong values, since the calls above have already changed both and OpenFound
  // has to write them itself.
  kind = TEntryKind::Regular;
  writing = true;
  EXPECT_EQ(ENOENT, memory.OpenFound(onDisk, file, kind, identity, writing));
  EXPECT_EQ(TEntryKind::Missing, kind);
  EXPECT_FALSE(writing);
  EXPECT_EQ(nullptr, file);
  EXPECT_FALSE(memory.OpenForWriting(onDisk));
  // A directory the memory knows nothing of lists as empty with 0, not as an error, and the old
  // entry "stale" is removed rather than added to.
  EXPECT_EQ(0, memory.ListDir(dir.Path(), names));
  EXPECT_THAT(names, ::testing::IsEmpty());
  EXPECT_EQ(ENOENT, memory.Rename(onDisk, dir / "B.PKT"));
  EXPECT_EQ(ENOENT, memory.Delete(onDisk));
  EXPECT_EQ(0, memory.SyncDir(dir.Path()));
  std::string failed = "stale";
  EXPECT_EQ(0, memory.FinishStartedSyncs(failed));
  EXPECT_EQ("", failed);

  // What is created lies in memory only.
  std::unique_ptr<TFileLock> lock;
  // Taking the lock also creates an entry under its name, which the next checks and the listing
  // below find as a regular file.
  EXPECT_EQ(0, memory.Lock(dir / "KORVANT.LCK", lock));
  EXPECT_NE(nullptr, lock);
  EXPECT_EQ(TEntryKind::Regular, memory.NameKind(dir / "KORVANT.LCK"));
  TLogRefusal refusal = TLogRefusal::Directory;
  // Has to stop the test on failure, as the file is dereferenced right after.
  ASSERT_EQ(0, memory.OpenLog(dir / "KORVANT.LOG", file, refusal));
  EXPECT_EQ(TLogRefusal::None, refusal);
  std::size_t put = 0;
  EXPECT_EQ(0, file->Write("1 Start", 7, put));
  EXPECT_EQ(0, file->Close());
  EXPECT_EQ("1 Start", memory.Get(dir / "KORVANT.LOG"));
  // Files are created under their full path but listed by bare name, in an order the test leaves
  // open. A.PKT does not appear, although it lies in the same directory on the disk.
  EXPECT_EQ(0, memory.ListDir(dir.Path(), names));
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("KORVANT.LCK", "KORVANT.LOG"));

  writer.close();
  // The opposite direction: neither the lock nor the log reached the disk, and the Rename and
  // Delete above left A.PKT in place.
  EXPECT_THAT(testing::ListDir(dir.Path()), ::testing::ElementsAre("A.PKT"));
}

}  // namespace
}  // namespace korvant
