// The set of input packets: the packets found in the inbound directory (TFoundPacket), kept
// ordered by group key and then by file name, so that the packets of one group stand together,
// each with what the run notes of it while it reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkt/found_packet.h"
#include "platform/platform.h"
#include "run/run_context.h"

namespace korvant {

// What the run notes of a found packet while it reads it.
struct TPKTFileNote {
  // A packet that broke off or held a message too big to take: never deleted, always kept as
  // ".PK$".
  bool Kept = false;
};

// A packet the run has written, under its temporary name, and the group whose messages it holds.
struct TNewPacket {
  std::string FileName;
  std::string Group;
};

// The list keeps thousands of packets of one inbound, so each entry is kept small: its name
// without the list's directory, the group key and the header once for the packets that share
// them (each packet keeps the date of its own header), and the identity. The accessors give each
// part; At gives the whole entry as a TFoundPacket.
class TPKTFileList {
 public:
  // The names of the entries lie in `dir` (empty: the current directory; else ending in "/"); an
  // entry inserted from elsewhere keeps its whole name.
  explicit TPKTFileList(std::string dir = {}) : Dir_(std::move(dir)) {}
  ~TPKTFileList() = default;   // disposes every entry
  TPKTFileList(const TPKTFileList&) = delete;
  TPKTFileList& operator=(const TPKTFileList&) = delete;

  const std::string& Dir() const { return Dir_; }
  void Reserve(std::size_t count) { Items_.reserve(count); }
  // Inserts in front of any entry that compares equal (group key, then name, as unsigned bytes).
  void Insert(TFoundPacket packet, TPKTFileNote note = {});
  // Adds at the end, out of order, for a list that is built in one go: Order() then puts the
  // entries in the order Insert keeps (entries of one directory never compare equal).
  void Append(TFoundPacket packet, TPKTFileNote note = {});
  void Order();
  // A further name of the entry's file (TFoundPacket::OtherNames).
  void AddOtherName(std::size_t index, const std::string& name);
  // Takes the entry at `index` out of the list; `note`, when given, receives its note.
  TFoundPacket Take(std::size_t index, TPKTFileNote* note = nullptr);
  std::size_t Count() const { return Items_.size(); }
  bool Empty() const { return Items_.empty(); }
  // The entry as a whole, made afresh.
  TFoundPacket At(std::size_t index) const;
  // Its parts, as At would give them.
  std::string FileName(std::size_t index) const { return FullName(Items_[index]); }
  // Whether the entry's name lies in Dir(), and the name as stored: without Dir() then, else whole.
  bool InDir(std::size_t index) const { return Items_[index].InDir; }
  const std::string& StoredName(std::size_t index) const { return Items_[index].Name; }
  const std::string& GroupKey(std::size_t index) const { return Groups_[Items_[index].Group].Key; }
  TPKTHeader Header(std::size_t index) const;
  THeaderKind Kind(std::size_t index) const { return Items_[index].Kind; }
  // Null for an entry without one.
  const TFileIdentity* Identity(std::size_t index) const {
    return Items_[index].HasIdentity ? &Items_[index].Identity : nullptr;
  }
  const std::vector<std::string>& OtherNames(std::size_t index) const;
  std::uint32_t ListedAt(std::size_t index) const { return Items_[index].ListedAt; }
  // The entry's file as discovery left it open (TFoundPacket::Opened), for its reading; null when
  // it was closed, or taken before.
  std::unique_ptr<TFile> TakeOpened(std::size_t index) { return std::move(Items_[index].Opened); }
  TPKTFileNote& Note(std::size_t index) { return Items_[index].Note; }
  const TPKTFileNote& Note(std::size_t index) const { return Items_[index].Note; }

 private:
  static constexpr std::uint32_t NoOtherNames = UINT32_MAX;
  // A header's date, which differs from packet to packet of a group (a 2.2 header holds its
  // points and a filler there).
  using TDate = std::array<std::uint16_t, 6>;
  struct TItem {
    std::string Name;          // without Dir_ when InDir
    TFileIdentity Identity;
    TDate Date{};
    std::uint32_t Group = 0;   // in Groups_
    std::uint32_t Header = 0;  // in Headers_: the header without its date
    std::uint32_t Others = NoOtherNames;   // in OtherNames_
    std::uint32_t ListedAt = 0;
    THeaderKind Kind = THeaderKind::Plain;
    bool HasIdentity = false;
    bool InDir = false;
    TPKTFileNote Note;
    std::unique_ptr<TFile> Opened;   // kept from discovery for the reading (TakeOpened)
  };
  struct TGroup {
    std::string Key;
    std::vector<std::uint32_t> Headers;   // in Headers_, the group's own
  };
  TItem MakeItem(TFoundPacket packet, TPKTFileNote note);
  std::string FullName(const TItem& item) const {
    return item.InDir ? Dir_ + item.Name : item.Name;
  }
  bool Before(const TItem& a, const TItem& b) const;

  std::string Dir_;
  std::vector<TItem> Items_;
  std::vector<TGroup> Groups_;
  std::map<std::string, std::uint32_t, std::less<>> GroupAt_;   // where each key is in Groups_
  std::vector<TPKTHeader> Headers_;                             // their dates all 0
  std::vector<std::vector<std::string>> OtherNames_;            // whole names
};

// Seconds around the program's clock within which a modification time counts as a packet that is
// still being written.
inline constexpr std::int64_t WritingSeconds = 10;

// A "*.PKT" of the inbound that a run leaves where it is, and why (a short German text, code
// page 437).
struct TSkippedPacket {
  std::string FileName;
  std::string Reason;
  bool InUse = false;    // still being written: left for the next run
  // Nothing a run tells of: point mail without POINTMAIL (the configuration keeps it out on
  // purpose) and a directory that happens to have a packet's name.
  bool Quiet = false;
  // What mends it, where a sysop can: for a file of another user that the run may not open, its
  // owner and the chown (a line of its own). Empty otherwise.
  std::string Hint = {};
};

// The line a run writes (console, log level 1) for a packet it leaves, with its Hint behind a CR;
// empty for a quiet one.
std::string SkippedLine(const TSkippedPacket& packet);

// Every usable packet of `inbound` (empty: the current directory; else ending in "/"): a regular
// file whose extension is ".pkt" in any letter case, not hidden, whose header reads as a type-2
// header, and that is no point mail unless `pointMail` is set. The entries are what was found of
// each: its header, kind, group key and identity. `list` is null when nothing usable is found.
// Every packet is read through a stream as large as its reading takes (DiscoveryBufSize), which
// the memory budget must hold. Each name is looked at through the file it opens (OpenFound); a
// link, or a name that does not open, by its name. Up to KeepableFiles() packets keep that file
// open for their reading (TFoundPacket::Opened).
// A file reached under several names is taken once, under the first name in byte order; the
// others become its OtherNames. A packet that another process holds open for writing, or whose
// modification time lies within WritingSeconds of the program's clock, is left for the next run;
// that and every other "*.PKT" that is not taken is added to `skipped` with the reason. Nothing
// is reported here. Returns the system's error when the directory cannot be listed.
TSysError FindPackets(TRunContext& ctx, const std::string& inbound, bool pointMail,
                      std::unique_ptr<TPKTFileList>& list, std::vector<TSkippedPacket>& skipped);

// Which entries of a list an operation takes; an empty filter takes them all.
using TEntryFilter = std::function<bool(const TPKTFileNote&)>;

// 0 when every name of the entry still leads to the file its identity records, unchanged (always
// for an entry without one); else the system's error, with `changed` telling a file that is
// there but another or altered, or gone (then `vanished`, when given, is set too). `opened`,
// when given, is the identity of the file just opened under the entry's own name, which then
// needs no look of its own.
TSysError CheckUnchanged(TFileSystem& files, const TPKTFileList& list, std::size_t index,
                         bool& changed, const TFileIdentity* opened = nullptr,
                         bool* vanished = nullptr);
// "Datei X wurde während des Laufs verändert" or "Datei X ist während des Laufs verschwunden".
std::string ChangedText(const std::string& name, bool vanished);
// The names of an entry in the order they are acted on: OtherNames, then the entry's own.
std::vector<std::string> AllNames(const TPKTFileList& list, std::size_t index);

}  // namespace korvant
