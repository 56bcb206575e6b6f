// The Windows file layer: handles of the wide-character API, GetLastError as the result of every
// call. Files are opened with every sharing right, so that, as on Linux, a file may be read,
// renamed or deleted while another handle to it is open.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/win32/wide_names.h"

namespace korvant {
namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile call is given.
constexpr std::size_t MaxChunk = 1u << 30;

TSysError LastError() {
  const DWORD error = ::GetLastError();
  return error != 0 ? static_cast<TSysError>(error) : ERROR_GEN_FAILURE;
}

class TWin32File final : public TFile {
 public:
  TWin32File(HANDLE handle, bool append, std::wstring readOnlyName)
      : Handle_(handle), Append_(append), ReadOnlyName_(std::move(readOnlyName)) {}
  ~TWin32File() override {
    if (Handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(Handle_);
  }

  TSysError Read(void* dest, std::size_t count, std::size_t& got) override {
    got = 0;
    auto* out = static_cast<char*>(dest);
    while (got < count) {
      const DWORD want = static_cast<DWORD>(std::min(count - got, MaxChunk));
      DWORD n = 0;
      if (!::ReadFile(Handle_, out + got, want, &n, nullptr)) return LastError();
      if (n == 0) break;
      got += n;
    }
    return 0;
  }

  TSysError Write(const void* src, std::size_t count, std::size_t& put) override {
    put = 0;
    const auto* in = static_cast<const char*>(src);
    // An appended log may be shared with another writer: every write starts at the end.
    if (Append_) {
      LARGE_INTEGER zero{};
      if (!::SetFilePointerEx(Handle_, zero, nullptr, FILE_END)) return LastError();
    }
    while (put < count) {
      const DWORD want = static_cast<DWORD>(std::min(count - put, MaxChunk));
      DWORD n = 0;
      if (!::WriteFile(Handle_, in + put, want, &n, nullptr)) return LastError();
      if (n == 0) return ERROR_HANDLE_DISK_FULL;
      put += n;
    }
    return 0;
  }

  TSysError Seek(std::uint64_t pos) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(pos);
    return ::SetFilePointerEx(Handle_, to, nullptr, FILE_BEGIN) ? 0 : LastError();
  }

  // FlushFileBuffers wants a handle with the right to write; a file opened for reading is
  // flushed through a second handle of that kind, which reaches the same cached data.
  TSysError Sync() override {
    if (ReadOnlyName_.empty()) return ::FlushFileBuffers(Handle_) ? 0 : LastError();
    HANDLE writer = ::CreateFileW(ReadOnlyName_.c_str(), GENERIC_WRITE, ShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) {
      const TSysError error = LastError();
      // A file that takes no writing (read-only attribute) has nothing unwritten either.
      return error == ERROR_ACCESS_DENIED ? 0 : error;
    }
    const TSysError error = ::FlushFileBuffers(writer) ? 0 : LastError();
    ::CloseHandle(writer);
    return error;
  }

  TSysError Close() override {
    HANDLE handle = Handle_;
    Handle_ = INVALID_HANDLE_VALUE;
    if (handle != INVALID_HANDLE_VALUE && !::CloseHandle(handle)) return LastError();
    return 0;
  }

  TSysError Size(std::uint64_t& size) override {
    LARGE_INTEGER now;
    if (!::GetFileSizeEx(Handle_, &now)) return LastError();
    size = static_cast<std::uint64_t>(now.QuadPart);
    return 0;
  }

  TSysError Truncate(std::uint64_t size) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(Handle_, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(Handle_))
      return LastError();
    return 0;
  }

 private:
  HANDLE Handle_;
  bool Append_;
  std::wstring ReadOnlyName_;   // the name, for a file opened for reading only
};

// The lock is the lock file itself, opened without sharing: no other process can open it while
// it is held. It goes away with the handle, so a run leaves none behind, even one that was ended
// by force.
class TWin32FileLock final : public TFileLock {
 public:
  explicit TWin32FileLock(HANDLE handle) : Handle_(handle) {}
  ~TWin32FileLock() override { ::CloseHandle(Handle_); }

 private:
  HANDLE Handle_;
};

// `dir` followed by a separator when it needs one to take a name ("" and "C:" do not).
std::wstring DirPrefix(const std::string& dir) {
  std::wstring wide = WideName(dir);
  if (!dir.empty() && !IsDirSeparator(dir.back())) wide += L'\\';
  return wide;
}

// ---- the log ----------------------------------------------------------------------------------
//
// The log is kept open for the run, so that its name cannot be given another file meanwhile. A
// reparse point at its name (a symbolic link, a junction) is opened as itself and refused, and
// only a file on a disk is taken.

TSysError OpenLogFile(const std::string& name, std::unique_ptr<TFile>& file,
                      TLogRefusal& refusal) {
  refusal = TLogRefusal::None;
  const std::wstring wide = WideName(name);
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const TSysError error = LastError();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        refusal = TLogRefusal::Link;
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        refusal = TLogRefusal::Directory;
      }
    }
    return error;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    const TSysError error = LastError();
    ::CloseHandle(handle);
    return error;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    refusal = TLogRefusal::Link;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    refusal = TLogRefusal::Directory;
  } else if (::GetFileType(handle) != FILE_TYPE_DISK) {
    refusal = TLogRefusal::NotRegular;
  }
  if (refusal != TLogRefusal::None) {
    ::CloseHandle(handle);
    return ERROR_ACCESS_DENIED;
  }
  file = std::make_unique<TWin32File>(handle, true, std::wstring());
  return 0;
}

class TWin32FileSystem final : public TFileSystem {
 public:
  TSysError Open(const std::string& name, TOpenMode mode, std::unique_ptr<TFile>& file) override {
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
      case TOpenMode::Read: access = GENERIC_READ; break;
      case TOpenMode::ReadOwn: access = GENERIC_READ; break;
      case TOpenMode::ReadWrite: break;
      case TOpenMode::CreateTruncate: disposition = CREATE_ALWAYS; break;
      case TOpenMode::CreateExclusive: disposition = CREATE_NEW; break;
      case TOpenMode::Append: access = GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    }
    const std::wstring wide = WideName(name);
    // The program's own files are opened as what stands at the name: a reparse point (a link
    // planted there) is refused instead of followed.
    const bool own = mode != TOpenMode::Read && mode != TOpenMode::Append;
    HANDLE handle = ::CreateFileW(wide.c_str(), access, ShareAll, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                                  nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    if (own) {
      BY_HANDLE_FILE_INFORMATION info;
      if (!::GetFileInformationByHandle(handle, &info) ||
          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(handle);
        return ERROR_CANT_ACCESS_FILE;
      }
    }
    // Devices ("NUL", "COM1") open like files; as a packet or a log they are none.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      ::CloseHandle(handle);
      return ERROR_ACCESS_DENIED;
    }
    file = std::make_unique<TWin32File>(
        handle, mode == TOpenMode::Append,
        mode == TOpenMode::Read || mode == TOpenMode::ReadOwn ? wide : std::wstring());
    return 0;
  }

  TSysError Rename(const std::string& from, const std::string& to) override {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
    return ::MoveFileExW(WideName(from).c_str(), WideName(to).c_str(), 0) ? 0 : LastError();
  }

  TSysError Delete(const std::string& name) override {
    return ::DeleteFileW(WideName(name).c_str()) ? 0 : LastError();
  }

  TSysError ListDir(const std::string& dir, std::vector<std::string>& names) override {
    names.clear();
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW((DirPrefix(dir) + L"*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      const TSysError error = LastError();
      return error == ERROR_FILE_NOT_FOUND ? 0 : error;   // a drive's empty root
    }
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Utf8Name(name));
    } while (::FindNextFileW(search, &found));
    const TSysError error = LastError();
    ::FindClose(search);
    return error == ERROR_NO_MORE_FILES ? 0 : error;
  }

  TEntryKind Kind(const std::string& name) override {
    if (name.empty()) return TEntryKind::Missing;
    const DWORD attributes = ::GetFileAttributesW(WideName(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return TEntryKind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TEntryKind::Directory;
    // Hidden and system files are what a search for ordinary files passes over, as under DOS.
    if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE))
      return TEntryKind::Other;
    return TEntryKind::Regular;
  }

  TSysError Lock(const std::string& name, std::unique_ptr<TFileLock>& lock) override {
    HANDLE handle = ::CreateFileW(WideName(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    lock = std::make_unique<TWin32FileLock>(handle);
    return 0;
  }

  // Windows has no call that makes a directory's entries durable for an ordinary process; NTFS
  // journals them itself. Flushing the directory's handle is still asked for, and does no harm
  // where the file system refuses it.
  TSysError SyncDir(const std::string& dir) override {
    HANDLE handle = ::CreateFileW(dir.empty() ? L"." : WideName(dir).c_str(), GENERIC_READ,
                                  ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    ::FlushFileBuffers(handle);
    ::CloseHandle(handle);
    return 0;
  }

  TSysError OpenLog(const std::string& name, std::unique_ptr<TFile>& file,
                    TLogRefusal& refusal) override {
    return OpenLogFile(name, file, refusal);
  }

  // Defined further down.
  TSysError Identify(const std::string& name, TFileIdentity& identity) override;
  TSysError FinishStartedSyncs(std::string& failedName) override;
  bool OpenForWriting(const std::string& name) override;
  TSysError OpenUnlessWritten(const std::string& name, std::unique_ptr<TFile>& file,
                              bool& writing) override;
  TEntryKind NameKind(const std::string& name) override;
  TSysError Examine(const std::string& name, TEntryKind& kind, TFileIdentity& identity) override;
  TSysError OpenFound(const std::string& name, std::unique_ptr<TFile>& file, TEntryKind& kind,
                      TFileIdentity& identity, bool& writing) override;
};

TWin32FileSystem SystemFs;

}  // namespace

long FileOwnerId(const std::string&) { return -1; }

bool RunningAsSuperUser() { return false; }
long RunningUserId() { return -1; }
std::string UserName(long) { return {}; }

std::string CanonicalDir(const std::string& dir) {
  const std::wstring wide = dir.empty() ? std::wstring(L".") : WideName(dir);
  HANDLE handle = ::CreateFileW(wide.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::wstring path;
  if (handle != INVALID_HANDLE_VALUE) {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = ::GetFinalPathNameByHandleW(handle, buf, sizeof buf / sizeof buf[0],
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(handle);
    if (n > 0 && n < sizeof buf / sizeof buf[0]) path.assign(buf, n);
  }
  if (path.empty()) {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = ::GetFullPathNameW(wide.c_str(), sizeof buf / sizeof buf[0], buf, nullptr);
    if (n == 0 || n >= sizeof buf / sizeof buf[0]) return {};
    path.assign(buf, n);
  }
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  // The file system ignores letter case, so two spellings of a directory must give one text.
  ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  return Utf8Name(path);
}

TSysError TWin32FileSystem::Identify(const std::string& name, TFileIdentity& identity) {
  HANDLE handle = ::CreateFileW(WideName(name).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = ::GetFileInformationByHandle(handle, &info);
  const TSysError error = ok ? 0 : LastError();
  ::CloseHandle(handle);
  if (!ok) return error;
  identity.Device = info.dwVolumeSerialNumber;
  identity.Inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.Size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  // 100-nanosecond steps since 1601 to nanoseconds since 1970.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  identity.ModTime = (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
  return 0;
}

// Windows starts nothing early: every file is flushed by its Sync.
TSysError TWin32FileSystem::FinishStartedSyncs(std::string& failedName) {
  failedName.clear();
  return 0;
}

bool TWin32FileSystem::OpenForWriting(const std::string& name) {
  // Sharing only reading is refused while another handle may write.
  HANDLE handle = ::CreateFileW(WideName(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(handle);
  return false;
}

// Windows keeps its two openings: the share mode that denies writers is the question, and a
// handle that holds it would refuse a writer for as long as the header is read.
TSysError TWin32FileSystem::OpenUnlessWritten(const std::string& name,
                                              std::unique_ptr<TFile>& file, bool& writing) {
  writing = SystemFs.OpenForWriting(name);
  if (writing) return 0;
  return SystemFs.Open(name, TOpenMode::Read, file);
}

TEntryKind TWin32FileSystem::NameKind(const std::string& name) {
  if (name.empty()) return TEntryKind::Missing;
  const DWORD attributes = ::GetFileAttributesW(WideName(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TEntryKind::Missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return TEntryKind::Link;
  return SystemFs.Kind(name);
}

// Kind looks at the name itself, the identity at the file it leads to; both are kept as they are.
// Files have no owner here that a link could differ from.
TSysError TWin32FileSystem::Examine(const std::string& name, TEntryKind& kind,
                                    TFileIdentity& identity) {
  kind = SystemFs.Kind(name);
  if (kind == TEntryKind::Missing) return ERROR_FILE_NOT_FOUND;
  const TSysError error = SystemFs.Identify(name, identity);
  if (error != 0) kind = TEntryKind::Missing;
  return error;
}

// The look and the opening one after the other, as discovery made them before: the file opened
// denies writers, so it is not kept past its header (KeepableFiles is 0 here).
TSysError TWin32FileSystem::OpenFound(const std::string& name, std::unique_ptr<TFile>& file,
                                      TEntryKind& kind, TFileIdentity& identity, bool& writing) {
  writing = false;
  TSysError error = Examine(name, kind, identity);
  if (error != 0 || kind != TEntryKind::Regular) return error;
  error = OpenUnlessWritten(name, file, writing);
  if (error != 0) kind = TEntryKind::Missing;
  return error;
}

std::size_t KeepableFiles(std::size_t) { return 0; }

TSysError TFile::ReadAt(std::uint64_t pos, void* dest, std::size_t count, std::size_t& got) {
  got = 0;
  if (const TSysError error = Seek(pos)) return error;
  return Read(dest, count, got);
}

TSysError TFile::Size(std::uint64_t& size) {
  static_cast<void>(size);
  return ERROR_NOT_SUPPORTED;
}

TSysError TFile::Truncate(std::uint64_t size) {
  static_cast<void>(size);
  return ERROR_NOT_SUPPORTED;
}

// What OpenLogFile meets at the name, from its attributes; an existing file is opened for writing
// and closed again unwritten, which changes neither its bytes nor its times.
TSysError ProbeLog(const std::string& name, TLogRefusal& refusal) {
  refusal = TLogRefusal::None;
  if (name.empty()) return ERROR_PATH_NOT_FOUND;
  const std::wstring wide = WideName(name);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A missing file in a directory that exists is created on opening.
    const TSysError error = LastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    refusal = TLogRefusal::Link;
    return ERROR_ACCESS_DENIED;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    refusal = TLogRefusal::Directory;
    return ERROR_ACCESS_DENIED;
  }
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  ::CloseHandle(handle);
  if (!disk) {
    refusal = TLogRefusal::NotRegular;
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

TFileSystem& SystemFileSystem() { return SystemFs; }

bool IsDirSeparator(char ch) { return ch == '\\' || ch == '/' || ch == ':'; }
char DirSeparator() { return '\\'; }

bool IsExistsError(TSysError error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}
bool IsBusyError(TSysError error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}
bool IsAccessError(TSysError error) { return error == ERROR_ACCESS_DENIED; }

std::string SysErrorText(TSysError error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  if (message.empty()) return "Fehler " + std::to_string(error);
  // The text joins the program's own, which are code page 437.
  const int size = static_cast<int>(message.size());
  const int count = ::WideCharToMultiByte(437, 0, message.data(), size, nullptr, 0, nullptr,
                                          nullptr);
  std::string cp437(static_cast<std::size_t>(count > 0 ? count : 0), '?');
  if (count > 0)
    ::WideCharToMultiByte(437, 0, message.data(), size, cp437.data(), count, nullptr, nullptr);
  return cp437;
}

}  // namespace korvant
