// The Linux layer: what the rest of the program relies on from the system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "pktgen.h"
#include "platform/platform.h"
#include "platform/posix/meminfo.h"
#include "run_program.h"

namespace korvant {
namespace {

using testing::TTempDir;

TEST(PosixFiles, RenameNeverReplacesAnExistingFile) {
  TTempDir dir;
  pktgen::WriteFile(dir / "a", "old a");
  pktgen::WriteFile(dir / "b", "old b");
  EXPECT_EQ(EEXIST, SystemFileSystem().Rename(dir / "a", dir / "b"));
  EXPECT_EQ("old a", pktgen::ReadFile(dir / "a"));
  EXPECT_EQ("old b", pktgen::ReadFile(dir / "b"));
  EXPECT_EQ(0, SystemFileSystem().Rename(dir / "a", dir / "c"));
  EXPECT_THAT(testing::ListDir(dir.Path()), ::testing::ElementsAre("b", "c"));
}

TEST(PosixFiles, ExclusiveCreateFailsOnAnExistingNameAndReadOnlyOpenNeedsNoWriteRight) {
  TTempDir dir;
  pktgen::WriteFile(dir / "x.pkt", "data");
  std::unique_ptr<TFile> file;
  EXPECT_EQ(EEXIST, SystemFileSystem().Open(dir / "x.pkt", TOpenMode::CreateExclusive, file));
  EXPECT_EQ("data", pktgen::ReadFile(dir / "x.pkt"));

  ASSERT_EQ(0, ::chmod((dir / "x.pkt").c_str(), 0444));
  ASSERT_EQ(0, SystemFileSystem().Open(dir / "x.pkt", TOpenMode::Read, file));
  char buf[8];
  std::size_t got = 0;
  EXPECT_EQ(0, file->Read(buf, sizeof buf, got));
  EXPECT_EQ(4u, got);   // the end of the file is no error, only a short count
  EXPECT_EQ(0, file->Close());
}

TEST(PosixFiles, KindFollowsLinksAndADirectoryIsNoFile) {
  TTempDir dir;
  pktgen::WriteFile(dir / "real", "x");
  std::filesystem::create_directory(dir / "X.PKT");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_EQ(TEntryKind::Regular, SystemFileSystem().Kind(dir / "real"));
  EXPECT_EQ(TEntryKind::Regular, SystemFileSystem().Kind(dir / "link"));
  EXPECT_EQ(TEntryKind::Directory, SystemFileSystem().Kind(dir / "X.PKT"));
  EXPECT_EQ(TEntryKind::Missing, SystemFileSystem().Kind(dir / "dangling"));
  std::unique_ptr<TFile> file;
  EXPECT_EQ(EISDIR, SystemFileSystem().Open(dir / "X.PKT", TOpenMode::Read, file));

  std::vector<std::string> names;
  EXPECT_EQ(0, SystemFileSystem().ListDir(dir.Path(), names));
  EXPECT_EQ(4u, names.size());
  EXPECT_EQ(ENOENT, SystemFileSystem().ListDir(dir / "none", names));
}

// Only a read-only opening needs its own look for a directory; every other mode the system
// refuses on a directory by itself.
TEST(PosixFiles, NoModeOpensADirectory) {
  TTempDir dir;
  std::filesystem::create_directory(dir / "D.PKT");
  const struct {
    TOpenMode Mode;
    TSysError Error;
  } cases[] = {{TOpenMode::Read, EISDIR},           {TOpenMode::ReadWrite, EISDIR},
               {TOpenMode::CreateTruncate, EISDIR}, {TOpenMode::Append, EISDIR},
               {TOpenMode::CreateExclusive, EEXIST}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    std::unique_ptr<TFile> file;
    EXPECT_EQ(c.Error, SystemFileSystem().Open(dir / "D.PKT", c.Mode, file));
    EXPECT_EQ(nullptr, file);
  }
  std::unique_ptr<TFile> file;
  bool writing = true;
  EXPECT_EQ(EISDIR, SystemFileSystem().OpenUnlessWritten(dir / "D.PKT", file, writing));
  EXPECT_EQ(nullptr, file);
  EXPECT_FALSE(writing);
}

// One look gives what Kind and Identify give one after the other.
TEST(PosixFiles, ExamineTellsKindAndIdentityAsKindAndIdentifyDo) {
  TTempDir dir;
  pktgen::WriteFile(dir / "real", "12345");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));
  for (const char* name : {"real", "link", "sub", "fifo"}) {
    SCOPED_TRACE(name);
    TEntryKind kind = TEntryKind::Missing;
    TFileIdentity seen, identified;
    ASSERT_EQ(0, SystemFileSystem().Examine(dir / name, kind, seen));
    EXPECT_EQ(SystemFileSystem().Kind(dir / name), kind);
    ASSERT_EQ(0, SystemFileSystem().Identify(dir / name, identified));
    EXPECT_EQ(identified, seen);
  }
  TEntryKind kind = TEntryKind::Regular;
  TFileIdentity seen;
  EXPECT_EQ(ENOENT, SystemFileSystem().Examine(dir / "dangling", kind, seen));
  EXPECT_EQ(TEntryKind::Missing, kind);
  kind = TEntryKind::Regular;
  EXPECT_EQ(ENOTDIR, SystemFileSystem().Examine(dir / "real/below", kind, seen));
  EXPECT_EQ(TEntryKind::Missing, kind);
}

// A file opened for reading tells the identity of what was opened, which a look at the name gives
// as well until another file takes the name; a file opened for writing tells none.
TEST(PosixFiles, AFileOpenedForReadingTellsTheIdentityOfWhatWasOpened) {
  TTempDir dir;
  pktgen::WriteFile(dir / "A.PKT", "12345");
  std::unique_ptr<TFile> file;
  ASSERT_EQ(0, SystemFileSystem().Open(dir / "A.PKT", TOpenMode::Read, file));
  TFileIdentity opened, named;
  ASSERT_TRUE(file->Identity(opened));
  ASSERT_EQ(0, SystemFileSystem().Identify(dir / "A.PKT", named));
  EXPECT_EQ(named, opened);

  std::filesystem::rename(dir / "A.PKT", dir / "old");
  pktgen::WriteFile(dir / "A.PKT", "12345");
  ASSERT_EQ(0, SystemFileSystem().Identify(dir / "A.PKT", named));
  TFileIdentity still;
  ASSERT_TRUE(file->Identity(still));
  EXPECT_EQ(opened, still);
  EXPECT_FALSE(named.SameFile(still));

  for (const TOpenMode mode : {TOpenMode::ReadWrite, TOpenMode::Append}) {
    std::unique_ptr<TFile> writing;
    ASSERT_EQ(0, SystemFileSystem().Open(dir / "A.PKT", mode, writing));
    EXPECT_FALSE(writing->Identity(still));
  }
}

// Opening for reading never waits: a FIFO that took a packet's name opens at once, as what it
// is, instead of holding the run until some process writes to it.
TEST(PosixFiles, OpeningAFifoForReadingDoesNotWaitForAWriter) {
  TTempDir dir;
  ASSERT_EQ(0, ::mkfifo((dir / "A.PKT").c_str(), 0600));
  auto opening = std::async(std::launch::async, [&dir] {
    std::unique_ptr<TFile> file;
    TFileIdentity identity, named;
    const TSysError error = SystemFileSystem().Open(dir / "A.PKT", TOpenMode::Read, file);
    const bool same = error == 0 && file->Identity(identity) &&
                      SystemFileSystem().Identify(dir / "A.PKT", named) == 0 && identity == named;
    return std::make_pair(error, same);
  });
  if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the waiting open go, so that the test ends.
    const int writer = ::open((dir / "A.PKT").c_str(), O_WRONLY);
    if (writer >= 0) ::close(writer);
    FAIL() << "the open waited for a writer";
  }
  const auto [error, same] = opening.get();
  EXPECT_EQ(0, error);
  EXPECT_TRUE(same);
}

// The question whether a writer holds the file and the opening for reading are one: a file held
// by a writer is not opened at all, any other is opened and reads from its start.
TEST(PosixFiles, OpenUnlessWrittenOpensOnlyAFileNoWriterHolds) {
  TTempDir dir;
  pktgen::WriteFile(dir / "A.PKT", "header and more");
  std::unique_ptr<TFile> file;
  bool writing = true;
  ASSERT_EQ(0, SystemFileSystem().OpenUnlessWritten(dir / "A.PKT", file, writing));
  EXPECT_FALSE(writing);
  ASSERT_NE(nullptr, file);
  char buf[6];
  std::size_t got = 0;
  EXPECT_EQ(0, file->Read(buf, sizeof buf, got));
  EXPECT_EQ("header", std::string(buf, got));
  EXPECT_EQ(0, file->Close());

  {
    std::ofstream writer(dir / "A.PKT", std::ios::binary | std::ios::app);
    ASSERT_TRUE(writer.is_open());
    file.reset();
    writing = false;
    EXPECT_EQ(0, SystemFileSystem().OpenUnlessWritten(dir / "A.PKT", file, writing));
    EXPECT_TRUE(writing);
    EXPECT_EQ(nullptr, file);
    EXPECT_TRUE(SystemFileSystem().OpenForWriting(dir / "A.PKT"));   // the same answer
  }
  // The writer gone, the file is free again; the lease was given up, so it can be written.
  ASSERT_EQ(0, SystemFileSystem().OpenUnlessWritten(dir / "A.PKT", file, writing));
  EXPECT_FALSE(writing);
  ASSERT_NE(nullptr, file);
  EXPECT_TRUE(pktgen::WriteFile(dir / "A.PKT", "new"));
  EXPECT_EQ(0, file->Close());

  file.reset();
  writing = true;
  EXPECT_EQ(ENOENT, SystemFileSystem().OpenUnlessWritten(dir / "NONE.PKT", file, writing));
  EXPECT_FALSE(writing);
  EXPECT_EQ(nullptr, file);
}

// A packet found is looked at through the file it opens: what it is, its identity, and whether
// a writer holds it. The file of a packet no writer holds is handed over with its lease kept; a
// writer that opens it then (another process, here a child) goes on, and the program lives on
// (the lease-break signal would end it by default) and reads the file still from its start.
TEST(PosixFiles, OpenFoundKeepsAPacketOpenAndAWriterThatComesThenGoesOn) {
  TTempDir dir;
  const std::string name = dir / "A.PKT";
  pktgen::WriteFile(name, "header and more");
  std::unique_ptr<TFile> file;
  TEntryKind kind = TEntryKind::Missing;
  TFileIdentity identity;
  bool writing = true;
  ASSERT_EQ(0, SystemFileSystem().OpenFound(name, file, kind, identity, writing));
  EXPECT_EQ(TEntryKind::Regular, kind);
  EXPECT_FALSE(writing);
  ASSERT_NE(nullptr, file);
  TFileIdentity byName;
  ASSERT_EQ(0, SystemFileSystem().Identify(name, byName));
  EXPECT_EQ(byName, identity);
  char head[6];
  std::size_t got = 0;
  EXPECT_EQ(0, file->ReadAt(0, head, sizeof head, got));
  EXPECT_EQ("header", std::string(head, got));

  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND);
    const bool wrote = fd >= 0 && ::write(fd, "!", 1) == 1;
    ::_exit(wrote && ::close(fd) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char all[32];
  EXPECT_EQ(0, file->Read(all, sizeof all, got));   // the header read did not move it
  EXPECT_EQ("header and more!", std::string(all, got));
  EXPECT_EQ(0, file->Close());

  // A writer that holds the file: nothing is handed over.
  {
    std::ofstream holder(name, std::ios::binary | std::ios::app);
    ASSERT_TRUE(holder.is_open());
    file.reset();
    EXPECT_EQ(0, SystemFileSystem().OpenFound(name, file, kind, identity, writing));
    EXPECT_TRUE(writing);
    EXPECT_EQ(nullptr, file);
  }
  // What is no regular file is looked at and not handed over; a link is not followed.
  struct TCase {
    std::string Name;
    TSysError Error;
    TEntryKind Kind;
  };
  ASSERT_EQ(0, ::mkfifo((dir / "F.PKT").c_str(), 0600));
  std::filesystem::create_directory(dir / "D.PKT");
  std::filesystem::create_symlink(name, dir / "L.PKT");
  const TCase cases[] = {{dir / "F.PKT", 0, TEntryKind::Other},
                         {dir / "D.PKT", 0, TEntryKind::Directory},
                         {dir / "L.PKT", ELOOP, TEntryKind::Link},
                         {dir / "NONE.PKT", ENOENT, TEntryKind::Missing}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    file.reset();
    writing = true;
    EXPECT_EQ(c.Error, SystemFileSystem().OpenFound(c.Name, file, kind, identity, writing));
    EXPECT_EQ(c.Kind, kind);
    EXPECT_FALSE(writing);
    EXPECT_EQ(nullptr, file);
  }
}

// Reading a packet leaves its access time as it was, where the file is the reader's own (the
// kernel would else write the inode back after the first read of each): as discovery opens it,
// as a packet named on its own is opened, and as a packet is opened for its reading. A packet of
// another user is opened and read all the same, with the access time the kernel keeps then.
TEST(PosixFiles, ReadingAPacketLeavesItsAccessTimeAloneAndAnotherUsersPacketReadsAllTheSame) {
  TTempDir dir;
  const std::string name = dir / "A.PKT";
  pktgen::WriteFile(name, "header and more");
  using TOpen = std::function<TSysError(std::unique_ptr<TFile>&)>;
  const std::pair<const char*, TOpen> opens[] = {
      {"found",
       [&](std::unique_ptr<TFile>& file) {
         TEntryKind kind = TEntryKind::Missing;
         TFileIdentity identity;
         bool writing = false;
         return SystemFileSystem().OpenFound(name, file, kind, identity, writing);
       }},
      {"named",
       [&](std::unique_ptr<TFile>& file) {
         bool writing = false;
         return SystemFileSystem().OpenUnlessWritten(name, file, writing);
       }},
      {"read",
       [&](std::unique_ptr<TFile>& file) {
         return SystemFileSystem().Open(name, TOpenMode::Read, file);
       }},
  };
  const auto readAll = [](const TOpen& open) {
    std::unique_ptr<TFile> file;
    if (open(file) != 0 || !file) return std::string("not opened");
    char all[32];
    std::size_t got = 0;
    if (file->Read(all, sizeof all, got) != 0) return std::string("not read");
    return std::string(all, got);
  };
  for (const auto& [how, open] : opens) {
    SCOPED_TRACE(how);
    struct stat before;
    ASSERT_EQ(0, ::stat(name.c_str(), &before));
    // Read before it was last written: a file system mounted "relatime" updates such a time on
    // the next read.
    const timespec times[2] = {{before.st_mtim.tv_sec - 3600, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, name.c_str(), times, 0));
    EXPECT_EQ("header and more", readAll(open));
    struct stat after;
    ASSERT_EQ(0, ::stat(name.c_str(), &after));
    EXPECT_EQ(times[0].tv_sec, after.st_atim.tv_sec);
  }

  if (::geteuid() != 0) return;   // another user is only at hand for root
  ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
  for (const auto& [how, open] : opens) {
    SCOPED_TRACE(how);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      constexpr uid_t Nobody = 65534;
      if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) ::_exit(2);
      ::_exit(readAll(open) == "header and more" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Beside its own files a run may keep many packets open: a soft descriptor limit below the hard
// one is raised to it, and a reserve is left below it. (Each test runs in a process of its own.)
TEST(PosixFiles, KeepableFilesRaiseTheLimitAndLeaveAReserveBelowIt) {
  struct rlimit limit;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  ASSERT_GT(limit.rlim_max, rlim_t{200});
  struct rlimit lowered = limit;
  lowered.rlim_cur = 200;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &lowered));
  const std::size_t keepable = KeepableFiles();
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  EXPECT_EQ(limit.rlim_max, limit.rlim_cur);
  EXPECT_GT(keepable, std::size_t{0});
  EXPECT_LE(keepable + 64, limit.rlim_cur);
}

// From here on fsync fails with EXDEV in the calling thread (and in no other): a Sync that
// reaches the system shows by that error.
bool FailFsyncHere() {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EXDEV),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(code)), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Writes `bytes` to `name` (created when `create`), hands the file to the flusher when `start`,
// and writes `after` behind them before closing.
TSysError WriteFile(const std::string& name, bool create, std::string_view bytes, bool start,
                    std::string_view after = {}) {
  std::unique_ptr<TFile> file;
  std::size_t put = 0;
  TSysError error = SystemFileSystem().Open(
      name, create ? TOpenMode::CreateExclusive : TOpenMode::ReadWrite, file);
  if (error == 0) error = file->Write(bytes.data(), bytes.size(), put);
  if (error == 0 && start) error = file->StartSync();
  if (error == 0 && !after.empty()) error = file->Write(after.data(), after.size(), put);
  const TSysError closed = file ? file->Close() : 0;
  return error != 0 ? error : closed;
}

TSysError SyncAgain(const std::string& name) {
  std::unique_ptr<TFile> file;
  TSysError error = SystemFileSystem().Open(name, TOpenMode::ReadWrite, file);
  if (error == 0) error = file->Sync();
  return error;
}

// The end of a run syncs every new packet again, after the flusher put them on disk. Such a
// file needs no second flush, but one that changed since does, and so does one written again
// after it was handed over: that flush may have come before the last bytes.
TEST(PosixFiles, ASyncAfterTheFlusherWaitsForTheDiskOnlyWhenTheFileChangedSince) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TTempDir dir;
  const std::string flushed = dir / "flushed", rewritten = dir / "rewritten",
                    late = dir / "late", plain = dir / "plain";
  auto check = [&]() -> int {
    if (WriteFile(flushed, true, "packet", true) != 0) return 10;
    if (WriteFile(rewritten, true, "packet", true) != 0) return 11;
    if (WriteFile(late, true, "packet", true, " and more") != 0) return 12;
    if (WriteFile(plain, true, "packet", false) != 0) return 13;
    std::string failed;
    if (SystemFileSystem().FinishStartedSyncs(failed) != 0) return 14;
    if (WriteFile(rewritten, false, "PACKET", false) != 0) return 15;   // same size
    if (!FailFsyncHere()) return 16;
    if (SyncAgain(flushed) != 0) return 1;
    if (SyncAgain(rewritten) != EXDEV) return 2;
    if (SyncAgain(late) != EXDEV) return 3;
    if (SyncAgain(plain) != EXDEV) return 4;
    return 0;
  };
  // The child leaves by exit, past the directory's destructor: it removes its directory itself.
  auto checkAndClean = [&] {
    const int code = check();
    std::error_code ignored;
    std::filesystem::remove_all(dir.Path(), ignored);
    std::exit(code);
  };
  EXPECT_EXIT(checkAndClean(), ::testing::ExitedWithCode(0), "");
}

// The arena's chunks: after the first few they come from a stock that a thread fills. Every
// chunk is aligned to its size, reads as zeros, and is handed out once; a chunk of another size
// never comes from the stock.
TEST(PosixMemory, ArenaChunksAreAlignedZeroedAndHandedOutOnce) {
  constexpr std::size_t chunkSize = std::size_t{2} << 20;
  std::vector<char*> chunks;
  for (int i = 0; i < 16; ++i) {
    auto* chunk = static_cast<char*>(AllocArenaChunk(chunkSize));
    ASSERT_NE(nullptr, chunk);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(chunk) % chunkSize) << i;
    for (std::size_t at = 0; at < chunkSize; at += 4096) {
      ASSERT_EQ(0, chunk[at]) << i << " at " << at;
      ASSERT_EQ(0, chunk[at + 4095]) << i << " at " << at + 4095;
    }
    std::memset(chunk, 'a' + i, chunkSize);   // a chunk handed out twice shows another letter
    chunks.push_back(chunk);
    // Time for the thread to fill its stock, so that the chunks after this come from there.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ('a' + i, chunks[i][0]) << i;
    EXPECT_EQ('a' + i, chunks[i][chunkSize - 1]) << i;
  }
  auto* small = static_cast<char*>(AllocArenaChunk(chunkSize / 2));
  ASSERT_NE(nullptr, small);
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(small) % (chunkSize / 2));
  EXPECT_EQ(chunks.end(), std::find(chunks.begin(), chunks.end(), small));
  FreeArenaChunk(small, chunkSize / 2);
  for (char* chunk : chunks) FreeArenaChunk(chunk, chunkSize);
}

// What the process holds in memory, in bytes, and how many threads it has.
std::int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}
std::size_t ThreadCount() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

// A hint of what the run will take readies that memory on the thread (eight chunks at most), and
// the chunks taken after it are as ever; a hint of a few chunks starts nothing. In a child, which
// starts with no stock of its own.
TEST(PosixMemory, AHintReadiesChunksAheadButASmallOneStartsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::size_t chunkSize = std::size_t{2} << 20;
  auto check = []() -> int {
    const std::size_t threads = ThreadCount();
    const std::int64_t before = ResidentBytes();
    ExpectArenaChunks(4, chunkSize);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (ThreadCount() != threads || ResidentBytes() - before > std::int64_t{4} << 20) return 1;
    ExpectArenaChunks(100, chunkSize);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ResidentBytes() - before < std::int64_t{15} << 20) {
      if (std::chrono::steady_clock::now() > until) return 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (ResidentBytes() - before > std::int64_t{20} << 20) return 3;   // eight, not a hundred
    std::vector<char*> chunks;
    for (int i = 0; i < 10; ++i) {
      auto* chunk = static_cast<char*>(AllocArenaChunk(chunkSize));
      if (chunk == nullptr || reinterpret_cast<std::uintptr_t>(chunk) % chunkSize != 0) return 4;
      for (std::size_t at = 0; at < chunkSize; at += 4096) {
        if (chunk[at] != 0) return 5;
      }
      if (std::find(chunks.begin(), chunks.end(), chunk) != chunks.end()) return 6;
      std::memset(chunk, 'x', chunkSize);
      chunks.push_back(chunk);
    }
    return 0;
  };
  EXPECT_EXIT(std::exit(check()), ::testing::ExitedWithCode(0), "");
}

TEST(PosixMemory, TheBudgetLessWhatIsHeld) {
  TMemoryBudget memory(100000);
  memory.Take(30000);
  EXPECT_EQ(70000, memory.MemAvail());
  EXPECT_EQ(memory.MemAvail(), memory.MaxAvail());
  memory.Give(30000);
  EXPECT_EQ(100000, memory.MemAvail());
  memory.SetBudget(0);   // back to what the system has
  EXPECT_GT(memory.Budget(), 0);
  TMemoryBudget system;   // asks the system on first use
  EXPECT_GT(system.Budget(), 0);
}

TEST(PosixMemory, TheAvailableFigureOfTheKernelsReport) {
  struct TCase {
    const char* Text;
    std::int64_t Bytes;
  };
  const TCase cases[] = {
      {"MemTotal:       24683496 kB\nMemFree:          512000 kB\nMemAvailable:   20000000 kB\n"
       "Buffers:           1000 kB\n",
       20000000LL * 1024},
      {"MemAvailable: 7 kB", 7 * 1024},   // the last line without its line end
      {"MemTotal: 100 kB\nMemFree: 50 kB\n", -1},   // kernels before 3.14 have no such line
      {"MemAvailable:   kB\n", -1},
      {"XMemAvailable: 5 kB\nMemAvailable: 6 kB\n", 6 * 1024},
      {"", -1},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Bytes, MemAvailableIn(c.Text)) << c.Text;

  // The figure read is the kernel's (it moves a little while other programs run).
  std::ifstream file("/proc/meminfo");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::int64_t kernel = MemAvailableIn(text);
  ASSERT_GT(kernel, 0);
  const std::int64_t read = SystemAvailableMemory();
  EXPECT_GT(read, kernel * 8 / 10);
  EXPECT_LT(read, kernel * 12 / 10);
}

TEST(PosixClock, AFixedClockStandsStill) {
  ::setenv("KORVANT_CLOCK", "1999-03-05 09:07:03", 1);
  TDateTime now = SystemClock().Now();
  EXPECT_EQ(1999, now.Year);
  EXPECT_EQ(3, now.Month);
  EXPECT_EQ(5, now.Day);
  EXPECT_EQ(9, now.Hour);
  EXPECT_EQ(7, now.Minute);
  EXPECT_EQ(3, now.Second);
  EXPECT_EQ(0.0, SystemClock().MonotonicSeconds());
  ::unsetenv("KORVANT_CLOCK");
  EXPECT_GT(SystemClock().MonotonicSeconds(), 0.0);
}

TEST(PosixSystem, OperatingSystemLineNamesLinuxAndTheRelease) {
  EXPECT_THAT(OsLine(), ::testing::MatchesRegex("Betriebssystem: Linux [0-9].*"));
  EXPECT_EQ("Linux", BuildSuffix());
  EXPECT_FALSE(ExecutablePath().empty());
}

// /etc/korvant/ unless the environment names another directory; an empty value is no name.
TEST(PosixSystem, SystemConfigDirIsEtcKorvantUnlessTheEnvironmentNamesOne) {
  const char* before = std::getenv("KORVANT_CONFIG_DIR");
  const std::string saved = before ? before : "";
  ::unsetenv("KORVANT_CONFIG_DIR");
  EXPECT_EQ("/etc/korvant/", SystemConfigDir());
  ::setenv("KORVANT_CONFIG_DIR", "", 1);
  EXPECT_EQ("/etc/korvant/", SystemConfigDir());
  ::setenv("KORVANT_CONFIG_DIR", "/srv/node/cfg", 1);
  EXPECT_EQ("/srv/node/cfg/", SystemConfigDir());
  ::setenv("KORVANT_CONFIG_DIR", "/srv/node/cfg/", 1);
  EXPECT_EQ("/srv/node/cfg/", SystemConfigDir());
  if (before) ::setenv("KORVANT_CONFIG_DIR", saved.c_str(), 1); else ::unsetenv("KORVANT_CONFIG_DIR");
}

// What ConsoleAlarmLine("Halt") puts on a standard output that is `out` (a descriptor), from a
// child process that has it as its stdout; the parent reads it from `in`.
std::string AlarmLineOn(int out, int in) {
  std::fflush(stdout);   // nothing of the test's own output may go out through the child
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(out, STDOUT_FILENO) < 0) ::_exit(2);
    ConsoleAlarmLine("Halt");
    ::_exit(0);
  }
  ::close(out);
  int status = 0;
  EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string got;
  char block[256];
  for (ssize_t n; (n = ::read(in, block, sizeof block)) > 0;) got.append(block, n);
  ::close(in);
  return got;
}

// The bell rings for a sysop at a terminal; a pipe or a file (cron, a log collector) gets the line
// alone.
TEST(PosixSystem, TheBellSoundsOnlyOnATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_LE(0, master);
  ASSERT_EQ(0, ::grantpt(master));
  ASSERT_EQ(0, ::unlockpt(master));
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_LE(0, terminal);
  // The terminal's own translation makes the LF a CR LF; the read ends when the child is gone.
  EXPECT_EQ("Halt\a\r\n", AlarmLineOn(terminal, master));

  int pipe[2];
  ASSERT_EQ(0, ::pipe(pipe));
  EXPECT_EQ("Halt\n", AlarmLineOn(pipe[1], pipe[0]));
}

}  // namespace
}  // namespace korvant
