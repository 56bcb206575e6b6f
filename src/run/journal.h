// The journal of the end of a run. Before the first rename, the run writes down what it is about
// to do: which ".$KT" files become which ".PKT" files, and which old packets are then deleted or
// renamed to ".PK$". The journal is written under a temporary name, flushed and renamed, so that
// it either exists whole or not at all. A run that is interrupted after it was written is carried
// to its end by the next start; one interrupted before it leaves only ".$KT" files, whose
// messages are all still in the old packets.
//
// Every name in the journal is absolute, so that the next start finds the files from whatever
// directory it is started in, and every old packet carries the identity it had when it was read
// (device, inode, size, modification time): the next start deletes or renames only a file that is
// still that one, and leaves alone and reports one that is not (new mail under an old name).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvant {

inline constexpr const char* JournalName = "KORVANT.JNL";
inline constexpr const char* JournalTempName = "KORVANT.JN$";

struct TJournalEntry {
  enum class TKind : char { NewPacket = 'N', OldPacket = 'O' };
  TKind Kind = TKind::NewPacket;
  std::string From;     // the ".$KT" name, or the old packet's name
  std::string To;       // the ".PKT" name of a new packet; empty for an old packet
  bool Delete = false;  // an old packet is deleted instead of being renamed to ".PK$"
  // The old packet as it was read. A journal of the first format has none; its entries are
  // carried out as they stand.
  std::optional<TFileIdentity> Identity;

  bool operator==(const TJournalEntry&) const = default;
};

// Writes the journal into `dir` (empty or ending in "/") and makes it durable. Its temporary is
// created afresh, never written through a link.
TSysError WriteJournal(const std::string& dir, const std::vector<TJournalEntry>& entries);

enum class TJournalState { None, Complete, Damaged, Foreign };
// Reads the journal of `dir`; a journal that is there but cannot be read or understood is
// Damaged (`error` tells the system's error, 0 for a text that makes no sense); one that belongs
// to neither the running user nor root is Foreign (`owner` tells whose it is) and is not read;
// so is a symbolic link or anything else that is no regular file at its name (`owner` -1).
TJournalState ReadJournal(const std::string& dir, std::vector<TJournalEntry>& entries,
                          TSysError& error, long& owner);

// The words for a journal that another user wrote: it is not carried out.
std::string ForeignJournalText(const std::string& journal, long owner);

// Removes the journal and makes that durable.
TSysError RemoveJournal(const std::string& dir);

}  // namespace korvant
