// The order at the end of a run: every new packet is flushed to disk (each began its way there
// when it was closed), the outbound directory's entries are flushed, the journal is written and flushed;
// then the new packets are renamed to ".PKT" and the directory flushed; only then are the old
// packets deleted or renamed, their directory flushed, and the journal removed. A run that stops
// anywhere before the journal exists leaves ".$KT" files only, which the next start removes; one
// that stops after it is finished from the journal by the next start. When a rename or deletion
// fails, the journal stays, and the next start completes the work before anything else. Both
// carry out the journal's plan through CarryOutPlan (run/journal.h), entry by entry the same way.
//
// An old packet is touched only while it is still the file that was read: just before the journal
// is written, a packet whose size or modification time changed since it was found (a writer that
// came back to it) withdraws its whole group: the new packets of that group are deleted and all of
// the group's old packets stay as they are, so that the next run reads them whole, and no message
// is sent twice. Just before each deletion or rename the file is checked again; one that changed
// in that short moment is left too (its messages read before may then arrive twice, but none is
// lost), and the next start checks each file of the journal the same way.
#include "run/packet_swap.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "log/log_file.h"
#include "log/reporter.h"
#include "run/journal.h"
#include "run/own_names.h"

namespace korvant {
namespace {

bool IsTempPacketName(const std::string& name) {
  if (name.size() != 12 || UpCaseStr(name.substr(8)) != ".$KT") return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (HexDigits.find(UpCaseStr(name.substr(i, 1))) == std::string_view::npos) return false;
  }
  return true;
}

// Names with their directory made absolute, for the journal; as given when that cannot be done
// (the directory was found and locked by this run, so it can). The packets of a run lie in two
// directories, so each directory is resolved once.
class TAbsoluteNames {
 public:
  std::string operator()(const std::string& name) {
    const std::size_t nameStart = NameStart(name);
    const std::string_view given = std::string_view(name).substr(0, nameStart);
    auto known = std::find_if(Dirs_.begin(), Dirs_.end(),
                              [&](const TResolved& d) { return d.Given == given; });
    if (known == Dirs_.end()) {
      std::string dir = CanonicalDir(std::string(given));
      if (!dir.empty() && !IsDirSeparator(dir.back())) dir += DirSeparator();
      known = Dirs_.insert(Dirs_.end(), {std::string(given), std::move(dir)});
    }
    if (known->Absolute.empty()) return name;
    std::string absolute;
    absolute.reserve(known->Absolute.size() + name.size() - nameStart);
    absolute += known->Absolute;
    absolute.append(name, nameStart);
    return absolute;
  }

 private:
  struct TResolved {
    std::string Given;
    std::string Absolute;   // with its final separator; "" when it cannot be resolved
  };
  std::vector<TResolved> Dirs_;
};

void CleanUpTempPackets(TRunContext& ctx, const std::string& outbound, bool quiet = false) {
  std::vector<std::string> names;
  if (ctx.Files.ListDir(outbound, names) != 0) return;
  bool deleted = false;
  for (const std::string& name : names) {
    if (name == JournalTempName || IsTempPacketName(name)) {
      if (ctx.Files.Delete(outbound + name) == 0) {
        deleted = true;
        if (!quiet)
          ctx.Report(0,
                     "Datei " + Shown(outbound + name) + " eines abgebrochenen Laufs gel\x94scht");
      }
    }
  }
  // A directory that nothing was taken from has nothing of this run's to put on disk.
  if (deleted) (void)ctx.Files.SyncDir(outbound);
}

}  // namespace

void LockRunDirectories(TRunContext& ctx, const std::string& inbound,
                        const std::string& outbound) {
  // Static, so that they are given up at exit also after FatalExit, which does not return.
  static std::vector<std::unique_ptr<TFileLock>> locks;
  std::vector<std::string> held;
  for (const std::string& dir : {outbound, inbound}) {
    if (!dir.empty() && ctx.Files.Kind(dir) != TEntryKind::Directory)
      FatalExit(ctx, ErrNoDirectory, "Verzeichnis [" + Shown(dir) + "] nicht gefunden !");
    const std::string canonical = CanonicalDir(dir);
    bool same = false;
    for (const std::string& h : held) same = same || h == canonical;
    if (same) continue;
    held.push_back(canonical);
    std::unique_ptr<TFileLock> lock;
    const std::string lockName = dir + LockFileName;
    // A link or a FIFO put at the lock's name is removed, never opened: the lock file would be
    // created or touched wherever it leads.
    TSysError error = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      error = ClearOwnName(ctx.Files, ctx.Report, lockName, TStale::Keep);
      if (error == 0) error = ctx.Files.Lock(lockName, lock);
      if (ctx.Files.NameKind(lockName) == TEntryKind::Regular || error == 0) break;
    }
    if (IsBusyError(error))
      FatalExit(ctx, ErrRunActive, "Ein anderer KORVANT-Lauf arbeitet bereits in [" +
                                       (dir.empty() ? std::string("./") : Shown(dir)) + "] !");
    if (error != 0) {
      std::string why = SysErrorText(error);
      if (const std::string hint = AccessHint(lockName, error); !hint.empty()) why += '\r' + hint;
      FatalExit(ctx, ErrFileAccess,
                "Fehler beim Anlegen der Sperrdatei [" + Shown(lockName) + "] !\r" + why);
    }
    locks.push_back(std::move(lock));
  }
}

void RemoveNewPacketsOnFatalExit(TRunContext& ctx, const std::string& outbound) {
  ctx.FatalCleanup = [&ctx, outbound]() { CleanUpTempPackets(ctx, outbound, true); };
}

void KeepNewPacketsOnFatalExit(TRunContext& ctx) { ctx.FatalCleanup = nullptr; }

void RecoverInterruptedRun(TRunContext& ctx, const std::string& outbound) {
  std::vector<TJournalEntry> entries;
  TSysError error = 0;
  long owner = -1;
  const std::string journal = outbound + JournalName;
  // A link or a FIFO at the journal's name was never written by a run: it goes, unread.
  (void)ClearOwnName(ctx.Files, ctx.Report, journal, TStale::Keep);
  switch (ReadJournal(ctx.Files, outbound, entries, error, owner)) {
    case TJournalState::None:
      CleanUpTempPackets(ctx, outbound);
      return;
    case TJournalState::Damaged:
      FatalExit(ctx, ErrFileAccess, "Journal [" + Shown(journal) + "] ist nicht lesbar !" +
                                        (error != 0 ? "\r" + SysErrorText(error) : std::string()));
    case TJournalState::Foreign:
      FatalExit(ctx, ErrFileAccess, ForeignJournalText(journal, owner));
    case TJournalState::Complete:
      break;
  }
  ctx.Report(0, "Unterbrochener Lauf wird abgeschlossen: [" + Shown(journal) + "]");
  const std::vector<TEntryOutcome> outcomes =
      CarryOutPlan(ctx.Files, ctx.Report, entries, TPlanRun::Again);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TJournalEntry& entry = entries[i];
    const TEntryOutcome& outcome = outcomes[i];
    switch (outcome.State) {
      case TEntryOutcome::TState::Failed:
        FatalExit(ctx, ErrFileAccess,
                  "Unterbrochener Lauf kann nicht abgeschlossen werden [" + Shown(entry.From) +
                      "] !\r" + SysErrorText(outcome.Error));
      case TEntryOutcome::TState::Changed:
        ctx.Report(0, "Datei " + Shown(entry.From) +
                          " ist nicht mehr das gelesene Paket und bleibt unber\x81hrt");
        break;
      case TEntryOutcome::TState::Done:
        if (entry.Kind == TJournalEntry::TKind::OldPacket && !entry.Delete)
          ctx.Report(0, ShownName(entry.From) + " umbenannt in " + ShownName(outcome.Name));
        break;
      case TEntryOutcome::TState::Gone:      // done before the interruption
      case TEntryOutcome::TState::Skipped:   // only behind a failure, which ends the program
        break;
    }
  }
  error = RemoveJournal(ctx.Files, outbound);
  if (error != 0)
    FatalExit(ctx, ErrFileAccess, "Fehler beim L\x94schen der Datei [" + Shown(journal) + "] !\r" +
                                      SysErrorText(error));
  ctx.Report(0, "Unterbrochener Lauf abgeschlossen");
}

namespace {

// A group one of whose old packets changed since it was found is withdrawn whole: its new
// packets are deleted, its old ones leave the list and stay as they are for the next run.
void WithdrawChangedGroups(TRunContext& ctx, std::vector<TNewPacket>& newPackets,
                           TPKTFileList& oldPackets) {
  std::vector<std::string> withdrawn;
  for (std::size_t i = 0; i < oldPackets.Count(); ++i) {
    bool changed = false, vanished = false;
    const TSysError error = CheckUnchanged(ctx.Files, oldPackets, i, changed, nullptr, &vanished);
    if (error != 0)
      FatalExit(ctx, ErrFileAccess, "Fehler beim Zugriff auf Datei [" +
                                        Shown(oldPackets.FileName(i)) + "] !\r" +
                                        SysErrorText(error));
    if (changed) {
      ctx.Report(0, ChangedText(oldPackets.FileName(i), vanished) +
                        ", ihre Gruppe bleibt f\x81r den n\x84" "chsten Lauf");
      withdrawn.push_back(oldPackets.GroupKey(i));
    }
  }
  auto isWithdrawn = [&](const std::string& group) {
    return std::find(withdrawn.begin(), withdrawn.end(), group) != withdrawn.end();
  };
  for (std::size_t i = newPackets.size(); i-- > 0;) {
    if (!isWithdrawn(newPackets[i].Group)) continue;
    const std::string name = newPackets[i].FileName;
    newPackets.erase(newPackets.begin() + static_cast<std::ptrdiff_t>(i));
    const TSysError error = ctx.Files.Delete(name);
    // Before the journal, a ".$KT" that stays is removed by the next start.
    if (error != 0)
      FatalExit(ctx, ErrFileAccess, "Fehler beim L\x94schen der Datei [" + Shown(name) + "] !\r" +
                                        SysErrorText(error));
    ctx.Report(0, "Neues PKT " + ShownName(name) +
                      " verworfen, seine Nachrichten bleiben in den alten PKTs");
  }
  for (std::size_t i = oldPackets.Count(); i-- > 0;) {
    if (isWithdrawn(oldPackets.GroupKey(i))) (void)oldPackets.Take(i);
  }
}

// Every new packet is on disk, and its name in the directory, before the journal can promise
// them: the old packets are touched only once every new one exists, also after a power cut.
void MakeNewPacketsDurable(TRunContext& ctx, const std::vector<TNewPacket>& newPackets,
                           const std::string& outbound) {
  // The packets started on their way to disk when they were closed; a failure met there is one of
  // writing them.
  std::string failed;
  if (const TSysError error = ctx.Files.FinishStartedSyncs(failed))
    FatalExit(ctx, ErrFileAccess, "Fehler beim Schreiben in Datei [" + Shown(failed) + "] !\r" +
                                      SysErrorText(error));
  for (const TNewPacket& packet : newPackets) {
    const std::string& name = packet.FileName;
    std::unique_ptr<TFile> file;
    // Opened as the writer left it, for writing: such an opening needs no look for a directory,
    // and on Windows the flush needs no second handle.
    TSysError error = ctx.Files.Open(name, TOpenMode::ReadWrite, file);
    if (error == 0) error = file->Sync();
    if (error != 0)
      FatalExit(ctx, ErrFileAccess, "Fehler beim Schreiben in Datei [" + Shown(name) + "] !\r" +
                                        SysErrorText(error));
    (void)file->Close();
  }
  if (const TSysError error = ctx.Files.SyncDir(outbound))
    FatalExit(ctx, ErrFileAccess,
              "Fehler beim Sichern des Verzeichnisses [" + Shown(outbound) + "] !\r" +
                  SysErrorText(error));
}

// The plan of the end of a run, as the journal records it: every new packet with its ".PKT"
// name, then every name of every old packet with its identity, and whether it is deleted or
// renamed. The entries of the old packets are made from their list each time they are asked
// for, so that thousands of them are not held a second time; the list does not change while the
// plan is carried out.
class TSwapPlan final : public TPlan {
 public:
  TSwapPlan(const std::vector<TNewPacket>& newPackets, const TPKTFileList& oldPackets,
            bool deleteOld)
      : OldPackets_(oldPackets), DeleteOld_(deleteOld), OldDir_(Absolute_(oldPackets.Dir())) {
    New_.reserve(newPackets.size());
    for (const TNewPacket& packet : newPackets) {
      const std::string name = Absolute_(packet.FileName);
      New_.push_back({{TJournalEntry::TKind::NewPacket, name, WithExtension(name, ".PKT"), false,
                       std::nullopt},
                      packet.FileName});
    }
    Old_.reserve(oldPackets.Count());   // more only for a file under several names
    for (std::size_t i = 0; i < oldPackets.Count(); ++i) {
      const std::size_t names = 1 + oldPackets.OtherNames(i).size();
      for (std::size_t k = 0; k < names; ++k)
        Old_.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k)});
    }
    // The old packets in the order the directory listed them, each with its names in the order
    // of AllNames: a large directory kept as a hash tree (ext4) renames them a tenth faster so
    // than in the order of their groups.
    std::stable_sort(Old_.begin(), Old_.end(), [&](const TOldName& a, const TOldName& b) {
      return oldPackets.ListedAt(a.Packet) < oldPackets.ListedAt(b.Packet);
    });
  }

  std::size_t Count() const override { return New_.size() + Old_.size(); }
  TJournalEntry::TKind Kind(std::size_t index) const override {
    return index < New_.size() ? TJournalEntry::TKind::NewPacket : TJournalEntry::TKind::OldPacket;
  }
  TJournalEntry Entry(std::size_t index) const override {
    if (index < New_.size()) return New_[index].Entry;
    const std::size_t packet = Packet(index);
    std::optional<TFileIdentity> identity;
    if (const TFileIdentity* found = OldPackets_.Identity(packet)) identity = *found;
    return {TJournalEntry::TKind::OldPacket, From(index), "",
            DeleteOld_ && !OldPackets_.Note(packet).Kept, identity};
  }
  std::string From(std::size_t index) const override {
    if (index < New_.size()) return New_[index].Entry.From;
    // Asked for several times for each old packet: its own name in the list's directory, the
    // usual case, is put together without a look at other directories.
    const TOldName& old = Old_[index - New_.size()];
    if (OldPackets_.InDir(old.Packet) && old.Name == OldPackets_.OtherNames(old.Packet).size())
      return OldDir_ + OldPackets_.StoredName(old.Packet);
    return Absolute_(Given(index));
  }
  // Where an entry comes from: its new packet or old packet, by index, and its name as the run
  // was given it.
  std::size_t Packet(std::size_t index) const {
    return index < New_.size() ? index : Old_[index - New_.size()].Packet;
  }
  std::string Given(std::size_t index) const {
    if (index < New_.size()) return New_[index].Given;
    const TOldName& old = Old_[index - New_.size()];
    // The names of an old packet in the order of AllNames: its other names, then its own.
    const std::vector<std::string>& others = OldPackets_.OtherNames(old.Packet);
    return old.Name < others.size() ? others[old.Name] : OldPackets_.FileName(old.Packet);
  }

 private:
  struct TNew {
    TJournalEntry Entry;
    std::string Given;
  };
  struct TOldName {
    std::uint32_t Packet;
    std::uint32_t Name;   // in AllNames
  };
  std::vector<TNew> New_;
  std::vector<TOldName> Old_;
  const TPKTFileList& OldPackets_;
  bool DeleteOld_;
  mutable TAbsoluteNames Absolute_;
  std::string OldDir_;   // the list's directory, absolute (as Absolute_ makes it)
};

// A name of the plan (absolute) in the directory as the run was given it, for the lines that
// show whole names.
std::string AsGiven(const std::string& given, const std::string& name) {
  return SplitPath(given).Dir + NameAndExt(name);
}

// The end of a run as it was carried out, and the packets it came from.
struct TCarriedOut {
  const TSwapPlan& Plan;
  const std::vector<TEntryOutcome>& Outcomes;
  const TPKTFileList& OldPackets;
};

// What the lines of one operation on old packets found.
struct TTold {
  bool Failed = false;   // a name is still there that should not be
  // The error of the last rename or deletion that failed; 0 when none did.
  TSysError Code = 0;
};

// Tells, in the order they were met, what became of the names of the old packets that `only`
// takes: a file left because it had changed or was gone (its packet is marked in `left`), a
// ".PK$" name that was taken, the rename that failed and stopped the renames after it.
TTold TellOldPackets(TRunContext& ctx, const TCarriedOut& done, const TEntryFilter& only,
                     std::vector<bool>& left) {
  using TState = TEntryOutcome::TState;
  TTold told;
  for (std::size_t i = 0; i < done.Plan.Count(); ++i) {
    if (done.Plan.Kind(i) != TJournalEntry::TKind::OldPacket) continue;
    const std::size_t packet = done.Plan.Packet(i);
    if (only && !only(done.OldPackets.Note(packet))) continue;
    const TEntryOutcome& outcome = done.Outcomes[i];
    // A name deleted, or renamed to the name it wanted, is told by the summary line alone.
    if (outcome.State == TState::Skipped || (outcome.State == TState::Done && !outcome.FreeName))
      continue;
    const TJournalEntry entry = done.Plan.Entry(i);
    const std::string given = done.Plan.Given(i);
    switch (outcome.State) {
      case TState::Changed:
      case TState::Gone: {
        const bool vanished = outcome.State == TState::Gone;
        ctx.Report(0, ChangedText(given, vanished) + (vanished ? "" : " und bleibt unber\x81hrt"));
        left[packet] = true;
        break;
      }
      case TState::Done:
        NoteFreeName(ctx.Report, KeptPacketName(entry.From), given, outcome.Name);
        break;
      case TState::Failed:
        told.Failed = true;
        if (!entry.Delete)
          ctx.Report(0, "Fehler " + IntToStr(outcome.Error) + " beim Umbenennen von\r" +
                            Shown(given) + " nach\r" + Shown(AsGiven(given, outcome.Name)));
        break;
      case TState::Skipped:
        break;
    }
    if (outcome.State == TState::Failed) told.Code = outcome.Error;
  }
  return told;
}

// The summary line of the old packets an operation took: its own words when it took every one,
// else how many of them, and why the others are left.
std::string OldPacketsLine(const TPKTFileList& oldPackets, const TEntryFilter& only,
                           const std::vector<bool>& left, const std::string& done) {
  std::int64_t taken = 0, notTaken = 0;
  for (std::size_t i = 0; i < oldPackets.Count(); ++i) {
    if (only && !only(oldPackets.Note(i))) continue;
    (left[i] ? notTaken : taken) += 1;
  }
  if (notTaken == 0) return done;
  return done + ": " + IntToStr(taken) + " von " + IntToStr(taken + notTaken) + ", " +
         IntToStr(notTaken) + " ver\x84ndert oder verschwunden und unber\x81hrt";
}

enum class TCommit { Done, Failed, OldLeft };

// Carries out the plan once the journal holds it, and tells how it went. Failed when anything is
// left undone; OldLeft when it is done, but some old packets had changed or were gone when their
// turn came.
TCommit CommitSwap(TRunContext& ctx, const TSwapPlan& plan, std::vector<TNewPacket>& newPackets,
                   const TPKTFileList& oldPackets) {
  const TConfig& config = ctx.Settings;
  bool renamed = true;
  // Told as it always was: before the old packets' turn.
  const auto tellNewPackets = [&](const std::vector<TEntryOutcome>& outcomes) {
    TSysError code = 0;
    for (std::size_t i = 0; i < plan.Count() && renamed; ++i) {
      if (plan.Kind(i) != TJournalEntry::TKind::NewPacket) continue;
      TNewPacket& packet = newPackets[plan.Packet(i)];
      const TEntryOutcome& outcome = outcomes[i];
      const std::string newName = AsGiven(packet.FileName, outcome.Name);
      if (outcome.State == TEntryOutcome::TState::Done) {
        packet.FileName = newName;
        continue;
      }
      // The first one that could not be renamed stopped the others.
      ctx.Report(0, "Fehler " + IntToStr(outcome.Error) + " beim Umbenennen von\r" +
                        Shown(packet.FileName) + " nach\r" + Shown(newName));
      code = outcome.Error;
      renamed = false;
    }
    ctx.Report(0, !renamed ? "Fehler " + IntToStr(code) + " beim Umbenennen der neuen PKTs!"
                           : "Tempor\x84r erzeugte *.$KT in *.PKT umbenannt");
  };
  const std::vector<TEntryOutcome> outcomes =
      CarryOutPlan(ctx.Files, ctx.Report, plan, TPlanRun::First, tellNewPackets);
  if (!renamed) return TCommit::Failed;

  const TCarriedOut done{plan, outcomes, oldPackets};
  std::vector<bool> left(oldPackets.Count(), false);
  bool finished = true;
  if (!config.DeleteOldPkts) {
    const TTold told = TellOldPackets(ctx, done, {}, left);
    ctx.Report(0, told.Failed
                      ? "Fehler " + IntToStr(told.Code) + " beim Umbenennen der alten PKTs!"
                      : OldPacketsLine(oldPackets, {}, left, "Alte *.PKT in *.PK$ umbenannt"));
    finished = !told.Failed;
  } else {
    const auto dropped = [](const TPKTFileNote& note) { return !note.Kept; };
    const auto kept = [](const TPKTFileNote& note) { return note.Kept; };
    bool anyDropped = false, anyKept = false;
    for (std::size_t i = 0; i < oldPackets.Count(); ++i)
      (oldPackets.Note(i).Kept ? anyKept : anyDropped) = true;
    if (anyDropped) {
      // The line tells a deletion that failed, whichever it was: a later one that went through
      // does not make the line say that they are gone. Any name left that should be gone keeps
      // the work unfinished.
      const TTold told = TellOldPackets(ctx, done, dropped, left);
      ctx.Report(0, told.Code != 0
                        ? "Fehler " + IntToStr(told.Code) + " beim L\x94schen der alten PKTs!"
                        : OldPacketsLine(oldPackets, dropped, left, "Alte *.PKT gel\x94scht"));
      finished = !told.Failed;
    }
    if (anyKept) {
      for (std::size_t i = 0; i < oldPackets.Count(); ++i) {
        if (kept(oldPackets.Note(i)))
          ctx.Report.Warn("Datei " + ShownName(oldPackets.FileName(i)) +
                          " nicht vollst\x84ndig gelesen, wird nicht gel\x94scht");
      }
      const TTold told = TellOldPackets(ctx, done, kept, left);
      ctx.Report(0, told.Failed
                        ? "Fehler " + IntToStr(told.Code) + " beim Umbenennen der alten PKTs!"
                        : OldPacketsLine(oldPackets, kept, left,
                                         "Unvollst\x84ndige *.PKT in *.PK$ umbenannt"));
      finished = finished && !told.Failed;
    }
  }
  if (!finished) return TCommit::Failed;
  for (const bool l : left)
    if (l) return TCommit::OldLeft;
  return TCommit::Done;
}

}  // namespace

TSwapResult ReplacePackets(TRunContext& ctx, std::vector<TNewPacket>& newPackets,
                           TPKTFileList& oldPackets) {
  const TConfig& config = ctx.Settings;
  const std::string& outbound = config.Outbound;
  // From here on a stop leaves the ".$KT" files to the next start, which finds them with or
  // without a journal.
  KeepNewPacketsOnFatalExit(ctx);
  WithdrawChangedGroups(ctx, newPackets, oldPackets);
  if (oldPackets.Empty()) return TSwapResult::Done;
  MakeNewPacketsDurable(ctx, newPackets, outbound);
  const TSwapPlan plan(newPackets, oldPackets, config.DeleteOldPkts);
  if (const TSysError error = WriteJournal(ctx.Files, ctx.Report, outbound, plan))
    FatalExit(ctx, ErrFileAccess,
              "Fehler beim Schreiben der Datei [" + Shown(outbound) + JournalName + "] !\r" +
                  SysErrorText(error));
  const TCommit commit = CommitSwap(ctx, plan, newPackets, oldPackets);
  if (commit != TCommit::Failed && RemoveJournal(ctx.Files, outbound) == 0)
    return commit == TCommit::Done ? TSwapResult::Done : TSwapResult::OldPacketsLeft;
  ctx.Report(0, "Journal [" + Shown(outbound) + JournalName +
                    "] bleibt erhalten; der n\x84" "chste Lauf schlie\xE1t die Arbeit ab");
  return TSwapResult::Unfinished;
}

}  // namespace korvant
