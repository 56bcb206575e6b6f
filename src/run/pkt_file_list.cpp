#include "run/pkt_file_list.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <utility>

#include "base/result_codes.h"
#include "base/text.h"
#include "log/log_file.h"
#include "pkt/msg_arena.h"
#include "pkt/packet_reader.h"
#include "pkt/pkt_format.h"

namespace korvant {
namespace {

bool IsPacketName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  return UpCaseStr(SplitPath(name).Ext) == ".PKT";
}

// The fields of a header that hold its date (a 2.2 header's points and filler).
constexpr std::uint16_t TPKTHeader::*DateFields[] = {&TPKTHeader::Year,   &TPKTHeader::Month,
                                                     &TPKTHeader::Day,    &TPKTHeader::Hour,
                                                     &TPKTHeader::Minute, &TPKTHeader::Second};

// Of the headers a group has, only the last few are compared with a new one: packets of one link
// carry the same header but for the date, and a link whose headers keep changing must not make
// each packet compare with all others.
constexpr std::size_t HeadersCompared = 4;

}  // namespace

TPKTFileList::TItem TPKTFileList::MakeItem(TFoundPacket packet, TPKTFileNote note) {
  TItem item;
  item.InDir = !Dir_.empty() && packet.FileName.size() > Dir_.size() &&
               packet.FileName.compare(0, Dir_.size(), Dir_) == 0;
  item.Name = item.InDir ? packet.FileName.substr(Dir_.size()) : std::move(packet.FileName);
  if (packet.Identity) {
    item.Identity = *packet.Identity;
    item.HasIdentity = true;
  }
  item.Kind = packet.Kind;
  item.Note = note;
  item.Opened = std::move(packet.Opened);
  item.ListedAt = packet.ListedAt;
  auto [at, isNew] =
      GroupAt_.try_emplace(packet.GroupKey, static_cast<std::uint32_t>(Groups_.size()));
  if (isNew) Groups_.push_back({std::move(packet.GroupKey), {}});
  item.Group = at->second;
  TPKTHeader header = packet.Header;
  for (std::size_t i = 0; i < item.Date.size(); ++i) {
    item.Date[i] = header.*DateFields[i];
    header.*DateFields[i] = 0;
  }
  std::vector<std::uint32_t>& own = Groups_[item.Group].Headers;
  const auto recent =
      own.end() - static_cast<std::ptrdiff_t>(std::min(own.size(), HeadersCompared));
  const auto same = std::find_if(recent, own.end(),
                                 [&](std::uint32_t h) { return Headers_[h] == header; });
  if (same != own.end()) {
    item.Header = *same;
  } else {
    item.Header = static_cast<std::uint32_t>(Headers_.size());
    Headers_.push_back(header);
    own.push_back(item.Header);
  }
  if (!packet.OtherNames.empty()) {
    item.Others = static_cast<std::uint32_t>(OtherNames_.size());
    OtherNames_.push_back(std::move(packet.OtherNames));
  }
  return item;
}

// Group key first, then the name; std::string compares its bytes as unsigned char.
bool TPKTFileList::Before(const TItem& a, const TItem& b) const {
  if (a.Group != b.Group) return Groups_[a.Group].Key < Groups_[b.Group].Key;
  if (a.InDir == b.InDir) return a.Name < b.Name;
  return FullName(a) < FullName(b);
}

void TPKTFileList::Insert(TFoundPacket packet, TPKTFileNote note) {
  TItem item = MakeItem(std::move(packet), note);
  auto at = std::lower_bound(Items_.begin(), Items_.end(), item,
                             [this](const TItem& a, const TItem& b) { return Before(a, b); });
  Items_.insert(at, std::move(item));
}

void TPKTFileList::Append(TFoundPacket packet, TPKTFileNote note) {
  Items_.push_back(MakeItem(std::move(packet), note));
}

void TPKTFileList::Order() {
  std::sort(Items_.begin(), Items_.end(),
            [this](const TItem& a, const TItem& b) { return Before(a, b); });
}

void TPKTFileList::AddOtherName(std::size_t index, const std::string& name) {
  TItem& item = Items_[index];
  if (item.Others == NoOtherNames) {
    item.Others = static_cast<std::uint32_t>(OtherNames_.size());
    OtherNames_.emplace_back();
  }
  OtherNames_[item.Others].push_back(name);
}

TPKTHeader TPKTFileList::Header(std::size_t index) const {
  const TItem& item = Items_[index];
  TPKTHeader header = Headers_[item.Header];
  for (std::size_t i = 0; i < item.Date.size(); ++i) header.*DateFields[i] = item.Date[i];
  return header;
}

const std::vector<std::string>& TPKTFileList::OtherNames(std::size_t index) const {
  static const std::vector<std::string> none;
  const TItem& item = Items_[index];
  return item.Others == NoOtherNames ? none : OtherNames_[item.Others];
}

TFoundPacket TPKTFileList::At(std::size_t index) const {
  TFoundPacket packet;
  packet.FileName = FileName(index);
  packet.Header = Header(index);
  packet.Kind = Kind(index);
  packet.GroupKey = GroupKey(index);
  if (const TFileIdentity* identity = Identity(index)) packet.Identity = *identity;
  packet.OtherNames = OtherNames(index);
  packet.ListedAt = ListedAt(index);
  return packet;
}

TFoundPacket TPKTFileList::Take(std::size_t index, TPKTFileNote* note) {
  TFoundPacket packet = At(index);
  packet.Opened = std::move(Items_[index].Opened);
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

// Where each file looked at so far was noted, found by its device and inode: an inbound of
// thousands of packets must not compare every name with every other, nor keep much for each. The
// table holds a number for each file, and `identityOf` gives the identity of the file a number
// stands for (open addressing, at most half of the slots used).
class TSeenFiles {
 public:
  template <typename TIdentityOf>
  std::optional<std::uint32_t> Find(const TFileIdentity& identity,
                                    const TIdentityOf& identityOf) const {
    if (Slots_.empty()) return std::nullopt;
    for (std::size_t at = First(identity);; at = (at + 1) & (Slots_.size() - 1)) {
      if (Slots_[at] == 0) return std::nullopt;
      if (identityOf(Slots_[at] - 1).SameFile(identity)) return Slots_[at] - 1;
    }
  }
  // Notes `number` for a file that Find does not know yet.
  template <typename TIdentityOf>
  void Add(std::uint32_t number, const TIdentityOf& identityOf) {
    if ((Used_ + 1) * 2 > Slots_.size()) {
      std::vector<std::uint32_t> old(std::max<std::size_t>(64, Slots_.size() * 2), 0);
      old.swap(Slots_);
      for (const std::uint32_t slot : old) {
        if (slot != 0) Put(slot, identityOf(slot - 1));
      }
    }
    Put(number + 1, identityOf(number));
    ++Used_;
  }

 private:
  std::size_t First(const TFileIdentity& identity) const {
    std::uint64_t h = (identity.Inode ^ (identity.Device << 32 | identity.Device >> 32)) *
                      0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(h >> 32) & (Slots_.size() - 1);
  }
  void Put(std::uint32_t slot, const TFileIdentity& identity) {
    std::size_t at = First(identity);
    while (Slots_[at] != 0) at = (at + 1) & (Slots_.size() - 1);
    Slots_[at] = slot;
  }

  std::vector<std::uint32_t> Slots_;   // a number + 1; 0 for a free slot
  std::size_t Used_ = 0;
};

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
  // In byte order, so that of several names of one file always the same is taken; each keeps
  // where the listing had it.
  std::vector<std::uint32_t> inByteOrder(names.size());
  std::iota(inByteOrder.begin(), inByteOrder.end(), std::uint32_t{0});
  std::sort(inByteOrder.begin(), inByteOrder.end(),
            [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
  auto found = std::make_unique<TPKTFileList>(inbound);
  const auto packetNames =
      static_cast<std::size_t>(std::count_if(names.begin(), names.end(), IsPacketName));
  found->Reserve(packetNames);
  // Each file looked at is noted with the entry it became in `found`, or, when it was not taken,
  // with NotTaken and its place in `notTaken`.
  constexpr std::uint32_t NotTaken = 0x80000000u;
  struct TNotTaken {
    TFileIdentity Identity;
    std::string Name;
  };
  std::vector<TNotTaken> notTaken;
  TSeenFiles seenFiles;
  const auto identityOf = [&](std::uint32_t number) -> const TFileIdentity& {
    if ((number & NotTaken) != 0) return notTaken[number & ~NotTaken].Identity;
    return *found->Identity(number);
  };
  const auto notTakenFile = [&](const TFileIdentity& identity, const std::string& name) {
    notTaken.push_back({identity, name});
    seenFiles.Add(NotTaken | static_cast<std::uint32_t>(notTaken.size() - 1), identityOf);
  };
  const std::int64_t now = EpochSeconds(ctx.Clock.Now());
  // The bytes of each group found so far. A batch holds a group's messages, so the largest group
  // tells how much memory the reading will soon want; it is readied while the search goes on.
  std::map<std::string, std::int64_t> groupBytes;
  std::size_t expectedChunks = 0;
  // Packets keep the file they were found through for their reading, as many as the system lets
  // the run hold beside its own files; the others are opened again by name in their turn.
  const std::size_t keepableFiles = KeepableFiles(packetNames);
  std::size_t keptFiles = 0;
  for (const std::uint32_t listedAt : inByteOrder) {
    const std::string& name = names[listedAt];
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
    if (const std::optional<std::uint32_t> same = seenFiles.Find(identity, identityOf)) {
      if ((*same & NotTaken) == 0) {
        found->AddOtherName(*same, fullName);
      } else {
        skip(fullName, "dieselbe Datei wie " + ShownName(notTaken[*same & ~NotTaken].Name));
      }
      continue;
    }
    if (byName) openError = files.OpenUnlessWritten(fullName, opened, writing);
    if (writing || ModifiedJustNow(identity, now)) {
      skipped.push_back({fullName, "wird noch geschrieben", true, false});
      notTakenFile(identity, fullName);
      continue;
    }
    TFoundPacket packet;
    packet.FileName = fullName;
    packet.ListedAt = listedAt;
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
      found->Append(std::move(packet));
      seenFiles.Add(static_cast<std::uint32_t>(found->Count() - 1), identityOf);
      continue;
    }
    if (result == ErrPointMail) {
      skipped.push_back({fullName, "PointMail, POINTMAIL ist nicht gesetzt", false, true});
    } else {
      std::string hint;
      skip(fullName, Reason(files, fullName, result, readable, hint));
      skipped.back().Hint = std::move(hint);
    }
    notTakenFile(identity, fullName);
  }
  found->Order();
  if (!found->Empty()) list = std::move(found);
  return 0;
}

std::string ChangedText(const std::string& name, bool vanished) {
  return "Datei " + ShownName(name) +
         (vanished ? " ist w\x84hrend des Laufs verschwunden" : " wurde w\x84hrend des Laufs ver\x84ndert");
}

std::vector<std::string> AllNames(const TPKTFileList& list, std::size_t index) {
  std::vector<std::string> names = list.OtherNames(index);
  names.push_back(list.FileName(index));
  return names;
}

TSysError CheckUnchanged(TFileSystem& files, const TPKTFileList& list, std::size_t index,
                         bool& changed, const TFileIdentity* opened, bool* vanished) {
  changed = false;
  if (vanished != nullptr) *vanished = false;
  const TFileIdentity* const found = list.Identity(index);
  if (found == nullptr) return 0;
  const std::vector<std::string> names = AllNames(list, index);
  for (const std::string& name : names) {
    TFileIdentity now;
    if (opened != nullptr && &name == &names.back()) {   // the entry's own name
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
    if (!(now == *found)) {
      changed = true;
      return 0;
    }
  }
  return 0;
}

}  // namespace korvant
