// The Windows layer: what the rest of the program relies on from the system, and the path rules
// of Windows users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <regex>

#include "base/text.h"
#include "config/config.h"
#include "pktgen.h"
#include "platform/platform.h"
#include "run_program.h"

namespace korvant {
namespace {

using testing::TTempDir;

// Gives the content as one string for direct comparison. It makes a single Read into a 4096-byte
// buffer and cuts the string to the count reported, so it suits only the short texts used here. A
// failed open comes back as "<missing>", which shows up plainly in a failed EXPECT_EQ.
std::string ReadAll(const std::string& name) {
  std::unique_ptr<TFile> file;
  if (SystemFileSystem().Open(name, TOpenMode::Read, file) != 0) return "<missing>";
  std::string bytes(4096, '\0');
  std::size_t got = 0;
  file->Read(bytes.data(), bytes.size(), got);
  bytes.resize(got);
  return bytes;
}

// The mode decides what becomes of earlier content, while the steps stay the same: open, write,
// sync, close. It returns void because the ASSERT macros need that; a failed one leaves this
// helper only, and the calling test goes on.
void WriteAll(const std::string& name, const std::string& bytes, TOpenMode mode) {
  std::unique_ptr<TFile> file;
  ASSERT_EQ(0, SystemFileSystem().Open(name, mode, file)) << name;
  std::size_t put = 0;
  ASSERT_EQ(0, file->Write(bytes.data(), bytes.size(), put));
  ASSERT_EQ(0, file->Sync());
  ASSERT_EQ(0, file->Close());
}

TEST(Win32Files, RenameAndExclusiveCreateNeverReplaceAnExistingFile) {
  TTempDir dir;
  pktgen::WriteFile(dir / "a", "old a");
  pktgen::WriteFile(dir / "b", "old b");
  EXPECT_TRUE(IsExistsError(SystemFileSystem().Rename(dir / "a", dir / "b")));
  // One name, any case.
  EXPECT_TRUE(IsExistsError(SystemFileSystem().Rename(dir / "a", dir / "B")));
  // Both contents are read back, since a refused rename must leave source and target as they were.
  EXPECT_EQ("old a", pktgen::ReadFile(dir / "a"));
  EXPECT_EQ("old b", pktgen::ReadFile(dir / "b"));
  std::unique_ptr<TFile> file;
  EXPECT_TRUE(IsExistsError(SystemFileSystem().Open(dir / "b", TOpenMode::CreateExclusive, file)));
  EXPECT_EQ(0, SystemFileSystem().Rename(dir / "a", dir / "c"));
  EXPECT_THAT(testing::ListDir(dir.Path()), ::testing::ElementsAre("b", "c"));
  EXPECT_EQ(0, SystemFileSystem().Delete(dir / "c"));
  // The same name a second time: deleting what is no longer there must be reported as an error,
  // not passed off as success.
  EXPECT_NE(0, SystemFileSystem().Delete(dir / "c"));
}

TEST(Win32Files, AppendWritesAtTheEndAndReadStopsThere) {
  TTempDir dir;
  WriteAll(dir / "LOG", "first\r\n", TOpenMode::CreateTruncate);
  // The file is opened anew, so the append has to find the end by itself. The line ends must come
  // back as the very bytes written, without translation.
  WriteAll(dir / "LOG", "second\r\n", TOpenMode::Append);
  EXPECT_EQ("first\r\nsecond\r\n", ReadAll(dir / "LOG"));
  // Three bytes go over fifteen (7 for the first line, 8 for the second); without truncation the
  // old tail would still follow "new".
  WriteAll(dir / "LOG", "new", TOpenMode::CreateTruncate);
  EXPECT_EQ("new", ReadAll(dir / "LOG"));
}

TEST(Win32Files, NamesOutsideTheAnsiCodePageWorkThroughout) {
  TTempDir dir;
  const std::string name = "\xCE\xA9-\xD0\x96-\xE2\x82\xAC.pkt";   // Omega, Zhe, Euro in UTF-8
  WriteAll(dir / name, "wide", TOpenMode::CreateExclusive);
  std::vector<std::string> names;
  ASSERT_EQ(0, SystemFileSystem().ListDir(dir.Path(), names));
  EXPECT_THAT(names, ::testing::ElementsAre(name));
  EXPECT_EQ(TEntryKind::Regular, SystemFileSystem().Kind(dir / name));
  // Asks the standard library instead of SystemFileSystem. If Open and ListDir misread the UTF-8
  // bytes in the same way, the checks above would still agree with each other, but the name on
  // disk would be a different one.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.Path()) /
                                      std::filesystem::path(u8"\u03A9-\u0416-\u20AC.pkt")));
  EXPECT_EQ(0, SystemFileSystem().Rename(dir / name, dir / (name + ".PK$")));
  EXPECT_EQ("wide", ReadAll(dir / (name + ".PK$")));
}

TEST(Win32Files, KindTellsDirectoriesAndPassesOverHiddenFiles) {
  TTempDir dir;
  pktgen::WriteFile(dir / "PLAIN.PKT", "x");
  pktgen::WriteFile(dir / "HIDDEN.PKT", "x");
  ASSERT_TRUE(::SetFileAttributesA((dir / "HIDDEN.PKT").c_str(), FILE_ATTRIBUTE_HIDDEN));
  std::filesystem::create_directory(dir / "D.PKT");
  EXPECT_EQ(TEntryKind::Regular, SystemFileSystem().Kind(dir / "plain.pkt"));   // any letter case
  // A hidden file counts as Other although it exists, and so FileExists below denies it too.
  EXPECT_EQ(TEntryKind::Other, SystemFileSystem().Kind(dir / "HIDDEN.PKT"));
  EXPECT_EQ(TEntryKind::Directory, SystemFileSystem().Kind(dir / "D.PKT"));
  EXPECT_EQ(TEntryKind::Missing, SystemFileSystem().Kind(dir / "NONE.PKT"));
  EXPECT_TRUE(FileExists(SystemFileSystem(), dir / "Plain.Pkt"));
  EXPECT_FALSE(FileExists(SystemFileSystem(), dir / "HIDDEN.PKT"));
  std::unique_ptr<TFile> file;
  EXPECT_NE(0, SystemFileSystem().Open(dir / "D.PKT", TOpenMode::Read, file));
}

TEST(Win32Files, ExamineTellsKindAndIdentityAsKindAndIdentifyDo) {
  TTempDir dir;
  pktgen::WriteFile(dir / "PLAIN.PKT", "12345");
  pktgen::WriteFile(dir / "HIDDEN.PKT", "x");
  ASSERT_TRUE(::SetFileAttributesA((dir / "HIDDEN.PKT").c_str(), FILE_ATTRIBUTE_HIDDEN));
  std::filesystem::create_directory(dir / "D.PKT");
  for (const char* name : {"PLAIN.PKT", "HIDDEN.PKT", "D.PKT"}) {
    SCOPED_TRACE(name);
    // Missing is the right answer for none of the three names, so an Examine that forgot to set
    // the kind would be noticed.
    TEntryKind kind = TEntryKind::Missing;
    TFileIdentity seen, identified;
    ASSERT_EQ(0, SystemFileSystem().Examine(dir / name, kind, seen));
    EXPECT_EQ(SystemFileSystem().Kind(dir / name), kind);
    ASSERT_EQ(0, SystemFileSystem().Identify(dir / name, identified));
    EXPECT_EQ(identified, seen);
  }
  // Starts with a wrong value on purpose: the failing call must still set the kind to Missing.
  TEntryKind kind = TEntryKind::Regular;
  TFileIdentity seen;
  EXPECT_NE(0, SystemFileSystem().Examine(dir / "NONE.PKT", kind, seen));
  EXPECT_EQ(TEntryKind::Missing, kind);
}

// A file another handle may write is not opened; any other is opened and reads from its start.
TEST(Win32Files, OpenUnlessWrittenOpensOnlyAFileNoWriterHolds) {
  TTempDir dir;
  pktgen::WriteFile(dir / "A.PKT", "header and more");
  std::unique_ptr<TFile> file;
  bool writing = true;
  {
    // This handle shares reading, writing and deleting, so the refusal cannot come from its share
    // mode; it has to come from OpenUnlessWritten itself.
    HANDLE writer = ::CreateFileA((dir / "A.PKT").c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    // Set to the opposite of what is expected, so that the call has to set it.
    writing = false;
    // A file held by a writer is an outcome and not an error: the result is 0, with the flag set
    // and no file handed over. EXPECT is used up to the end of the block so that a failure still
    // reaches CloseHandle.
    EXPECT_EQ(0, SystemFileSystem().OpenUnlessWritten(dir / "A.PKT", file, writing));
    ::CloseHandle(writer);
    EXPECT_TRUE(writing);
    EXPECT_EQ(nullptr, file);
  }
  // The flag is still true from the block above, so this call must clear it.
  ASSERT_EQ(0, SystemFileSystem().OpenUnlessWritten(dir / "A.PKT", file, writing));
  EXPECT_FALSE(writing);
  ASSERT_NE(nullptr, file);
  char buf[6];
  std::size_t got = 0;
  EXPECT_EQ(0, file->Read(buf, sizeof buf, got));
  EXPECT_EQ("header", std::string(buf, got));
  EXPECT_EQ(0, file->Close());
  // Emptied first, so that the null check at the end shows that a failed open hands nothing over.
  file.reset();
  EXPECT_NE(0, SystemFileSystem().OpenUnlessWritten(dir / "NONE.PKT", file, writing));
  EXPECT_FALSE(writing);
  EXPECT_EQ(nullptr, file);
}

TEST(Win32Files, TheLockIsExclusiveAndLeavesNoFileBehind) {
  TTempDir dir;
  const std::string name = dir / "KORVANT.LCK";
  {
    // The lock lives as long as this object. The end of the block releases it, and only then may
    // the file be gone and the name be locked again.
    std::unique_ptr<TFileLock> first;
    ASSERT_EQ(0, SystemFileSystem().Lock(name, first));
    std::unique_ptr<TFileLock> second;
    EXPECT_TRUE(IsBusyError(SystemFileSystem().Lock(name, second)));
    EXPECT_TRUE(IsBusyError(SystemFileSystem().Lock(dir / "korvant.lck", second)));
    EXPECT_EQ(nullptr, second);
  }
  EXPECT_FALSE(std::filesystem::exists(name));
  std::unique_ptr<TFileLock> again;
  EXPECT_EQ(0, SystemFileSystem().Lock(name, again));
}

TEST(Win32Files, OneDirectoryGivesOneCanonicalTextInAnySpelling) {
  TTempDir dir;
  std::filesystem::create_directory(dir / "Mail");
  const std::string canonical = CanonicalDir(dir / "Mail");
  ASSERT_FALSE(canonical.empty());
  EXPECT_EQ(canonical, CanonicalDir(dir / "MAIL\\"));
  EXPECT_EQ(canonical, CanonicalDir(dir / "mail/"));
  // The parent must differ; otherwise a function giving one fixed text would pass.
  EXPECT_NE(canonical, CanonicalDir(dir.Path()));
}

TEST(Win32Paths, BackslashSlashAndTheDriveColonEndTheDirectory) {
  struct TCase {
    std::string Path, Dir, Name, Ext;
  };
  // The last separator of either kind ends the directory, and the last dot starts the extension:
  // "a.b.pkt" gives "a.b" and ".pkt". A drive colon ends the directory without a backslash being
  // added, because "D:NAME.PKT" is relative to the current directory of drive D.
  const TCase cases[] = {
      {"C:\\MAIL\\IN\\0000FFFE.PKT", "C:\\MAIL\\IN\\", "0000FFFE", ".PKT"},
      {"C:/mail/in/a.b.pkt", "C:/mail/in/", "a.b", ".pkt"},
      {"in\\sub/x.pkt", "in\\sub/", "x", ".pkt"},
      {"D:NAME.PKT", "D:", "NAME", ".PKT"},
      {"D:", "D:", "", ""},
      {"\\\\server\\share\\LOG", "\\\\server\\share\\", "LOG", ""},
      {"PLAIN", "", "PLAIN", ""},
  };
  for (const TCase& c : cases) {
    const TPathParts parts = SplitPath(c.Path);
    EXPECT_EQ(c.Dir, parts.Dir) << c.Path;
    EXPECT_EQ(c.Name, parts.Name) << c.Path;
    EXPECT_EQ(c.Ext, parts.Ext) << c.Path;
  }
  EXPECT_EQ('\\', DirSeparator());
}

TEST(Win32Paths, ADirectoryValueWithoutAFinalSeparatorGetsABackslash) {
  TTempDir dir;
  struct TCase {
    std::string Value, Inbound;
  };
  // "D:" stays as it is: with a backslash it would mean the root of the drive instead of its
  // current directory.
  const TCase cases[] = {{"C:\\MAIL\\IN", "C:\\MAIL\\IN\\"},
                         {"C:\\MAIL\\IN\\", "C:\\MAIL\\IN\\"},
                         {"C:/mail/in/", "C:/mail/in/"},
                         {"D:", "D:"}};
  for (const TCase& c : cases) {
    TConfig config;
    // The value is glued to its switch, as in "/IC:\MAIL\IN".
    config.LoadConfig(SystemFileSystem(), {"/I" + c.Value}, dir / "korvant.exe", dir.Path());
    EXPECT_EQ(c.Inbound, config.Inbound) << c.Value;
  }
}

TEST(Win32System, VersionAndSystemLinesNameWindows) {
  EXPECT_EQ("Win32", BuildSuffix());
  EXPECT_TRUE(std::regex_match(OsLine(), std::regex("Betriebssystem: Windows [0-9]+\\.[0-9]+")))
      << OsLine();
  EXPECT_GT(SystemAvailableMemory(), 0);
  const std::string exe = ExecutablePath();
  // The extension is compared in upper case, since the system may report the program's name in
  // either.
  EXPECT_EQ(".EXE", UpCaseStr(SplitPath(exe).Ext)) << exe;
  EXPECT_EQ(TEntryKind::Regular, SystemFileSystem().Kind(exe));
  const double before = SystemClock().MonotonicSeconds();
  GiveUpTimeSlice();
  // Equal readings are allowed, because giving up the time slice may return at once.
  EXPECT_GE(SystemClock().MonotonicSeconds(), before);
}

// The system-wide configuration lives in the machine's application data folder, whatever the
// caller's environment says that folder is.
TEST(Win32System, TheSystemConfigurationFolderIsTheMachinesAndNotTheEnvironments) {
  const std::string dir = SystemConfigDir();
  EXPECT_TRUE(std::regex_match(dir, std::regex("[A-Za-z]:\\\\.+\\\\KORVANT\\\\"))) << dir;
  wchar_t saved[MAX_PATH] = L"";
  // The result is kept because 0 means there was no value to save. The restore then passes
  // nullptr, which removes the variable instead of leaving it set to "X:\elsewhere" for later
  // tests in this process.
  const DWORD had = ::GetEnvironmentVariableW(L"ProgramData", saved, MAX_PATH);
  ::SetEnvironmentVariableW(L"ProgramData", L"X:\\elsewhere");
  // The same folder must come back while the variable points elsewhere, which shows that the
  // variable is not what decides it.
  EXPECT_EQ(dir, SystemConfigDir());
  ::SetEnvironmentVariableW(L"ProgramData", had > 0 && had < MAX_PATH ? saved : nullptr);
}

}  // namespace
}  // namespace korvant
