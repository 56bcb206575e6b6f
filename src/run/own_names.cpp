/*
 * Clears a name by the kind of entry found there, and judges a file's owner by its number alone.
 */
#include "run/own_names.h"

#include "base/text.h"
#include "log/reporter.h"

namespace korvant {

TSysError ClearOwnName(TFileSystem& files, TReporter& report, const std::string& name,
                       TStale stale) {
  // A result of 0 does not mean the name is free: a directory stays without a warning, and so does
  // a regular file under TStale::Keep.
  const TEntryKind kind = files.NameKind(name);
  if (kind == TEntryKind::Missing || kind == TEntryKind::Directory) return 0;
  if (kind == TEntryKind::Regular) return stale == TStale::Remove ? files.Delete(name) : 0;
  const TSysError error = files.Delete(name);
  report.Warn(std::string("Warnung: ") +
              (kind == TEntryKind::Link ? "symbolischer Verweis" : "keine gew\x94hnliche Datei") +
              " an Stelle einer KORVANT-Datei [" + Shown(Shown(name)) + "]" +
              (error == 0 ? std::string(" entfernt, nicht benutzt")
                          : " nicht entfernbar: " + SysErrorText(error)));
  return error;
}

// With user 1000 running, owners -1, 0 and 1000 pass and 1001 does not.
bool TrustedOwner(long owner) { return owner < 0 || owner == 0 || owner == RunningUserId(); }

}  // namespace korvant
