// Journal format: a first line "KORVANT JOURNAL 2", one line per entry, and "END". Names are
// absolute and may hold any byte a file name can, blanks and line ends included, so each is
// written as its length, a colon and its bytes; an old packet's identity follows as four decimal
// numbers (device, inode, size in bytes, modification time in nanoseconds since 1970 UTC):
//   N <len>:<.$KT name> <len>:<.PKT name>
//   O D <len>:<name> <dev> <ino> <size> <mtime>      (delete)
//   O R <len>:<name> <dev> <ino> <size> <mtime>      (rename to .PK$)
// A journal of the first format ("KORVANT JOURNAL 1", left by an older program) has no identities
// and names as they were given; it is read and carried out as that program would have.
#include "run/journal.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "base/free_name.h"
#include "base/text.h"
#include "log/reporter.h"
#include "run/own_names.h"

namespace korvant {
namespace {

constexpr std::string_view FirstLine = "KORVANT JOURNAL 2\n";
constexpr std::string_view OldFirstLine = "KORVANT JOURNAL 1\n";
constexpr std::string_view LastLine = "END\n";

void PutName(std::string& out, const std::string& name) {
  out += std::to_string(name.size());
  out += ':';
  out += name;
}

// Reads "<len>:<bytes>" at `pos`.
bool GetName(const std::string& text, std::size_t& pos, std::string& name) {
  std::size_t length = 0;
  const char* begin = text.data() + pos;
  const char* end = text.data() + text.size();
  auto [next, ec] = std::from_chars(begin, end, length);
  if (ec != std::errc() || next == begin || next == end || *next != ':') return false;
  pos = static_cast<std::size_t>(next - text.data()) + 1;
  if (length == 0 || length > text.size() - pos) return false;
  name = text.substr(pos, length);
  pos += length;
  return true;
}

template <typename T>
bool GetNumber(const std::string& text, std::size_t& pos, T& value) {
  if (pos >= text.size() || text[pos] != ' ') return false;
  const char* begin = text.data() + pos + 1;
  auto [next, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc() || next == begin) return false;
  pos = static_cast<std::size_t>(next - text.data());
  return true;
}

bool Expect(const std::string& text, std::size_t& pos, std::string_view what) {
  if (text.compare(pos, what.size(), what) != 0) return false;
  pos += what.size();
  return true;
}

bool Parse(const std::string& text, std::vector<TJournalEntry>& entries) {
  std::size_t pos = 0;
  const bool withIdentity = Expect(text, pos, FirstLine);
  if (!withIdentity && !Expect(text, pos, OldFirstLine)) return false;
  while (pos < text.size()) {
    if (text.compare(pos, std::string::npos, LastLine) == 0) return true;
    TJournalEntry entry;
    if (Expect(text, pos, "N ")) {
      entry.Kind = TJournalEntry::TKind::NewPacket;
      if (!GetName(text, pos, entry.From) || !Expect(text, pos, " ") ||
          !GetName(text, pos, entry.To))
        return false;
    } else if (Expect(text, pos, "O ")) {
      entry.Kind = TJournalEntry::TKind::OldPacket;
      if (Expect(text, pos, "D ")) {
        entry.Delete = true;
      } else if (!Expect(text, pos, "R ")) {
        return false;
      }
      if (!GetName(text, pos, entry.From)) return false;
      if (withIdentity) {
        TFileIdentity id;
        if (!GetNumber(text, pos, id.Device) || !GetNumber(text, pos, id.Inode) ||
            !GetNumber(text, pos, id.Size) || !GetNumber(text, pos, id.ModTime))
          return false;
        entry.Identity = id;
      }
    } else {
      return false;
    }
    if (!Expect(text, pos, "\n")) return false;
    entries.push_back(std::move(entry));
  }
  return false;   // no END: never a whole journal
}

// The journal's text goes to the file in pieces of about this size, so that a journal of
// thousands of entries is never held whole.
constexpr std::size_t JournalPiece = 64 * 1024;

void PutEntry(std::string& text, const TJournalEntry& e) {
  if (e.Kind == TJournalEntry::TKind::NewPacket) {
    text += "N ";
    PutName(text, e.From);
    text += ' ';
    PutName(text, e.To);
  } else {
    text += e.Delete ? "O D " : "O R ";
    PutName(text, e.From);
    const TFileIdentity id = e.Identity.value_or(TFileIdentity{});
    text += ' ' + std::to_string(id.Device) + ' ' + std::to_string(id.Inode) + ' ' +
            std::to_string(id.Size) + ' ' + std::to_string(id.ModTime);
  }
  text += '\n';
}

TSysError WriteText(TFile& file, const std::string& text) {
  std::size_t put = 0;
  return file.Write(text.data(), text.size(), put);
}

// The whole journal into `file`, flushed and closed.
TSysError WriteAll(TFile& file, const TPlan& plan) {
  std::string text(FirstLine);
  TSysError error = 0;
  for (std::size_t i = 0; i < plan.Count() && error == 0; ++i) {
    PutEntry(text, plan.Entry(i));
    if (text.size() >= JournalPiece) {
      error = WriteText(file, text);
      text.clear();
    }
  }
  text += LastLine;
  if (error == 0) error = WriteText(file, text);
  if (error == 0) error = file.Sync();
  TSysError closeError = file.Close();
  return error != 0 ? error : closeError;
}

}  // namespace

TSysError WriteJournal(TFileSystem& files, TReporter& report, const std::string& dir,
                       const TPlan& plan) {
  // A temporary left by a stopped run goes first, and whatever else stands at its name; the new
  // one is created exclusively, so that nothing put there meanwhile is written through. Another
  // user who keeps putting something there is told of each time, a few times at most.
  const std::string tempName = dir + JournalTempName;
  std::unique_ptr<TFile> file;
  TSysError error = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    error = ClearOwnName(files, report, tempName, TStale::Remove);
    if (error == 0) error = files.Open(tempName, TOpenMode::CreateExclusive, file);
    if (!IsExistsError(error)) break;
  }
  if (error == 0) error = WriteAll(*file, plan);
  if (error == 0) error = files.Rename(tempName, dir + JournalName);
  if (error == 0) error = files.SyncDir(dir);
  if (error != 0 && file) (void)files.Delete(tempName);   // only a temporary of this run's
  return error;
}

TJournalState ReadJournal(TFileSystem& files, const std::string& dir,
                          std::vector<TJournalEntry>& entries, TSysError& error, long& owner) {
  entries.clear();
  error = 0;
  owner = -1;
  const std::string name = dir + JournalName;
  // The program writes its journal as a regular file; a link at the name is not followed.
  const TEntryKind kind = files.NameKind(name);
  if (kind == TEntryKind::Missing) return TJournalState::None;
  if (kind == TEntryKind::Link || kind == TEntryKind::Other) return TJournalState::Foreign;
  std::unique_ptr<TFile> file;
  error = files.Open(name, TOpenMode::ReadOwn, file);
  if (error != 0) return TJournalState::Damaged;
  // A journal names files to delete and rename: only one that this user or root wrote is
  // carried out, never one that another user of the directory put there.
  if (!TrustedOwner(file->Owner())) {
    owner = file->Owner();
    return TJournalState::Foreign;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    std::size_t got = 0;
    error = file->Read(buffer, sizeof buffer, got);
    if (error != 0) return TJournalState::Damaged;
    text.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  (void)file->Close();   // only read
  if (!Parse(text, entries)) {
    entries.clear();
    return TJournalState::Damaged;
  }
  return TJournalState::Complete;
}

std::string ForeignJournalText(const std::string& journal, long owner) {
  if (owner < 0)
    return "Journal [" + Shown(journal) + "] ist keine gew\x94hnliche Datei !";
  return "Journal [" + Shown(journal) + "] geh\x94rt Benutzer " + IntToStr(owner) +
         ", weder diesem noch root: es wird nicht ausgef\x81hrt !";
}

TSysError RemoveJournal(TFileSystem& files, const std::string& dir) {
  TSysError error = files.Delete(dir + JournalName);
  if (error == 0) error = files.SyncDir(dir);
  return error;
}

// ---- carrying out the plan --------------------------------------------------------------------

namespace {

bool SameContent(TFileSystem& files, const std::string& a, const std::string& b) {
  std::unique_ptr<TFile> fa, fb;
  if (files.Open(a, TOpenMode::Read, fa) != 0) return false;
  if (files.Open(b, TOpenMode::Read, fb) != 0) return false;
  char ba[8192], bb[8192];
  for (;;) {
    std::size_t ga = 0, gb = 0;
    if (fa->Read(ba, sizeof ba, ga) != 0 || fb->Read(bb, sizeof bb, gb) != 0) return false;
    if (ga != gb || std::string_view(ba, ga) != std::string_view(bb, gb)) return false;
    if (ga < sizeof ba) return true;
  }
}

bool IsGone(TFileSystem& files, const std::string& name) {
  return files.Kind(name) == TEntryKind::Missing;
}

// Renames a new packet from ".$KT" to ".PKT"; a taken ".PKT" gives it a free name by the rule,
// unless the bytes under it are its own.
TEntryOutcome CarryOutNewPacket(TFileSystem& files, TReporter& report,
                                const TJournalEntry& entry) {
  using TState = TEntryOutcome::TState;
  TEntryOutcome outcome{TState::Done, files.Rename(entry.From, entry.To), NameAndExt(entry.To)};
  if (outcome.Error == 0) return outcome;
  if (IsGone(files, entry.From)) {
    outcome.State = TState::Gone;
    return outcome;
  }
  outcome.State = TState::Failed;
  if (!IsExistsError(outcome.Error)) return outcome;
  // A rename that was half done leaves the same bytes under both names.
  if (SameContent(files, entry.From, entry.To)) {
    outcome.Error = files.Delete(entry.From);
  } else {
    std::string used;
    outcome.Error = RenameToOtherName(files, entry.From, entry.To, outcome.Error, used);
    outcome.Name = NameAndExt(used);
    outcome.FreeName = true;
    if (outcome.Error == 0) NoteFreeName(report, entry.To, entry.From, used);
  }
  if (outcome.Error == 0) outcome.State = TState::Done;
  return outcome;
}

// Deletes an old packet or renames it to ".PK$" (a taken name gives it a free one by the rule),
// if it is still the file that was read.
TEntryOutcome CarryOutOldPacket(TFileSystem& files, const TJournalEntry& entry) {
  using TState = TEntryOutcome::TState;
  TEntryOutcome outcome;
  std::string wanted;
  if (!entry.Delete) {
    wanted = KeptPacketName(entry.From);
    outcome.Name = NameAndExt(wanted);
  }
  // The identity shows at once whether the name is still there, and still the file that was
  // read. A journal of the first format has none: then only a name that is gone is passed.
  if (entry.Identity) {
    TFileIdentity now;
    if (const TSysError error = files.Identify(entry.From, now)) {
      outcome.State = IsGone(files, entry.From) ? TState::Gone : TState::Failed;
      if (outcome.State == TState::Failed) outcome.Error = error;
      return outcome;
    }
    if (!(now == *entry.Identity)) {
      outcome.State = TState::Changed;
      return outcome;
    }
  } else if (IsGone(files, entry.From)) {
    outcome.State = TState::Gone;
    return outcome;
  }
  if (entry.Delete) {
    outcome.Error = files.Delete(entry.From);
    // A name that went some other way is as good as deleted.
    outcome.State =
        outcome.Error == 0 || IsGone(files, entry.From) ? TState::Done : TState::Failed;
    return outcome;
  }
  outcome.Error = files.Rename(entry.From, wanted);
  if (IsExistsError(outcome.Error)) {
    std::string used;
    outcome.Error = RenameToOtherName(files, entry.From, wanted, outcome.Error, used);
    outcome.Name = NameAndExt(used);
    outcome.FreeName = true;
  }
  outcome.State = outcome.Error == 0 ? TState::Done : TState::Failed;
  return outcome;
}

// Flushes every directory that holds an entry of `kind`.
void SyncDirs(TFileSystem& files, const TPlan& plan, TJournalEntry::TKind kind) {
  std::vector<std::string> dirs;
  for (std::size_t i = 0; i < plan.Count(); ++i) {
    if (plan.Kind(i) != kind) continue;
    const std::string from = plan.From(i);
    const std::string_view dir = std::string_view(from).substr(0, NameStart(from));
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.emplace_back(dir);
  }
  for (const std::string& dir : dirs) (void)files.SyncDir(dir);
}

}  // namespace

std::vector<TEntryOutcome> CarryOutPlan(TFileSystem& files, TReporter& report, const TPlan& plan,
                                        TPlanRun run, const TNewPacketsDone& newPacketsDone) {
  using TKind = TJournalEntry::TKind;
  using TState = TEntryOutcome::TState;
  std::vector<TEntryOutcome> outcomes(plan.Count());
  bool renamed = true;   // every new packet so far
  for (std::size_t i = 0; i < plan.Count() && renamed; ++i) {
    if (plan.Kind(i) != TKind::NewPacket) continue;
    outcomes[i] = CarryOutNewPacket(files, report, plan.Entry(i));
    renamed = outcomes[i].State == TState::Done ||
              (outcomes[i].State == TState::Gone && run == TPlanRun::Again);
  }
  SyncDirs(files, plan, TKind::NewPacket);
  if (newPacketsDone) newPacketsDone(outcomes);
  if (!renamed) return outcomes;
  bool renaming = true;   // no rename of an old packet has failed
  for (std::size_t i = 0; i < plan.Count(); ++i) {
    if (plan.Kind(i) != TKind::OldPacket) continue;
    const TJournalEntry entry = plan.Entry(i);
    if (!entry.Delete && !renaming) continue;
    outcomes[i] = CarryOutOldPacket(files, entry);
    if (!entry.Delete && outcomes[i].State == TState::Failed) renaming = false;
  }
  SyncDirs(files, plan, TKind::OldPacket);
  return outcomes;
}

std::string KeptPacketName(std::string_view oldName) { return WithExtension(oldName, ".PK$"); }

void NoteFreeName(TReporter& report, const std::string& wanted, const std::string& oldName,
                  const std::string& newName) {
  report(0, "Datei " + ShownName(wanted) + " existiert bereits: " + ShownName(oldName) +
                " umbenannt in " + ShownName(newName));
}

}  // namespace korvant
