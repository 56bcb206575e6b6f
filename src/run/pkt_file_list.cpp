#include "run/pkt_file_list.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "base/result_codes.h"
#include "base/text.h"
#include "log/log_file.h"
#include "pkt/msg_arena.h"
#include "pkt/packet_reader.h"
#include "pkt/pkt_format.h"

namespace korvant {
namespace {

// Group key first, then the name; std::string compares its bytes as unsigned char.
bool Before(const TFoundPacket& a, const TFoundPacket& b) {
  if (a.GroupKey != b.GroupKey) return a.GroupKey < b.GroupKey;
  return a.FileName < b.FileName;
}

bool IsPacketName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  return UpCaseStr(SplitPath(name).Ext) == ".PKT";
}


}  // namespace

void TPKTFileList::Insert(TFoundPacket packet, TPKTFileNote note) {
  auto at = std::lower_bound(Items_.begin(), Items_.end(), packet,
                             [](const TItem& item, const TFoundPacket& newPacket) {
                               return Before(item.Packet, newPacket);
                             });
  Items_.insert(at, TItem{std::move(packet), note});
}

TFoundPacket TPKTFileList::Take(std::size_t index, TPKTFileNote* note) {
  TFoundPacket packet = std::move(Items_[index].Packet);
  if (note != nullptr) *note = Items_[index].Note;
  Items_.erase(Items_.begin() + static_cast<std::ptrdiff_t>(index));
  return packet;
}

namespace {

// Why a packet could not be taken, for the line that names it; `hint` gets what mends it.
std::string Reason(TFileSystem& files, const std::string& name, TResult result, bool opened,
                   std::string& hint) {
  if (!opened) {
    std::unique_ptr<TFile> probe;
    const TSysError error = files.Open(name, TOpenMode::Read, probe);
    hint = AccessHint(name, error);
    if (error != 0) return SysErrorText(error);
    return ResultText(result);
  }
  if (result == ErrFileAccess) return "kein vollst\x84ndiger PKT-Header";
  return ResultText(result);
}

bool ModifiedJustNow(const TFileIdentity& identity, std::int64_t now) {
  // Rounded down to whole seconds on both sides; a clock set back counts the same as one ahead.
  std::int64_t age = now - identity.ModTime / 1000000000;
  if (identity.ModTime < 0 && identity.ModTime % 1000000000 != 0) age += 1;
  return age > -WritingSeconds && age < WritingSeconds;
}

// Reads the header of a packet through `opened` (null when `openError` says why it is not open)
// into `packet` and checks it (TakeHeader, CheckPointMail); `readable` tells that the file opened
// and its first bytes could be read. The header is read where it stands, so that a file kept
// for the reading (`keep`) still stands at its start; one not kept is closed.
TResult ReadFoundHeader(TMemoryBudget& memory, std::unique_ptr<TFile>& opened, TSysError openError,
                        bool keep, TFoundPacket& packet, bool& readable) {
  readable = false;
  // The buffer the sort run reads the packet through must fit, as at every opening.
  if (memory.MaxAvail() < std::int64_t{DiscoveryBufSize} + 2) return ErrBufferFit;
  if (openError != 0) return ErrFileAccess;
  std::array<char, PKTHeaderSize> raw;
  std::size_t got = 0;
  const TSysError readError = opened->ReadAt(0, raw.data(), raw.size(), got);
  if (!keep) {
    (void)opened->Close();   // only read from; nothing to lose in closing
    opened.reset();
  }
  if (readError != 0) return ErrFileAccess;
  readable = true;
  if (got < raw.size()) return ErrFileAccess;
  TResult result = TakeHeader(packet, std::string_view(raw.data(), raw.size())).Code;
  if (result == ErrOk) result = CheckPointMail(packet).Code;
  return result;
}

}  // namespace

std::string SkippedLine(const TSkippedPacket& packet) {
  if (packet.Quiet) return {};
  if (packet.InUse)
    return "Datei " + ShownName(packet.FileName) +
           " wird noch geschrieben, bleibt f\x81r den n\x84" "chsten Lauf";
  return "Datei " + ShownName(packet.FileName) + " wird \x81" "bersprungen: " + packet.Reason +
         (packet.Hint.empty() ? "" : "\r" + packet.Hint);
}

TSysError FindPackets(TRunContext& ctx, const std::string& inbound, bool pointMail,
                      std::unique_ptr<TPKTFileList>& list, std::vector<TSkippedPacket>& skipped) {
  TFileSystem& files = ctx.Files;
  list.reset();
  auto skip = [&](const std::string& name, std::string reason) {
    skipped.push_back({name, std::move(reason)});
  };
  std::vector<std::string> names;
  if (const TSysError error = files.ListDir(inbound, names)) return error;
  // In byte order, so that of several names of one file always the same is taken.
  std::sort(names.begin(), names.end());
  struct TSeen {
    TFileIdentity Identity;
    std::string Name;
    std::optional<TFoundPacket> Packet;   // none when the file was not taken
  };
  std::vector<TSeen> seen;
  seen.reserve(names.size());
  // Where each file looked at so far stands in `seen`: an inbound of thousands of packets must
  // not compare every name with every other.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seenAt;
  const std::int64_t now = EpochSeconds(ctx.Clock.Now());
  // The bytes of each group found so far. A batch holds a group's messages, so the largest group
  // tells how much memory the reading will soon want; it is readied while the search goes on.
  std::map<std::string, std::int64_t> groupBytes;
  std::size_t expectedChunks = 0;
  // Packets keep the file they were found through for their reading, as many as the system lets
  // the run hold beside its own files; the others are opened again by name in their turn.
  const std::size_t keepableFiles = KeepableFiles();
  std::size_t keptFiles = 0;
  for (const std::string& name : names) {
    if (!IsPacketName(name)) continue;
    const std::string fullName = inbound + name;
    TEntryKind kind = TEntryKind::Missing;
    TFileIdentity identity;
    std::unique_ptr<TFile> opened;
    bool writing = false;
    // One look through the file itself; a link, and a name that does not open, are looked at by
    // their name, and a link followed.
    TSysError openError = files.OpenFound(fullName, opened, kind, identity, writing);
    const bool byName = openError != 0;
    TSysError lookError = 0;
    if (byName) lookError = files.Examine(fullName, kind, identity);
    // A name gone and a directory pass quietly; a device, FIFO or socket, and a file that could
    // not be looked at, are named with the reason. A link is taken only where its owner owns
    // what it leads to: a user who may write the inbound must not get a file of another's,
    // one it may not read itself, copied into a new packet.
    if (lookError != 0) kind = files.Kind(fullName);
    if (kind == TEntryKind::ForeignLink) {
      skip(fullName, "Verweis auf die Datei eines anderen Benutzers");
      continue;
    }
    if (kind == TEntryKind::Other) {
      skip(fullName, "keine gew\x94hnliche Datei (Ger\x84t, FIFO oder Socket)");
      continue;
    }
    if (kind != TEntryKind::Regular) {
      skipped.push_back({fullName, "keine gew\x94hnliche Datei", false, true});
      continue;
    }
    if (lookError != 0) {
      skip(fullName, SysErrorText(lookError));
      continue;
    }
    const auto [at, isNew] = seenAt.try_emplace({identity.Device, identity.Inode}, seen.size());
    if (!isNew) {
      TSeen* const same = &seen[at->second];
      if (same->Packet) {
        same->Packet->OtherNames.push_back(fullName);
      } else {
        skip(fullName, "dieselbe Datei wie " + ShownName(same->Name));
      }
      continue;
    }
    TSeen entry{identity, fullName, std::nullopt};
    if (byName) openError = files.OpenUnlessWritten(fullName, opened, writing);
    if (writing || ModifiedJustNow(identity, now)) {
      skipped.push_back({fullName, "wird noch geschrieben", true, false});
      seen.push_back(std::move(entry));
      continue;
    }
    TFoundPacket packet;
    packet.FileName = fullName;
    bool readable = false;
    const bool keep = !byName && keptFiles < keepableFiles;
    const TResult result = ReadFoundHeader(ctx.Memory, opened, openError, keep, packet, readable);
    const bool usable = result == ErrOk || (result == ErrPointMail && pointMail);
    if (usable) {
      const std::int64_t bytes =
          groupBytes[packet.GroupKey] += std::max<std::int64_t>(identity.Size, 0);
      const std::size_t chunks = static_cast<std::size_t>(bytes) / ArenaChunkSize + 1;
      if (chunks > expectedChunks) {
        expectedChunks = chunks;
        ExpectArenaChunks(chunks, ArenaChunkSize);
      }
      packet.Identity = identity;
      if (opened) {
        packet.Opened = std::move(opened);
        ++keptFiles;
      }
      entry.Packet = std::move(packet);
    } else if (result == ErrPointMail) {
      skipped.push_back({fullName, "PointMail, POINTMAIL ist nicht gesetzt", false, true});
    } else {
      std::string hint;
      skip(fullName, Reason(files, fullName, result, readable, hint));
      skipped.back().Hint = std::move(hint);
    }
    seen.push_back(std::move(entry));
  }
  // Handed over in the list's own order, so that each one joins it at its end.
  std::vector<TSeen*> taken;
  for (TSeen& s : seen) {
    if (s.Packet) taken.push_back(&s);
  }
  std::sort(taken.begin(), taken.end(),
            [](const TSeen* a, const TSeen* b) { return Before(*a->Packet, *b->Packet); });
  auto found = std::make_unique<TPKTFileList>();
  for (TSeen* s : taken) found->Insert(std::move(*s->Packet));
  if (!found->Empty()) list = std::move(found);
  return 0;
}

std::string ChangedText(const std::string& name, bool vanished) {
  return "Datei " + ShownName(name) +
         (vanished ? " ist w\x84hrend des Laufs verschwunden" : " wurde w\x84hrend des Laufs ver\x84ndert");
}

std::vector<std::string> AllNames(const TPKTFileList& list, std::size_t index) {
  std::vector<std::string> names = list.At(index).OtherNames;
  names.push_back(list.At(index).FileName);
  return names;
}

TSysError CheckUnchanged(TFileSystem& files, const TPKTFileList& list, std::size_t index,
                         bool& changed, const TFileIdentity* opened, bool* vanished) {
  changed = false;
  if (vanished != nullptr) *vanished = false;
  const TFoundPacket& packet = list.At(index);
  if (!packet.Identity) return 0;
  const std::string& ownName = packet.FileName;
  for (const std::string& name : AllNames(list, index)) {
    TFileIdentity now;
    if (opened != nullptr && name == ownName) {
      now = *opened;
    } else if (const TSysError error = files.Identify(name, now)) {
      // Gone, or a link that leads nowhere now: not ours to touch.
      if (files.Kind(name) == TEntryKind::Missing) {
        changed = true;
        if (vanished != nullptr) *vanished = true;
        return 0;
      }
      return error;
    }
    if (!(now == *packet.Identity)) {
      changed = true;
      return 0;
    }
  }
  return 0;
}

}  // namespace korvant
