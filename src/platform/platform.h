// Everything KORVANT asks of the operating system: files and directories, the clock, the memory
// budget, the console, giving up the processor and the operating-system line. The Linux build
// implements it in posix/, the Windows build in win32/; nothing outside platform/ includes a
// system header or knows errno.
//
// File operations go through a TFileSystem that the run hands to every object that needs one; the
// program's is the system's own (SystemFileSystem). Tests hand their own (wrapping the system's,
// see forwarding_file_system.h) to fail the n-th operation. The clock works the same way through
// TClock, and the memory budget is an object too (TMemoryBudget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvant {

// ---- files ----------------------------------------------------------------------------------

// Every file operation returns the system's error number (errno; on Windows GetLastError), 0 on
// success.
using TSysError = int;

// A run of bytes for a gathered write.
struct TIoSlice {
  const void* Data;
  std::size_t Len;
};

// What tells one file from another and shows that it changed: the file itself (device and inode;
// on Windows the volume's serial number and the file index), its size and its modification time
// (nanoseconds since 1970-01-01 UTC). A file reached under two names has one identity.
struct TFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModTime = 0;

  bool SameFile(const TFileIdentity& other) const {
    return Device == other.Device && Inode == other.Inode;
  }
  bool operator==(const TFileIdentity&) const = default;
};

class TFile {
 public:
  virtual ~TFile() = default;            // closes quietly if Close() was not called
  // Reads up to `count` bytes; `got` < count only at the end of the file.
  virtual TSysError Read(void* dest, std::size_t count, std::size_t& got) = 0;
  // Reads as Read does, from `pos` on; where the file stands for Read afterwards is left open
  // (the system's own files do not move it: the next Read starts where it would have).
  virtual TSysError ReadAt(std::uint64_t pos, void* dest, std::size_t count, std::size_t& got);
  // Writes all `count` bytes or fails; `put` tells how many reached the file.
  virtual TSysError Write(const void* src, std::size_t count, std::size_t& put) = 0;
  // Writes the slices one after the other, as one Write of their bytes joined would; `put` tells
  // how many bytes reached the file. The system's own files take them in few calls.
  virtual TSysError WriteGather(const TIoSlice* slices, std::size_t count, std::size_t& put);
  virtual TSysError Seek(std::uint64_t pos) = 0;
  virtual TSysError Sync() = 0;          // data on disk (fsync)
  // Starts putting the data on disk without waiting for it; a later Sync finishes sooner. On
  // Linux a thread of the program's own flushes the file meanwhile, and
  // TFileSystem::FinishStartedSyncs waits for it and tells its failure.
  virtual TSysError StartSync() { return 0; }
  virtual TSysError Close() = 0;
  // The identity of the file this object has open, as the system told it when it opened the file
  // for reading (after that the size and time may have moved on); false when it did not, and the
  // caller then looks at the file's name instead.
  virtual bool Identity(TFileIdentity& identity) const {
    static_cast<void>(identity);
    return false;
  }
  // The user id that owns the file this object has open, as the system told it when it opened
  // the file for reading; -1 when it did not, and always on Windows.
  virtual long Owner() const { return -1; }
  // The file's size now, and cutting it back to `size` bytes: a writer that could not put all of
  // an entry takes back what went through. Files that cannot do it answer with an error.
  virtual TSysError Size(std::uint64_t& size);
  virtual TSysError Truncate(std::uint64_t size);
};

// The program's own files (new packets, the journal) lie in directories that other users may
// write: every mode but Read and Append refuses a symbolic link at the name instead of following
// it (ELOOP; an exclusive create, EEXIST), so that no link planted there turns a write of the
// program's into one of a file elsewhere.
enum class TOpenMode {
  Read,             // existing file, reading only; a link is followed
  ReadOwn,          // existing file of the program's own, reading only
  ReadWrite,        // existing file, reading and writing
  CreateTruncate,   // create, or empty an existing file; reading and writing
  CreateExclusive,  // create; fails with EEXIST when the name exists; reading and writing
  Append,           // create if missing; every write goes to the end
};

// What a name is. Link only from NameKind, which does not follow it; ForeignLink only from
// Examine: a symbolic link whose owner is not the owner of the file it leads to.
enum class TEntryKind { Missing, Regular, Directory, Other, Link, ForeignLink };

// Why the name of the log leads to nothing the program may append to, beyond what the system's
// error says.
enum class TLogRefusal {
  None,          // the system's error tells it all
  NotRegular,    // a FIFO, a device, a socket
  Directory,
  ForeignLink,   // a symbolic link that belongs neither to the running user nor to root
  Link,          // Windows: a reparse point (a symbolic link or a junction) at the log's name
};

// An exclusive lock held while the object lives (flock on a lock file).
class TFileLock {
 public:
  virtual ~TFileLock() = default;   // releases the lock; the lock file stays
};

// Purely abstract: every file system answers every call itself, so that one of the tests' own
// that leaves a call out fails to compile rather than reach the disk unseen. One that changes a
// few calls and passes the rest on derives from TForwardingFileSystem
// (platform/forwarding_file_system.h).
class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  virtual TSysError Open(const std::string& name, TOpenMode mode,
                         std::unique_ptr<TFile>& file) = 0;
  // Never replaces an existing target: fails with EEXIST instead.
  virtual TSysError Rename(const std::string& from, const std::string& to) = 0;
  virtual TSysError Delete(const std::string& name) = 0;
  // Names in a directory ("" is the current one), without "." and "..", in no particular order.
  virtual TSysError ListDir(const std::string& dir, std::vector<std::string>& names) = 0;
  // What a name is, following symbolic links.
  virtual TEntryKind Kind(const std::string& name) = 0;
  // What the name itself is, without following a symbolic link: Link for one (on Windows, for
  // any reparse point).
  virtual TEntryKind NameKind(const std::string& name) = 0;
  // Makes the directory's entries (new names, renames, deletions) durable.
  virtual TSysError SyncDir(const std::string& dir) = 0;
  // Takes the exclusive lock of the lock file `name` (created when missing) without waiting;
  // a lock held by another process gives an error for which IsBusyError is true.
  virtual TSysError Lock(const std::string& name, std::unique_ptr<TFileLock>& lock) = 0;
  // The identity of the file a name leads to, following symbolic links.
  virtual TSysError Identify(const std::string& name, TFileIdentity& identity) = 0;
  // Waits for the data of every file whose StartSync went through and that was not waited for
  // yet, and tells the first failure since the last call, with the file's name: a failure seen
  // here may not show again in a later Sync of the same file.
  virtual TSysError FinishStartedSyncs(std::string& failedName) = 0;
  // True when another process holds the file open for writing. Linux asks for a read lease, which
  // is refused while a writer has the file open; where the lease cannot be had for another reason
  // (not the owner, a file system without leases) the answer is false and the age of the file
  // decides alone. Windows opens the file with a share mode that denies writers.
  virtual bool OpenForWriting(const std::string& name) = 0;
  // Kind and Identify from one look at the name, following symbolic links: for a file found, its
  // kind and its identity. A link whose owner is not the owner of what it leads to is
  // ForeignLink, with the identity of what it leads to: a user who may write the directory but
  // not read a file must not get the file read through a link of its own. When the name cannot
  // be looked at, `kind` is Missing and the system's error is returned; Kind then tells a name
  // that leads nowhere from one that failed otherwise.
  virtual TSysError Examine(const std::string& name, TEntryKind& kind,
                            TFileIdentity& identity) = 0;
  // Open(name, TOpenMode::Read) and OpenForWriting in one: `writing` tells whether another process
  // holds the file open for writing, and then nothing is opened (the answer is 0). Linux asks for
  // the lease on the descriptor it reads through, so that a file is opened once. A failed open
  // leaves `writing` false.
  virtual TSysError OpenUnlessWritten(const std::string& name, std::unique_ptr<TFile>& file,
                                      bool& writing) = 0;
  // One look at a name found in a directory, through the file itself: the name is opened for
  // reading without following a symbolic link and without waiting (a FIFO or a device never holds
  // it), and `kind` and `identity` are those of what was opened. A regular file that no other
  // process holds open for writing is handed over in `file`, open, for the caller to keep for its
  // reading; `writing` tells one that another process holds open for writing (OpenUnlessWritten),
  // and then, as for a directory or anything else, nothing is handed over (the answer is 0). When
  // the name cannot be opened, the system's error is returned, `kind` is Link for a symbolic link
  // at the name (which is not followed here) and Missing otherwise; the caller looks at the name
  // instead (Examine). Linux keeps the read lease on the file handed over until it is closed;
  // a writer that opens it meanwhile makes the program give up every lease it holds, not wait.
  // The file handed over may be one for reading alone, of the least room, that tells no identity
  // of its own (TFile::Identity): it is `identity`.
  virtual TSysError OpenFound(const std::string& name, std::unique_ptr<TFile>& file,
                              TEntryKind& kind, TFileIdentity& identity, bool& writing) = 0;
  // Opens the log for appending, to be kept open for the run; creates it when it is missing
  // (mode 0666 less the umask). Only a regular file is taken, and a FIFO never makes it wait. A
  // symbolic link at the name is followed only when it belongs to the running user or to root
  // (a sysop's own link into /var/log), each link of a chain of at most 8 by the same rule; the
  // one refused is not followed at all. On Windows no reparse point is taken at the name. When
  // the answer is an error, `refusal` may tell what stands at the name.
  virtual TSysError OpenLog(const std::string& name, std::unique_ptr<TFile>& file,
                            TLogRefusal& refusal) = 0;
};

// What SystemFileSystem().OpenLog would answer for `name`, without creating or changing anything:
// for a missing log, whether its directory takes a new file from this user.
TSysError ProbeLog(const std::string& name, TLogRefusal& refusal);

// The absolute path of a directory with links resolved ("" is the current one), or "" when it
// cannot be resolved; two names of one directory give the same text.
std::string CanonicalDir(const std::string& dir);

// The user id that owns `name` (following links); -1 when it cannot be read, and always on
// Windows, whose files have no such owner.
long FileOwnerId(const std::string& name);
// True when the program runs as the super user (Linux: effective user id 0); never on Windows.
bool RunningAsSuperUser();
// The effective user id the program runs as; -1 on Windows.
long RunningUserId();
// The name the system gives the user id (Linux: the user database, as getpwuid_r answers); empty
// when it has none, and always on Windows.
std::string UserName(long uid);

TFileSystem& SystemFileSystem();   // the system's own files

// How many files that OpenFound handed over a run may keep open at once, beside the files of its
// own (the log, the locks, the journal, the new packets and their flushes). Linux raises the
// process's soft limit of descriptors to its hard limit on the first call and keeps a reserve
// below it; Windows keeps none (its files are opened so that they deny writers).
// `wanted` files to be kept readies the process's table of descriptors for that many at once
// (Linux), so that it does not grow step by step while they are opened.
std::size_t KeepableFiles(std::size_t wanted = 0);

// True for the error a rename or an exclusive create gives when the target name is taken.
bool IsExistsError(TSysError error);
// True for the error Lock gives when another process holds the lock.
bool IsBusyError(TSysError error);
// True for an error that says a name leads nowhere: nothing by that name, or a part of the path
// before it that is no directory.
bool IsMissingError(TSysError error);
// True for an error that says the user lacks the right: EACCES or EPERM (Windows: access denied).
bool IsAccessError(TSysError error);

// The system's text for an error number, for the run-time I/O error line.
std::string SysErrorText(TSysError error);

// ---- paths ---------------------------------------------------------------------------------

// True for a character that ends the directory part of a path: "/" on Linux; "\", "/" and the
// ":" after a drive letter on Windows.
bool IsDirSeparator(char ch);
// What a directory value without a final separator gets appended: "/" on Linux, "\" on Windows.
char DirSeparator();

// ---- clock ----------------------------------------------------------------------------------

struct TDateTime {
  int Year = 1980;     // four digits
  int Month = 1;       // 1 to 12
  int Day = 1;         // 1 to 31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Hundredths = 0;  // 0 to 99
};

class TClock {
 public:
  virtual ~TClock() = default;
  virtual TDateTime Now() = 0;          // local time
  virtual double MonotonicSeconds() = 0; // for durations; never goes back
};

TClock& SystemClock();                 // the system's own clock
// Seconds since 1970-01-01 UTC of a local date and time (the system's time zone rules).
std::int64_t EpochSeconds(const TDateTime& local);
// The system's own clock reads the local time zone. When the environment holds KORVANT_CLOCK as
// "YYYY-MM-DD HH:MM:SS" it stands still at that moment instead (reproducible runs and tests).
// Any other value leaves the system's clock running; the program refuses to start with it.

// KORVANT_CLOCK as the environment holds it; empty when it is not set (or set empty).
std::string ClockSetting();
// True when `text` is exactly "YYYY-MM-DD HH:MM:SS" (digits and separators in these places,
// nothing before or behind) and names a moment of the calendar: month 1 to 12, a day of that
// month (29 February only in a leap year), hours 0 to 23, minutes and seconds 0 to 59. `when`
// gets the moment (hundredths 0); it is left alone when the text is none.
bool ParseClockSetting(std::string_view text, TDateTime& when);

// ---- memory budget --------------------------------------------------------------------------

// There is no DOS heap: free memory is a budget less what the program holds for message blocks,
// message records, batch lists and stream buffers. Holders charge it with Take and Give. One
// budget serves a run; the objects that hold memory are handed it.
class TMemoryBudget {
 public:
  TMemoryBudget() = default;   // the system's figure, asked for on first use
  explicit TMemoryBudget(std::int64_t bytes) { SetBudget(bytes); }
  TMemoryBudget(const TMemoryBudget&) = delete;
  TMemoryBudget& operator=(const TMemoryBudget&) = delete;

  void SetBudget(std::int64_t bytes);          // 0 or less: what the system reports available
  std::int64_t Budget();
  std::int64_t MemAvail() { return Budget() - Held_; }   // may go below 0
  std::int64_t MaxAvail() { return MemAvail(); }          // the largest free block: the same here
  void Take(std::int64_t bytes) { Held_ += bytes; }
  void Give(std::int64_t bytes) { Held_ -= bytes; }

 private:
  std::int64_t Budget_ = -1;   // -1: not yet decided
  std::int64_t Held_ = 0;
};
std::int64_t SystemAvailableMemory();       // MemAvailable of /proc/meminfo (Windows: the
                                            // available physical memory), in bytes

// Memory for the message arena: `bytes` (a power of two) aligned to its own size and reading as
// zeros, nullptr when the system refuses. Linux is asked to back it with huge pages where it has
// them; once a run has taken a few chunks, a thread keeps two ready with their pages backed.
void* AllocArenaChunk(std::size_t bytes);
void FreeArenaChunk(void* chunk, std::size_t bytes);
// A hint: the run expects to take about `count` chunks of `bytes` soon. Linux starts the thread at
// once when that is more than a few, and readies up to eight of them with their pages backed;
// elsewhere nothing happens. It changes nothing that AllocArenaChunk hands out.
void ExpectArenaChunks(std::size_t count, std::size_t bytes);

// ---- console --------------------------------------------------------------------------------

// Texts are code page 437 bytes; they are converted to UTF-8 when the locale's character set is
// UTF-8, on Windows to the console's code page unless that is 437 or 850. A console that cannot be written ends the program with the run-time I/O error.
void ConsoleText(std::string_view text);    // without line end
void ConsoleLine(std::string_view text);    // with line end
void ConsoleLines(std::string_view text);   // with line end; a CR in the text starts a new line
// Control bytes in a text are shown as caret escapes ("^[", "^G"), never sent: the CR of a
// progress line (ConsoleText) and between lines (ConsoleLines) stays. The bell sounds only here:
void ConsoleAlarmLine(std::string_view text);   // the line, then the bell on a terminal
// True when standard output is a terminal (Windows: a console or another character device). The
// bell is for someone watching: in a file, a pipe or the journal of cron it is a stray byte.
bool ConsoleIsTerminal();
void ConsoleInit();                         // reads the locale once, at start-up

// Ends the program after a failed write to the console or the log: one line on standard error
// naming the file and the system's error text; exit status is the error number.
[[noreturn]] void RunTimeIOError(const std::string& fileName, TSysError error);

// ---- process --------------------------------------------------------------------------------

// The program's arguments, without its own name. On Windows they come from the wide command line
// as UTF-8, so that names outside the ANSI code page arrive intact.
std::vector<std::string> ProgramArgs(int argc, char** argv);

void GiveUpTimeSlice();
std::string OsLine();            // "Betriebssystem: Linux 6.1.0-18-amd64" / "... Windows 10.0"
std::string_view BuildSuffix();  // "Linux" or "Win32": ends the version texts
std::string ExecutablePath();    // of the running program
// Where a node keeps its configuration when the program's own directory holds none, ending in a
// separator: "/etc/korvant/"; on Windows "KORVANT\" in the machine's application data folder
// (C:\ProgramData\KORVANT\), empty if the system names no such folder. When the environment
// holds KORVANT_CONFIG_DIR (not empty), that directory takes the place of the system's: a node
// may keep its file elsewhere, and the tests point it into their own temporary directories.
std::string SystemConfigDir();
[[noreturn]] void ExitProcess(int status);   // low 8 bits reach the caller

}  // namespace korvant
