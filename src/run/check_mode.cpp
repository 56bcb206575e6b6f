/*
 * Prints a dry run to the console: the settings with their origins, then what would stop a run,
 * then the packets it would take or leave. CheckRun drives this in a fixed order: log, memory
 * limit, directories, lock files, journal, packet search. The first obstacle ends the walk through
 * StopsWith, which prints the reason and yields the exit status, so the later stages are not
 * reached. The other helpers format or print German console text from values handed to them, while
 * settings and file access come in through the run context.
 */
#include "run/check_mode.h"

#include <algorithm>
#include <memory>

#include "base/result_codes.h"
#include "base/text.h"
#include "log/log_file.h"
#include "platform/platform.h"
#include "run/journal.h"
#include "run/main_sequence.h"
#include "run/packet_swap.h"
#include "run/pkt_file_list.h"

namespace korvant {
namespace {

std::string SortByName(TSortBy sortBy) {
  switch (sortBy) {
    case TSortBy::NoSort: return "NOSORT";
    case TSortBy::Time: return "TIME";
    case TSortBy::Subject: return "SUBJECT";
    case TSortBy::TimeSub: return "TIMESUB";
    case TSortBy::SubTime: return "SUBTIME";
  }
  // Reached when the value matches none of the cases; the words above are those SORTMESSAGESBY
  // takes in the configuration.
  return "?";
}

std::string FlagText(bool on) { return on ? "an" : "aus"; }
std::string DirText(const std::string& dir) {
  return dir.empty() ? std::string("(aktuelles Verzeichnis)") : dir;
}

void ShowSettings(const TConfig& config) {
  struct TSetting {
    const char* Keyword;
    std::string Value;
  };
  // Keyword is printed and is also the key given to OriginOf, so a new row must spell it exactly
  // as the configuration does.
  const TSetting settings[] = {
      {"MAXMESSAGECOUNT", IntToStr(config.MaxMessageCount)},
      {"MAXMESSAGESIZE", IntToStr(config.MaxMessageSize)},
      {"MAXOUTPKTCOUNT", IntToStr(config.MaxOutPktCount)},
      {"MAXOUTPKTSIZE", IntToStr(config.MaxOutPktSize)},
      {"SPLITSIZE", IntToStr(config.SplitSize)},
      {"MEMORYLIMIT", IntToStr(config.MemoryLimit)},
      {"SORTMESSAGESBY", SortByName(config.SortBy)},
      {"IGNORERE", FlagText(config.IgnoreRe)},
      {"DELETEOLDPKTS", FlagText(config.DeleteOldPkts)},
      {"POINTMAIL", FlagText(config.PointMail)},
      {"INBOUND", DirText(config.Inbound)},
      {"OUTBOUND", DirText(config.Outbound)},
      {"LOGFILENAME", config.LogFileName},
      {"LOGLEVEL", IntToStr(config.LogLevel)},
      {"LOGCHARSET", config.LogCharset == TLogCharset::Utf8 ? "UTF-8" : "CP437"},
  };
  ConsoleLine("Konfigurationsdatei: " + (config.ConfigFileRead.empty()
                                              ? std::string("keine (es gelten die Vorgaben)")
                                              : config.ConfigFileRead));
  ConsoleLine("Einstellungen (Wert, Herkunft):");
  for (const TSetting& setting : settings) {
    // Keyword and value are joined before padding so that the origins line up: "LOGLEVEL = 1" has
    // 12 characters and is filled to 40.
    ConsoleLine("  " + PadRight(std::string(setting.Keyword) + " = " + setting.Value, ' ', 40) +
                " " + config.OriginOf(setting.Keyword));
  }
}

// The kind of a group's header as its label names it.
std::string KindText(THeaderKind kind) {
  switch (kind) {
    case THeaderKind::Plain: return " (Typ 2)";
    case THeaderKind::TwoPlus: return " (Typ 2+)";
    case THeaderKind::Type22: return " (Typ 2.2)";
  }
  return {};
}

// Lists the packets by group, as the run takes them; returns how many there are.
std::size_t ShowPackets(const TPKTFileList& list) {
  std::string previousKey;
  bool first = true;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    // A heading is printed when the key differs from the packet before, so the list must hold the
    // packets of a group next to each other. Keys A, A, B give two headings; A, B, A would give
    // three. The flag covers a first packet whose key is empty and so equals the initial
    // previousKey.
    if (first || list.GroupKey(i) != previousKey) {
      ConsoleLine("  Gruppe " + RouteText(list.Header(i), list.Kind(i)) + KindText(list.Kind(i)) +
                  ":");
      previousKey = list.GroupKey(i);
      first = false;
    }
    ConsoleLine("    " + list.FileName(i));
  }
  return list.Count();
}

int StopsWith(TResult code, const std::string& why) {
  ConsoleLines(why);   // the lines a run would show
  ConsoleLine("Ein Lauf w\x81rde mit Fehler " + IntToStr(code) + " (" + ResultText(code) +
              ") abbrechen.");
  // An exit status holds one byte, so the negative code is cut to its low eight bits: -10012
  // becomes 228, the number the help text lists.
  return code & 0xFF;
}

}  // namespace

int CheckRun(TRunContext& ctx) {
  const TConfig& config = ctx.Settings;
  // The literal is split after \x81 because the "f" that follows is a hex digit and would be read
  // as part of the escape.
  ConsoleLine("Pr\x81" "fung: es wird nichts ver\x84ndert (kein Log, keine Sperre, keine Datei).");
  ShowSettings(config);
  ConsoleLine("");

  // A run's first step after the configuration: opening its log.
  TSysError logError = 0;
  // An empty reason means the log can be used; otherwise logError goes into the message together
  // with the reason.
  if (const std::string why = CheckLog(config.LogFileName, logError); !why.empty())
    return StopsWith(ErrLogUnusable, LogUnusableLine(config.LogFileName, why, logError));
  if (const std::string tooSmall = MemoryLimitTooSmall(config); !tooSmall.empty())
    return StopsWith(ErrBufferFit, tooSmall);

  // An empty name stands for the current directory and is not looked up. Inbound comes first, so
  // it is the one named when both are missing.
  for (const std::string& dir : {config.Inbound, config.Outbound}) {
    if (!dir.empty() && ctx.Files.Kind(dir) != TEntryKind::Directory)
      return StopsWith(ErrNoDirectory, "Verzeichnis [" + Shown(dir) + "] nicht gefunden !");
  }
  // A run takes its locks next: a directory that takes no new file from this user stops it
  // there. (A lock file that is there already is a run's, or one a run removes or reuses.)
  for (const std::string& dir : {config.Outbound, config.Inbound}) {
    // The names are joined without a separator, so a directory that is not empty must already end
    // with one. The journal's path below relies on the same rule.
    const std::string lockName = dir + LockFileName;
    if (ctx.Files.NameKind(lockName) != TEntryKind::Missing) continue;
    TLogRefusal refusal = TLogRefusal::None;
    if (const TSysError error = ProbeLog(lockName, refusal))
      return StopsWith(ErrFileAccess, "Fehler beim Anlegen der Sperrdatei [" + Shown(lockName) +
                                          "] !\r" + SysErrorText(error));
  }

  // A run's first step: carry an interrupted run to its end. Here it is only named.
  std::vector<TJournalEntry> entries;
  // ReadJournal resets both values itself. Afterwards owner is 0 or more only when a regular file
  // belongs to another user; a link or other special entry leaves it at -1.
  TSysError error = 0;
  long owner = -1;
  const std::string journal = config.Outbound + JournalName;
  switch (ReadJournal(ctx.Files, config.Outbound, entries, error, owner)) {
    case TJournalState::None:
      break;
    case TJournalState::Complete:
      ConsoleLine("Journal eines unterbrochenen Laufs wartet: [" + Shown(journal) + "] mit " +
                  IntToStr(static_cast<std::int64_t>(entries.size())) +
                  " Eintr\x84gen; der n\x84" "chste Lauf schlie\xE1t ihn zuerst ab.");
      ConsoleLine("");
      break;
    case TJournalState::Damaged:
      // The system error is added only when opening or reading failed. A journal that could be
      // read but not parsed leaves error at 0, and the message then ends after the first sentence.
      return StopsWith(ErrFileAccess, "Journal [" + Shown(journal) + "] ist nicht lesbar !" +
                                          (error != 0 ? " " + SysErrorText(error) : std::string()));
    case TJournalState::Foreign:
      // A run removes what is no regular file at the name and goes on; a file of another user's
      // stops it.
      if (owner < 0) {
        ConsoleLine("Journal [" + Shown(journal) + "] ist keine gew\x94hnliche Datei; ein Lauf "
                    "entfernt es ungelesen.");
        ConsoleLine("");
        break;
      }
      return StopsWith(ErrFileAccess, ForeignJournalText(journal, owner));
  }

  std::vector<TSkippedPacket> skipped;
  std::unique_ptr<TPKTFileList> packets;
  error = FindPackets(ctx, config.Inbound, config.PointMail, packets, skipped);
  if (error != 0) {
    return StopsWith(ErrFileAccess, "Verzeichnis [" + DirText(config.Inbound) +
                                        "] kann nicht gelesen werden ! " + SysErrorText(error));
  }
  ConsoleLine("Pakete, die ein Lauf nehmen w\x81rde:");
  // The list pointer may be null, which counts as no packets.
  const std::size_t taken = packets ? ShowPackets(*packets) : 0;
  if (taken == 0) ConsoleLine("  keine");
  std::sort(skipped.begin(), skipped.end(),
            [](const TSkippedPacket& a, const TSkippedPacket& b) { return a.FileName < b.FileName; });
  ConsoleLine("Pakete, die ein Lauf liegen l\x84sst:");
  for (const TSkippedPacket& packet : skipped) {
    ConsoleLine("  " + packet.FileName + ": " + packet.Reason);
    if (!packet.Hint.empty()) ConsoleLine("    " + packet.Hint);
  }
  if (skipped.empty()) ConsoleLine("  keine");
  ConsoleLine("");
  ConsoleLine(taken == 0 ? std::string("Ein Lauf w\x81rde starten und nichts zu tun finden.")
                         : "Ein Lauf w\x81rde starten.");
  // Finding no packets is not an error: the status is 0 here too.
  return 0;
}

}  // namespace korvant
