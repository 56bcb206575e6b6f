// The order at the end of a run: every new packet is flushed to disk (each began its way there
// when it was closed), the outbound directory's entries are flushed, the journal is written and flushed;
// then the new packets are renamed to ".PKT" and the directory flushed; only then are the old
// packets deleted or renamed, their directory flushed, and the journal removed. A run that stops
// anywhere before the journal exists leaves ".$KT" files only, which the next start removes; one
// that stops after it is finished from the journal by the next start. When a rename or deletion
// fails, the journal stays, and the next start completes the work before anything else.
#include "run/packet_swap.h"

#include <cstdint>

#include "log/log_file.h"
#include "log/text.h"
#include "run/fatal_exit.h"
#include "run/journal.h"

namespace korvant {
namespace {

void ConsoleAndLog(std::uint8_t level, const std::string& text) {
  ConsoleLine(text);
  Log().WriteLog(level, text);
}

bool IsTempPacketName(const std::string& name) {
  if (name.size() != 12 || UpCaseStr(name.substr(8)) != ".$KT") return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (HexDigits.find(UpCaseStr(name.substr(i, 1))) == std::string_view::npos) return false;
  }
  return true;
}

bool SameContent(const std::string& a, const std::string& b) {
  std::unique_ptr<TFile> fa, fb;
  if (FileSystem().Open(a, TOpenMode::Read, fa) != 0) return false;
  if (FileSystem().Open(b, TOpenMode::Read, fb) != 0) return false;
  char ba[8192], bb[8192];
  for (;;) {
    std::size_t ga = 0, gb = 0;
    if (fa->Read(ba, sizeof ba, ga) != 0 || fb->Read(bb, sizeof bb, gb) != 0) return false;
    if (ga != gb || std::string_view(ba, ga) != std::string_view(bb, gb)) return false;
    if (ga < sizeof ba) return true;
  }
}

// The next ".PKT" name by number (8 hexadecimal digits) that neither a ".PKT" nor a ".$KT" file
// holds; a name that is no such number gets NAME.1.PKT, NAME.2.PKT ...
std::string FreePacketName(const std::string& taken) {
  const TPathParts parts = SplitPath(taken);
  std::uint32_t number = 0;
  bool hex = parts.Name.size() == 8;
  for (char ch : parts.Name) {
    const std::size_t digit = HexDigits.find(UpCaseStr(std::string(1, ch))[0]);
    if (digit == std::string_view::npos) hex = false;
    number = number * 16 + static_cast<std::uint32_t>(digit & 15);
  }
  for (std::uint32_t n = 1; n < 100000; ++n) {
    const std::string base = parts.Dir + (hex ? HexStr(number + n, 8) : parts.Name + "." + IntToStr(n));
    if (FileSystem().Kind(base + ".PKT") == TEntryKind::Missing &&
        FileSystem().Kind(base + ".$KT") == TEntryKind::Missing)
      return base + ".PKT";
  }
  return {};
}

// Carries out one entry of a journal left by an interrupted run; steps already done are passed.
TSysError CompleteEntry(const TJournalEntry& entry) {
  if (FileSystem().Kind(entry.From) == TEntryKind::Missing) return 0;   // done before
  if (entry.Kind == TJournalEntry::TKind::OldPacket) {
    if (entry.Delete) return FileSystem().Delete(entry.From);
    std::string newName;
    const TSysError error = RenameFree(entry.From, ".PK$", newName);
    if (error == 0) ConsoleAndLog(0, NameAndExt(entry.From) + " umbenannt in " + NameAndExt(newName));
    return error;
  }
  TSysError error = FileSystem().Rename(entry.From, entry.To);
  if (!IsExistsError(error)) return error;
  // A rename that was half done leaves the same bytes under both names.
  if (SameContent(entry.From, entry.To)) return FileSystem().Delete(entry.From);
  const std::string other = FreePacketName(entry.To);
  if (other.empty()) return error;
  error = FileSystem().Rename(entry.From, other);
  if (error == 0) NoteFreeName(entry.To, entry.From, other);
  return error;
}

void SyncDirs(const std::vector<TJournalEntry>& entries) {
  std::vector<std::string> dirs;
  for (const TJournalEntry& e : entries) {
    const std::string dir = SplitPath(e.From).Dir;
    bool seen = false;
    for (const std::string& d : dirs) seen = seen || d == dir;
    if (!seen) dirs.push_back(dir);
  }
  for (const std::string& dir : dirs) (void)FileSystem().SyncDir(dir);
}

void CleanUpTempPackets(const std::string& outbound) {
  std::vector<std::string> names;
  if (FileSystem().ListDir(outbound, names) != 0) return;
  for (const std::string& name : names) {
    if (name == JournalTempName || IsTempPacketName(name)) {
      if (FileSystem().Delete(outbound + name) == 0)
        ConsoleAndLog(0, "Datei " + outbound + name + " eines abgebrochenen Laufs gel\x94scht");
    }
  }
  (void)FileSystem().SyncDir(outbound);
}

}  // namespace

void LockRunDirectories(const std::string& inbound, const std::string& outbound) {
  // Static, so that they are given up at exit also after FatalExit, which does not return.
  static std::vector<std::unique_ptr<TFileLock>> locks;
  std::vector<std::string> held;
  for (const std::string& dir : {outbound, inbound}) {
    if (!dir.empty() && FileSystem().Kind(dir) != TEntryKind::Directory)
      FatalExit(ErrNoDirectory, "Verzeichnis [" + dir + "] nicht gefunden !");
    const std::string canonical = CanonicalDir(dir);
    bool same = false;
    for (const std::string& h : held) same = same || h == canonical;
    if (same) continue;
    held.push_back(canonical);
    std::unique_ptr<TFileLock> lock;
    const std::string lockName = dir + LockFileName;
    const TSysError error = FileSystem().Lock(lockName, lock);
    if (IsBusyError(error))
      FatalExit(ErrRunActive, "Ein anderer KORVANT-Lauf arbeitet bereits in [" +
                                  (dir.empty() ? std::string("./") : dir) + "] !");
    if (error != 0)
      FatalExit(ErrFileAccess, "Fehler beim Anlegen der Sperrdatei [" + lockName + "] !\r" +
                                   SysErrorText(error));
    locks.push_back(std::move(lock));
  }
}

void RecoverInterruptedRun(const std::string& outbound) {
  std::vector<TJournalEntry> entries;
  TSysError error = 0;
  const std::string journal = outbound + JournalName;
  switch (ReadJournal(outbound, entries, error)) {
    case TJournalState::None:
      CleanUpTempPackets(outbound);
      return;
    case TJournalState::Damaged:
      FatalExit(ErrFileAccess, "Journal [" + journal + "] ist nicht lesbar !" +
                                   (error != 0 ? "\r" + SysErrorText(error) : std::string()));
    case TJournalState::Complete:
      break;
  }
  ConsoleAndLog(0, "Unterbrochener Lauf wird abgeschlossen: [" + journal + "]");
  for (const TJournalEntry& entry : entries) {
    error = CompleteEntry(entry);
    if (error != 0) {
      FatalExit(ErrFileAccess, "Unterbrochener Lauf kann nicht abgeschlossen werden [" +
                                   entry.From + "] !\r" + SysErrorText(error));
    }
  }
  SyncDirs(entries);
  error = RemoveJournal(outbound);
  if (error != 0)
    FatalExit(ErrFileAccess, "Fehler beim L\x94schen der Datei [" + journal + "] !\r" +
                                 SysErrorText(error));
  ConsoleAndLog(0, "Unterbrochener Lauf abgeschlossen");
}

void ReplacePackets(TPKTFileList& newPackets, TPKTFileList& oldPackets,
                    const std::vector<bool>& kept, const TConfig& config) {
  const std::string& outbound = config.Outbound;
  // Every new packet is on disk, and its name in the directory, before the journal can promise
  // them: the old packets are touched only once every new one exists, also after a power cut.
  for (std::size_t i = 0; i < newPackets.Count(); ++i) {
    const std::string& name = newPackets.At(i).GetFileName();
    std::unique_ptr<TFile> file;
    TSysError error = FileSystem().Open(name, TOpenMode::Read, file);
    if (error == 0) error = file->Sync();
    if (error != 0)
      FatalExit(ErrFileAccess, "Fehler beim Schreiben in Datei [" + name + "] !\r" +
                                   SysErrorText(error));
    (void)file->Close();
  }
  TSysError code = FileSystem().SyncDir(outbound);
  if (code != 0)
    FatalExit(ErrFileAccess, "Fehler beim Sichern des Verzeichnisses [" + outbound + "] !\r" +
                                 SysErrorText(code));
  std::vector<TJournalEntry> entries;
  for (std::size_t i = 0; i < newPackets.Count(); ++i) {
    const std::string& name = newPackets.At(i).GetFileName();
    const TPathParts parts = SplitPath(name);
    entries.push_back({TJournalEntry::TKind::NewPacket, name, parts.Dir + parts.Name + ".PKT"});
  }
  for (std::size_t i = 0; i < oldPackets.Count(); ++i) {
    entries.push_back({TJournalEntry::TKind::OldPacket, oldPackets.At(i).GetFileName(), "",
                       config.DeleteOldPkts && !kept[i]});
  }
  code = WriteJournal(outbound, entries);
  if (code != 0)
    FatalExit(ErrFileAccess, "Fehler beim Schreiben der Datei [" + outbound + JournalName +
                                 "] !\r" + SysErrorText(code));

  code = RenameAll(newPackets, ".PKT");
  (void)FileSystem().SyncDir(outbound);
  ConsoleAndLog(0, code != 0 ? "Fehler " + IntToStr(code) + " beim Umbenennen der neuen PKTs!"
                             : "Tempor\x84r erzeugte *.$KT in *.PKT umbenannt");
  bool done = code == 0;
  if (done) {
    if (!config.DeleteOldPkts) {
      code = RenameAll(oldPackets, ".PK$", true);
      ConsoleAndLog(0, code != 0 ? "Fehler " + IntToStr(code) + " beim Umbenennen der alten PKTs!"
                                 : "Alte *.PKT in *.PK$ umbenannt");
      done = code == 0;
    } else {
      TPKTFileList keep;
      TPKTFileList drop;
      for (std::size_t i = oldPackets.Count(); i-- > 0;) {
        (kept[i] ? keep : drop).Insert(oldPackets.Take(i));
      }
      if (!drop.Empty()) {
        code = DeleteAll(drop);
        ConsoleAndLog(0, code != 0 ? "Fehler " + IntToStr(code) + " beim L\x94schen der alten PKTs!"
                                   : "Alte *.PKT gel\x94scht");
        // DeleteAll tells only the last file's result; what is still there is not done.
        for (std::size_t i = 0; i < drop.Count(); ++i)
          done = done && FileSystem().Kind(drop.At(i).GetFileName()) == TEntryKind::Missing;
      }
      if (!keep.Empty()) {
        for (std::size_t i = 0; i < keep.Count(); ++i) {
          ConsoleAndLog(1, "Datei " + NameAndExt(keep.At(i).GetFileName()) +
                               " nicht vollst\x84ndig gelesen, wird nicht gel\x94scht");
        }
        code = RenameAll(keep, ".PK$", true);
        ConsoleAndLog(0, code != 0 ? "Fehler " + IntToStr(code) + " beim Umbenennen der alten PKTs!"
                                   : "Unvollst\x84ndige *.PKT in *.PK$ umbenannt");
        done = done && code == 0;
      }
      while (!drop.Empty()) oldPackets.Insert(drop.Take(0));
      while (!keep.Empty()) oldPackets.Insert(keep.Take(0));
    }
    (void)FileSystem().SyncDir(config.Inbound);
  }
  if (done) {
    code = RemoveJournal(outbound);
    if (code == 0) return;
  }
  ConsoleAndLog(0, "Journal [" + outbound + JournalName +
                       "] bleibt erhalten; der n\x84" "chste Lauf schlie\xE1t die Arbeit ab");
}

}  // namespace korvant
