// KORVANT's own files (the locks, the journal and its temporary) lie in directories that other
// users may write: a mailer or an unpacker, often as another user. Whatever such a user puts at
// one of these names is never written or read through: a symbolic link, a FIFO or a device there
// is removed with a warning before the program creates its file, and the file is then created
// exclusively or opened without following a link.
#pragma once

#include <string>

#include "log/reporter.h"
#include "platform/platform.h"

namespace korvant {

enum class TStale { Keep, Remove };

// Makes way at `name` for a file of the program's own. A symbolic link or anything else that is
// no regular file is removed with a warning (console and log, at any log level); a regular file
// is removed too with TStale::Remove (a temporary left by a stopped run), and kept otherwise.
// Returns the system's error of a removal that failed, 0 otherwise.
TSysError ClearOwnName(TFileSystem& files, TReporter& report, const std::string& name,
                       TStale stale);

// Whether a file of the program's own that the system says `owner` owns may be trusted: one of
// the running user's, or of root's (-1, an owner the system does not tell, is trusted too).
bool TrustedOwner(long owner);

}  // namespace korvant
