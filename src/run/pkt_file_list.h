// Whole sets of packet files: the input packets found in the inbound directory and the new
// packets written during a run. A list owns its closed TPKTFile entries and keeps them ordered by
// group key and then by file name, so that the packets of one group stand together.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkt/pkt_file.h"
#include "platform/platform.h"

namespace korvant {

class TPKTFileList {
 public:
  TPKTFileList() = default;
  ~TPKTFileList() = default;   // disposes every entry
  TPKTFileList(const TPKTFileList&) = delete;
  TPKTFileList& operator=(const TPKTFileList&) = delete;

  // Inserts in front of any entry that compares equal (group key, then name, as unsigned bytes).
  void Insert(std::unique_ptr<TPKTFile> file);
  // Takes the entry at `index` out of the list.
  std::unique_ptr<TPKTFile> Take(std::size_t index);
  void Clear() { Items_.clear(); }   // disposes every entry
  std::size_t Count() const { return Items_.size(); }
  bool Empty() const { return Items_.empty(); }
  TPKTFile& At(std::size_t index) const { return *Items_[index]; }

 private:
  std::vector<std::unique_ptr<TPKTFile>> Items_;
};

// Every usable packet of `inbound` (empty: the current directory; else ending in "/"): a regular
// file whose extension is ".pkt" in any letter case, not hidden, whose header reads as a type-2
// header, and that is no point mail unless `pointMail` is set. The entries are closed, with their
// header, group key and DiscoveryBufSize. Null when nothing usable is found; unusable files are
// left alone and not reported.
std::unique_ptr<TPKTFileList> FindPackets(const std::string& inbound, bool pointMail,
                                          bool ignoreRe);

// Renames every file of the list to the same name with `ext` (".PKT", ".PK$") in place of its
// extension and updates the entries. A rename never replaces an existing file. On the first
// failure the error is reported on three lines (console, log level 0) and its number returned;
// the entries after it keep their names. With `freeName`, a target that is taken is no failure:
// the file gets the first free name NAME.1<ext>, NAME.2<ext> ... instead, and the log says so.
TSysError RenameAll(TPKTFileList& list, std::string_view ext, bool freeName = false);

// Renames `oldName` to the same name with `ext` in place of its extension, or, when that name
// is taken, to the first free NAME.1<ext>, NAME.2<ext> ...; `newName` tells the name used.
TSysError RenameFree(const std::string& oldName, std::string_view ext, std::string& newName);
// Reports (console, log level 0) that `oldName` went to `newName` because `wanted` was taken.
void NoteFreeName(const std::string& wanted, const std::string& oldName,
                  const std::string& newName);

// Deletes every file of the list; returns the error number of the last deletion (0 when it
// succeeded). Nothing is reported here.
TSysError DeleteAll(TPKTFileList& list);

}  // namespace korvant
