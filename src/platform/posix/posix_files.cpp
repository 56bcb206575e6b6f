// The Linux file layer: plain file descriptors, errno as the result of every call.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/per_process.h"

namespace korvant {
namespace {

#ifdef O_NOATIME
constexpr int NoAccessTime = O_NOATIME;
#else
constexpr int NoAccessTime = 0;
#endif

TFileIdentity IdentityOf(const struct stat& st) {
  TFileIdentity identity;
  identity.Device = static_cast<std::uint64_t>(st.st_dev);
  identity.Inode = static_cast<std::uint64_t>(st.st_ino);
  identity.Size = static_cast<std::int64_t>(st.st_size);
  identity.ModTime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return identity;
}

// Finished output files are flushed by a thread of their own while the run reads on: a flush
// waits for the disk (and for the disk's own cache), and the reading need not wait with it. What
// is left at the end of the run is the last few files. A file comes as a duplicate of its
// descriptor, which the thread closes when the file is on disk.
//
// A second thread sets each file on its way to disk as soon as it comes, also while the flushing
// thread still waits for the disk with the file before it: when the next file's turn comes, its
// bytes are sent already and its flush waits only for the disk.
//
// The flushing thread remembers what it flushed: a file that has not changed since needs no
// second flush (Flushed), and every flush waits for the disk's cache, whatever it has to write.
class TFlusher {
 public:
  static TFlusher& Get() { return PerProcess<TFlusher>(); }

  // Takes `fd`; false (and `fd` not taken) when no thread can be had: its Sync does the work.
  // `written` becomes true under the thread's lock when the file is written again after it was
  // handed over (Forget): such a flush is not remembered as the file's last.
  bool Add(int fd, const std::string& name, std::shared_ptr<bool> written) {
    std::unique_lock lock(Mutex_);
    if (!Started_) {
      if (NoThread_) return false;
      try {
        std::thread(&TFlusher::Work, this).detach();
      } catch (const std::system_error&) {
        NoThread_ = true;
        return false;
      }
      Started_ = true;
      try {
        std::thread(&TFlusher::StartWrites, this).detach();
      } catch (const std::system_error&) {
        NoStarter_ = true;   // the flush writes the bytes itself
      }
    }
    Changed_.wait(lock, [this] { return Waiting_.size() < MaxWaiting; });
    Waiting_.push_back({fd, name, std::move(written)});
    if (NoStarter_) ++Begun_;
    Changed_.notify_all();
    return true;
  }

  // Whether the thread flushed the file `fd` leads to, and it has not changed since: the same
  // size, modification and change times, and no write through this program since (Forget).
  bool Flushed(int fd) {
    std::unique_lock lock(Mutex_);
    if (Done_.empty()) return false;
    lock.unlock();
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    lock.lock();
    return std::any_of(Done_.begin(), Done_.end(), [&now](const struct stat& done) {
      return IdentityOf(done) == IdentityOf(now) && done.st_ctim.tv_sec == now.st_ctim.tv_sec &&
             done.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
    });
  }

  // The file `fd` leads to is being written: a flush of it done before does not count, nor one
  // still to come of what was handed over with `written`.
  void Forget(int fd, bool* written = nullptr) {
    std::unique_lock lock(Mutex_);
    if (written != nullptr) *written = true;
    if (Done_.empty()) return;
    lock.unlock();
    struct stat now;
    const bool known = ::fstat(fd, &now) == 0;
    lock.lock();
    std::erase_if(Done_, [&](const struct stat& done) {
      return !known || IdentityOf(done).SameFile(IdentityOf(now));
    });
  }

  // Waits until every file taken is flushed; the first failure since the last call, and its file.
  TSysError Finish(std::string& failedName) {
    std::unique_lock lock(Mutex_);
    Changed_.wait(lock, [this] { return Waiting_.empty() && !Busy_; });
    const TSysError error = Error_;
    failedName = ErrorName_;
    Error_ = 0;
    ErrorName_.clear();
    return error;
  }

 private:
  struct TJob {
    int Fd;
    std::string Name;
    std::shared_ptr<bool> Written;
  };
  // Files waiting beyond this hold up the one that closes the next, and as many descriptors are
  // open at most. A batch's packets are closed in a burst and the disk writes them while the next
  // batch is read; a queue shorter than a batch's packets made the run wait for the disk there.
  static constexpr std::size_t MaxWaiting = 128;

  // The starting thread: every file that came is set on its way to disk, and the disk writes
  // them side by side. The first Begun_ files of the queue are started; the flushing thread takes
  // only those, so that no descriptor is closed while it is being started.
  void StartWrites() {
    std::unique_lock lock(Mutex_);
    std::vector<int> toStart;
    for (;;) {
      Changed_.wait(lock, [this] { return Begun_ < Waiting_.size(); });
      toStart.clear();
      for (std::size_t i = Begun_; i < Waiting_.size(); ++i) toStart.push_back(Waiting_[i].Fd);
      lock.unlock();
      // Only a start: what fails here fails again in the flush, which tells it.
      for (const int fd : toStart) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      lock.lock();
      Begun_ += toStart.size();
      Changed_.notify_all();
    }
  }

  void Work() {
    std::unique_lock lock(Mutex_);
    for (;;) {
      Changed_.wait(lock, [this] { return Begun_ > 0; });
      const TJob job = std::move(Waiting_.front());
      Waiting_.pop_front();
      --Begun_;
      Busy_ = true;
      Changed_.notify_all();
      lock.unlock();
      TSysError error = 0;
      while (::fsync(job.Fd) != 0) {
        if (errno != EINTR) {
          error = errno;
          break;
        }
      }
      struct stat flushed;
      const bool known = error == 0 && ::fstat(job.Fd, &flushed) == 0;
      ::close(job.Fd);
      lock.lock();
      if (known && !*job.Written) Done_.push_back(flushed);
      Busy_ = false;
      if (error != 0 && Error_ == 0) {
        Error_ = error;
        ErrorName_ = job.Name;
      }
      Changed_.notify_all();
    }
  }

  std::mutex Mutex_;
  std::condition_variable Changed_;
  std::deque<TJob> Waiting_;
  std::size_t Begun_ = 0;   // the files at the front of Waiting_ that are on their way to disk
  std::vector<struct stat> Done_;   // the files flushed, as they were right after their flush
  bool Busy_ = false;
  bool Started_ = false;
  bool NoThread_ = false;
  bool NoStarter_ = false;
  TSysError Error_ = 0;
  std::string ErrorName_;
};

// ---- leases kept ------------------------------------------------------------------------------
//
// A packet found in the inbound stays open from its discovery to its reading, with the read lease
// that told discovery that no writer held it: the close after the reading gives the lease up,
// and no call of its own is spent on that. A writer that opens such a file in between makes the
// kernel ask the holder to give up its lease (SIGIO, whose default would end the run) and waits
// up to the lease-break time for it. The program's handler gives up every lease it keeps at once,
// so that the writer goes on at once; what it then changes shows in the file's identity, which
// the end of the run checks by name.
//
// The descriptors that hold such a lease are bits of a table sized to the descriptor limit, which
// the handler reads and empties with atomic operations only (it may run on any thread). A bit a
// handler empties while its descriptor is being closed, or already reused, costs nothing: giving
// up a lease that a descriptor does not hold changes nothing.

// What a run keeps free of kept files for its own: the log, the locks, the journal, the new packet
// and the duplicates the flusher holds of the packets before it (TFlusher::MaxWaiting).
constexpr std::size_t OwnFilesReserve = 256;

std::atomic<std::uint64_t>* LeaseBits = nullptr;
std::size_t LeaseWords = 0;
std::size_t KeepableCount = 0;

void GiveUpKeptLeases(int) {
  const int saved = errno;
  for (std::size_t word = 0; word < LeaseWords; ++word) {
    std::uint64_t bits = LeaseBits[word].exchange(0);
    while (bits != 0) {
      const int fd = static_cast<int>(word * 64) + std::countr_zero(bits);
      bits &= bits - 1;
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
  }
  errno = saved;
}

// Once per process, before the first lease is asked for: the descriptor limit raised, the table
// made, the handler set. Without a table no lease is kept past the look that takes it.
void PrepareLeases() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
      struct rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // A limit beyond any real count of descriptors still gets a table of bounded size.
    const std::size_t fds = static_cast<std::size_t>(
        std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 24));
    const std::size_t words = (fds + 63) / 64;
    auto* bits = new (std::nothrow) std::atomic<std::uint64_t>[words];
    if (bits == nullptr) return;
    for (std::size_t i = 0; i < words; ++i) bits[i].store(0);
    struct sigaction action {};
    action.sa_handler = GiveUpKeptLeases;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    LeaseBits = bits;
    LeaseWords = words;
    if (::sigaction(SIGIO, &action, nullptr) != 0) {
      // No handler: SIGIO is ignored at least, and no lease is kept.
      ::signal(SIGIO, SIG_IGN);
      LeaseWords = 0;
      return;
    }
    KeepableCount = fds > OwnFilesReserve ? fds - OwnFilesReserve : 0;
  });
}

// Notes that `fd` keeps its lease; false when the table has no place for it (the caller gives the
// lease up itself).
bool KeepLease(int fd) {
  const auto at = static_cast<std::size_t>(fd);
  if (fd < 0 || at / 64 >= LeaseWords) return false;
  LeaseBits[at / 64].fetch_or(std::uint64_t{1} << (at % 64));
  return true;
}

void ForgetLease(int fd) {
  const auto at = static_cast<std::size_t>(fd);
  if (fd < 0 || at / 64 >= LeaseWords) return;
  LeaseBits[at / 64].fetch_and(~(std::uint64_t{1} << (at % 64)));
}

// Reads until `count` bytes are in or the file ends; a short read of a regular file is its end,
// so that no second call is made to hear it again. With `at`, from that position (pread), else
// from the descriptor's own.
TSysError ReadFrom(int fd, const std::optional<std::uint64_t>& at, bool regular, void* dest,
                   std::size_t count, std::size_t& got) {
  got = 0;
  auto* out = static_cast<char*>(dest);
  while (got < count) {
    const ssize_t n = at ? ::pread(fd, out + got, count - got, static_cast<off_t>(*at + got))
                         : ::read(fd, out + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (regular && got < count) break;
  }
  return 0;
}

// A packet discovery keeps open for its reading: a regular file opened for reading and nothing
// more, held in the least room, since a run keeps thousands of them. Its identity is the one
// discovery took through it.
class TPosixFoundFile final : public TFile {
 public:
  TPosixFoundFile(int fd, bool leased) : Fd_(fd), Leased_(leased) {}
  ~TPosixFoundFile() override { static_cast<void>(Close()); }
  TSysError Read(void* dest, std::size_t count, std::size_t& got) override {
    return ReadFrom(Fd_, std::nullopt, true, dest, count, got);
  }
  TSysError ReadAt(std::uint64_t pos, void* dest, std::size_t count, std::size_t& got) override {
    return ReadFrom(Fd_, pos, true, dest, count, got);
  }
  TSysError Write(const void*, std::size_t, std::size_t& put) override {
    put = 0;
    return EBADF;
  }
  TSysError Seek(std::uint64_t pos) override {
    if (::lseek(Fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return errno;
    return 0;
  }
  TSysError Sync() override { return 0; }   // nothing was written through it
  TSysError Close() override {
    const int fd = Fd_;
    Fd_ = -1;
    if (fd < 0) return 0;
    if (Leased_) ForgetLease(fd);
    return ::close(fd) == 0 ? 0 : errno;
  }
  TSysError Size(std::uint64_t& size) override {
    struct stat st;
    if (::fstat(Fd_, &st) != 0) return errno;
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

 private:
  int Fd_;
  bool Leased_;
};

class TPosixFile final : public TFile {
 public:
  // `regular`: a regular file, which gives fewer bytes than asked for only at its end.
  // `appending`: every write goes to the end, so it changes the file's size.
  // `leased`: the descriptor keeps a lease (KeepLease), forgotten when it is closed.
  TPosixFile(int fd, std::string name, bool regular = false, bool appending = false,
             std::optional<TFileIdentity> opened = std::nullopt, long owner = -1,
             bool leased = false)
      : Fd_(fd), Name_(std::move(name)), Regular_(regular), Appending_(appending),
        Opened_(opened), Owner_(owner), Leased_(leased) {}
  ~TPosixFile() override {
    if (Fd_ >= 0) {
      if (Leased_) ForgetLease(Fd_);
      ::close(Fd_);
    }
  }

  TSysError Read(void* dest, std::size_t count, std::size_t& got) override {
    return ReadFrom(Fd_, std::nullopt, Regular_, dest, count, got);
  }

  TSysError ReadAt(std::uint64_t pos, void* dest, std::size_t count, std::size_t& got) override {
    return ReadFrom(Fd_, pos, Regular_, dest, count, got);
  }

  TSysError Write(const void* src, std::size_t count, std::size_t& put) override {
    put = 0;
    WillWrite();
    const auto* in = static_cast<const char*>(src);
    while (put < count) {
      ssize_t n = ::write(Fd_, in + put, count - put);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      put += static_cast<std::size_t>(n);
    }
    return 0;
  }

  TSysError WriteGather(const TIoSlice* slices, std::size_t count, std::size_t& put) override {
    put = 0;
    WillWrite();
    // writev takes at most IOV_MAX slices and may stop anywhere: what is left goes again.
    std::vector<struct iovec> left(count);
    for (std::size_t i = 0; i < count; ++i)
      left[i] = {const_cast<void*>(slices[i].Data), slices[i].Len};
    std::size_t first = 0;
    while (first < count) {
      if (left[first].iov_len == 0) {
        ++first;
        continue;
      }
      const int n = static_cast<int>(std::min<std::size_t>(count - first, IOV_MAX));
      const ssize_t written = ::writev(Fd_, left.data() + first, n);
      if (written < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      put += static_cast<std::size_t>(written);
      for (std::size_t done = static_cast<std::size_t>(written); done > 0;) {
        const std::size_t step = std::min(done, left[first].iov_len);
        left[first].iov_base = static_cast<char*>(left[first].iov_base) + step;
        left[first].iov_len -= step;
        done -= step;
        if (left[first].iov_len == 0) ++first;
      }
    }
    return 0;
  }

  TSysError Seek(std::uint64_t pos) override {
    if (::lseek(Fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return errno;
    return 0;
  }

  TSysError Sync() override {
    // A packet the flusher has put on disk is opened again at the end of the run to be synced
    // with the others: unchanged since, it needs no second wait for the disk's cache.
    if (!Wrote_ && TFlusher::Get().Flushed(Fd_)) return 0;
    return ::fsync(Fd_) == 0 ? 0 : errno;
  }

  TSysError StartSync() override {
    // The flusher starts the writing, on its own thread. Without a duplicate or a thread the file
    // is not flushed early; its Sync does all of it.
    const int fd = ::fcntl(Fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return 0;
    auto written = std::make_shared<bool>(false);
    if (TFlusher::Get().Add(fd, Name_, written)) {
      HandedOver_ = std::move(written);
    } else {
      ::close(fd);
    }
    return 0;
  }

  TSysError Close() override {
    int fd = Fd_;
    Fd_ = -1;
    if (fd >= 0 && Leased_) ForgetLease(fd);
    if (fd >= 0 && ::close(fd) != 0) return errno;
    return 0;
  }

  bool Identity(TFileIdentity& identity) const override {
    if (!Opened_) return false;
    identity = *Opened_;
    return true;
  }

  long Owner() const override { return Owner_; }
  TSysError Size(std::uint64_t& size) override {
    struct stat st;
    if (::fstat(Fd_, &st) != 0) return errno;
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  TSysError Truncate(std::uint64_t size) override {
    while (::ftruncate(Fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

 private:
  int Fd_;
  std::string Name_;
  bool Regular_;
  bool Appending_;
  std::optional<TFileIdentity> Opened_;   // from the look at a file opened for reading
  long Owner_;                            // likewise; -1 when not known
  bool Leased_;                           // the descriptor keeps its lease until it is closed
  bool Wrote_ = false;                 // anything written through this descriptor
  std::shared_ptr<bool> HandedOver_;   // the flusher's flag of the last StartSync

  // Called before every write: the first one, and the first after a StartSync, tell the flusher
  // that the file changes. A write at the end changes the size, which Flushed compares anyway.
  void WillWrite() {
    if (HandedOver_) {
      TFlusher::Get().Forget(Fd_, HandedOver_.get());
      HandedOver_.reset();
    } else if (!Wrote_ && !Appending_) {
      TFlusher::Get().Forget(Fd_);
    }
    Wrote_ = true;
  }
};

TEntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return TEntryKind::Regular;
  if (S_ISDIR(mode)) return TEntryKind::Directory;
  return TEntryKind::Other;
}

bool IsDirectory(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// The lock file is removed when the lock is given up. That is safe because a taker checks,
// after it got the lock, that the name still leads to the file it locked: one that locked a
// file just removed tries again with the new one.
class TPosixFileLock final : public TFileLock {
 public:
  TPosixFileLock(int fd, std::string name) : Fd_(fd), Name_(std::move(name)) {}
  ~TPosixFileLock() override {
    ::unlink(Name_.c_str());
    ::close(Fd_);   // closing releases the lock
  }

 private:
  int Fd_;
  std::string Name_;
};

// ---- the log ----------------------------------------------------------------------------------
//
// KORVANT may run as root over directories that other users (a mailer, an unpacker) can write.
// A symbolic link at the log's name would then append to any file of root's, and a FIFO would
// hold the run for good. So the name is opened without following a link and without waiting;
// a link is looked at itself (its owner, its target) through a descriptor of its own, so that
// the target read is that of the link whose owner was checked.

constexpr int MaxLogLinks = 8;

// A relative link target is relative to the directory that holds the link.
std::string LinkTargetPath(const std::string& linkPath, const std::string& target) {
  if (!target.empty() && target[0] == '/') return target;
  const std::size_t slash = linkPath.rfind('/');
  return slash == std::string::npos ? target : linkPath.substr(0, slash + 1) + target;
}

// What stands at `path`, a link there not followed: its mode in `mode`. For a link of the running
// user or of root, `path` becomes its target; one of another user is refused (ELOOP, as for a
// link that is not to be followed).
TSysError LookAtLogName(std::string& path, mode_t& mode, TLogRefusal& refusal) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const TSysError error = errno;
    ::close(fd);
    return error;
  }
  mode = st.st_mode;
  TSysError error = 0;
  if (S_ISLNK(st.st_mode)) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      refusal = TLogRefusal::ForeignLink;
      error = ELOOP;
    } else {
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(fd, "", target, sizeof target);
      if (length < 0) {
        error = errno;
      } else if (static_cast<std::size_t>(length) == sizeof target) {
        error = ENAMETOOLONG;
      } else {
        path = LinkTargetPath(path, std::string(target, static_cast<std::size_t>(length)));
      }
    }
  }
  ::close(fd);
  return error;
}

TLogRefusal RefusalOf(mode_t mode) {
  return S_ISDIR(mode) ? TLogRefusal::Directory : TLogRefusal::NotRegular;
}

TSysError OpenLogFile(const std::string& name, std::unique_ptr<TFile>& file,
                      TLogRefusal& refusal) {
  refusal = TLogRefusal::None;
  std::string path = name;
  for (int links = 0; links <= MaxLogLinks; ++links) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      // A FIFO that has a reader opens, a device too: neither is a file to keep a log in.
      struct stat st;
      if (::fstat(fd, &st) != 0) {
        const TSysError error = errno;
        ::close(fd);
        return error;
      }
      if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        refusal = RefusalOf(st.st_mode);
        return refusal == TLogRefusal::Directory ? EISDIR : ENXIO;
      }
      // O_NONBLOCK changes nothing for a regular file.
      file = std::make_unique<TPosixFile>(fd, name, true, true);
      return 0;
    }
    const TSysError error = errno;
    if (error == EISDIR) {
      refusal = TLogRefusal::Directory;
      return error;
    }
    // A link (ELOOP), or a FIFO without a reader or a socket (ENXIO): a look at what it is.
    if (error != ELOOP && error != ENXIO) return error;
    mode_t mode = 0;
    if (const TSysError looked = LookAtLogName(path, mode, refusal); looked != 0) return looked;
    if (S_ISLNK(mode)) continue;
    if (!S_ISREG(mode)) {
      refusal = RefusalOf(mode);
      return error;
    }
    // A regular file now: the name was replaced in between; it is tried again.
  }
  return ELOOP;
}

class TPosixFileSystem final : public TFileSystem {
 public:
  TSysError Open(const std::string& name, TOpenMode mode, std::unique_ptr<TFile>& file) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      // Without waiting: a FIFO under a file's name would otherwise hold the open until some
      // process writes to it (reading such a file waits again below, as before).
      case TOpenMode::Read: flags |= O_RDONLY | O_NONBLOCK; break;
      case TOpenMode::ReadOwn: flags |= O_RDONLY | O_NONBLOCK | O_NOFOLLOW; break;
      case TOpenMode::ReadWrite: flags |= O_RDWR | O_NOFOLLOW; break;
      case TOpenMode::CreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
      case TOpenMode::CreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
      case TOpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    const int fd = mode == TOpenMode::Read ? OpenToRead(name, flags) : OpenRetried(name, flags);
    if (fd < 0) return errno;
    // A directory opens for reading on Linux; as a packet or a log it is no file at all. Every
    // other mode asks for writing, which the system refuses a directory itself (EISDIR). The
    // look that tells it also gives the identity of what was opened.
    struct stat st;
    const bool reading = mode == TOpenMode::Read || mode == TOpenMode::ReadOwn;
    const bool looked = reading && ::fstat(fd, &st) == 0;
    const mode_t type = looked ? st.st_mode & S_IFMT : 0;
    if (type == S_IFDIR) {
      ::close(fd);
      return EISDIR;
    }
    // A regular file reads the same with or without O_NONBLOCK; anything else reads as it did.
    if (reading && type != S_IFREG) {
      const int status = ::fcntl(fd, F_GETFL);
      if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
        const int error = errno;
        ::close(fd);
        return error;
      }
    }
    std::optional<TFileIdentity> opened;
    if (looked) opened = IdentityOf(st);
    file = std::make_unique<TPosixFile>(fd, name, type == S_IFREG, mode == TOpenMode::Append,
                                        opened, looked ? static_cast<long>(st.st_uid) : -1);
    return 0;
  }

  TSysError Rename(const std::string& from, const std::string& to) override {
    // link + unlink never replaces the target; renameat2(RENAME_NOREPLACE) would be atomic but is
    // refused by some file systems, so it is tried first and the link pair is the fallback.
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
      int e = errno;
      ::unlink(to.c_str());
      return e;
    }
    return 0;
  }

  TSysError Delete(const std::string& name) override {
    return ::unlink(name.c_str()) == 0 ? 0 : errno;
  }

  TSysError ListDir(const std::string& dir, std::vector<std::string>& names) override {
    names.clear();
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return errno;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    int err = errno;
    ::closedir(d);
    return err;
  }

  TEntryKind Kind(const std::string& name) override {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return TEntryKind::Missing;
    return KindOf(st.st_mode);
  }

  TSysError Lock(const std::string& name, std::unique_ptr<TFileLock>& lock) override {
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Neither a link (ELOOP) nor a FIFO or device planted at the name is taken for the lock
      // file: opening one would create or touch a file elsewhere, or wait for a writer.
      int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
      if (fd < 0) return errno;
      struct stat locked, named;
      if (::fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
        ::close(fd);
        return EINVAL;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        return e;
      }
      if (::fstat(fd, &locked) == 0 && ::lstat(name.c_str(), &named) == 0 &&
          locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
        lock = std::make_unique<TPosixFileLock>(fd, name);
        return 0;
      }
      ::close(fd);   // the holder removed it in between: take the new one
    }
    return EWOULDBLOCK;
  }

  TSysError SyncDir(const std::string& dir) override {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
  }

  TSysError OpenLog(const std::string& name, std::unique_ptr<TFile>& file,
                    TLogRefusal& refusal) override {
    return OpenLogFile(name, file, refusal);
  }

  // Defined further down.
  TSysError Identify(const std::string& name, TFileIdentity& identity) override;
  TSysError Examine(const std::string& name, TEntryKind& kind, TFileIdentity& identity) override;
  TEntryKind NameKind(const std::string& name) override;
  TSysError FinishStartedSyncs(std::string& failedName) override;
  bool OpenForWriting(const std::string& name) override;
  TSysError OpenUnlessWritten(const std::string& name, std::unique_ptr<TFile>& file,
                              bool& writing) override;
  TSysError OpenFound(const std::string& name, std::unique_ptr<TFile>& file, TEntryKind& kind,
                      TFileIdentity& identity, bool& writing) override;

 private:
  static int OpenRetried(const std::string& name, int flags) {
    int fd;
    do {
      fd = ::open(name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  // Reading a packet leaves its access time alone: nobody asks when a packet was last read, and
  // the first read of each would else write its inode back. Only the file's owner may ask for
  // that; after the first refusal the run stops asking.
  int OpenToRead(const std::string& name, int flags) {
    if (KeepAccessTimes_) {
      const int fd = OpenRetried(name, flags | NoAccessTime);
      if (fd >= 0 || errno != EPERM) return fd;
      KeepAccessTimes_ = false;
    }
    return OpenRetried(name, flags);
  }
  bool KeepAccessTimes_ = true;
};

TPosixFileSystem SystemFs;

}  // namespace

long FileOwnerId(const std::string& name) {
  struct stat info;
  if (::stat(name.empty() ? "." : name.c_str(), &info) != 0) return -1;
  return static_cast<long>(info.st_uid);
}

bool RunningAsSuperUser() { return ::geteuid() == 0; }

std::string UserName(long uid) {
  if (uid < 0) return {};
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(4096);
  for (;;) {
    const int error = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(),
                                   &found);
    if (error != ERANGE || buffer.size() >= 1 << 20) break;
    buffer.resize(buffer.size() * 4);
  }
  return found != nullptr && found->pw_name != nullptr ? std::string(found->pw_name)
                                                       : std::string();
}
long RunningUserId() { return static_cast<long>(::geteuid()); }

std::string CanonicalDir(const std::string& dir) {
  char* resolved = ::realpath(dir.empty() ? "." : dir.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result = resolved;
  std::free(resolved);
  return result;
}

TSysError TPosixFileSystem::Identify(const std::string& name, TFileIdentity& identity) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return errno;
  identity = IdentityOf(st);
  return 0;
}

TSysError TPosixFileSystem::Examine(const std::string& name, TEntryKind& kind,
                                    TFileIdentity& identity) {
  // The name itself first: for every name that is no link this one look is the whole answer.
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) {
    const TSysError error = errno;
    kind = TEntryKind::Missing;
    return error;
  }
  const bool link = S_ISLNK(st.st_mode);
  const uid_t linkOwner = st.st_uid;
  if (link && ::stat(name.c_str(), &st) != 0) {
    const TSysError error = errno;
    kind = TEntryKind::Missing;
    return error;
  }
  kind = link && st.st_uid != linkOwner ? TEntryKind::ForeignLink : KindOf(st.st_mode);
  identity = IdentityOf(st);
  return 0;
}

TEntryKind TPosixFileSystem::NameKind(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return TEntryKind::Missing;
  return S_ISLNK(st.st_mode) ? TEntryKind::Link : KindOf(st.st_mode);
}

TSysError TPosixFileSystem::FinishStartedSyncs(std::string& failedName) {
  return TFlusher::Get().Finish(failedName);
}

bool TPosixFileSystem::OpenForWriting(const std::string& name) {
  PrepareLeases();
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;   // whoever reads it next will say why
  // A read lease is granted only while no process has the file open for writing (EAGAIN). It is
  // given up at once; nothing is kept that a writer would have to wait for.
  bool writing = false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else {
    writing = errno == EAGAIN;
  }
  ::close(fd);
  return writing;
}

TSysError TPosixFileSystem::OpenUnlessWritten(const std::string& name,
                                              std::unique_ptr<TFile>& file, bool& writing) {
  writing = false;
  PrepareLeases();
  const int fd = OpenToRead(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The lease as in OpenForWriting, asked for on the descriptor that is then read. It is granted
  // only on a regular file, so the look for a directory that Open makes is needed only when the
  // lease was refused.
  bool regular = false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    regular = true;
  } else if (errno == EAGAIN) {
    writing = true;
    ::close(fd);
    return 0;
  } else if (IsDirectory(fd)) {
    ::close(fd);
    return EISDIR;
  }
  file = std::make_unique<TPosixFile>(fd, name, regular);
  return 0;
}

TSysError TPosixFileSystem::OpenFound(const std::string& name, std::unique_ptr<TFile>& file,
                                      TEntryKind& kind, TFileIdentity& identity, bool& writing) {
  kind = TEntryKind::Missing;
  writing = false;
  PrepareLeases();
  // Whatever stands at the name is opened only to be looked at: a FIFO or a device never makes
  // the open wait, and a terminal never becomes the program's own.
  const int fd = OpenToRead(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const TSysError error = errno;
    if (error == ELOOP) kind = TEntryKind::Link;
    return error;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const TSysError error = errno;
    ::close(fd);
    return error;
  }
  kind = KindOf(st.st_mode);
  identity = IdentityOf(st);
  if (kind != TEntryKind::Regular) {
    ::close(fd);
    return 0;
  }
  // The lease as in OpenUnlessWritten; it is kept while the file is. Where it cannot be had for
  // another reason (not the owner, a file system without leases) the age of the file decides.
  bool leased = false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    leased = KeepLease(fd);
    if (!leased) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN) {
    writing = true;
    ::close(fd);
    return 0;
  }
  // O_NONBLOCK changes nothing for a regular file.
  file = std::make_unique<TPosixFoundFile>(fd, leased);
  return 0;
}

std::size_t KeepableFiles(std::size_t wanted) {
  PrepareLeases();
  // The table of descriptors grows by doubling as they are opened; in a process with threads
  // each step waits for all of them to pass a quiet moment (milliseconds apiece). So it is grown
  // once, here, to what the files wanted will take, by a descriptor put that high and closed.
  static std::size_t readied = 0;
  const std::size_t top = std::min(wanted, KeepableCount) + OwnFilesReserve;
  if (wanted > 0 && top > readied && top <= static_cast<std::size_t>(INT_MAX)) {
    const int base = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base >= 0) {
      const int high = ::fcntl(base, F_DUPFD_CLOEXEC, static_cast<int>(top));
      if (high >= 0) {
        ::close(high);
        readied = top;
      }
      ::close(base);
    }
  }
  return KeepableCount;
}

TSysError TFile::ReadAt(std::uint64_t pos, void* dest, std::size_t count, std::size_t& got) {
  got = 0;
  if (const TSysError error = Seek(pos)) return error;
  return Read(dest, count, got);
}

TSysError TFile::Size(std::uint64_t& size) {
  static_cast<void>(size);
  return ENOTSUP;
}

TSysError TFile::Truncate(std::uint64_t size) {
  static_cast<void>(size);
  return ENOTSUP;
}

// The steps of OpenLogFile, with a look where it would open or create.
TSysError ProbeLog(const std::string& name, TLogRefusal& refusal) {
  refusal = TLogRefusal::None;
  if (name.empty()) return ENOENT;
  std::string path = name;
  for (int links = 0; links <= MaxLogLinks; ++links) {
    mode_t mode = 0;
    const TSysError error = LookAtLogName(path, mode, refusal);
    if (error == ENOENT) {
      // Created on opening: its directory must be one that takes a new file from this user.
      if (path.back() == '/') {
        refusal = TLogRefusal::Directory;
        return EISDIR;
      }
      const std::size_t slash = path.rfind('/');
      const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
      struct stat st;
      if (::stat(dir.c_str(), &st) != 0) return errno;
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    }
    if (error != 0) return error;
    if (S_ISLNK(mode)) continue;
    if (!S_ISREG(mode)) {
      refusal = RefusalOf(mode);
      return refusal == TLogRefusal::Directory ? EISDIR : ENXIO;
    }
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
  }
  return ELOOP;
}

TFileSystem& SystemFileSystem() { return SystemFs; }

bool IsDirSeparator(char ch) { return ch == '/'; }
char DirSeparator() { return '/'; }

bool IsExistsError(TSysError error) { return error == EEXIST; }
bool IsBusyError(TSysError error) { return error == EWOULDBLOCK; }
bool IsAccessError(TSysError error) { return error == EACCES || error == EPERM; }

std::string SysErrorText(TSysError error) { return std::strerror(error); }

}  // namespace korvant
