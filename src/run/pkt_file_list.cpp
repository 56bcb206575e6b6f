#include "run/pkt_file_list.h"

#include <algorithm>

#include "log/log_file.h"
#include "log/text.h"

namespace korvant {
namespace {

// Group key first, then the name; std::string compares its bytes as unsigned char.
bool Before(const TPKTFile& a, const TPKTFile& b) {
  if (a.GroupKey() != b.GroupKey()) return a.GroupKey() < b.GroupKey();
  return a.GetFileName() < b.GetFileName();
}

bool IsPacketName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  return UpCaseStr(SplitPath(name).Ext) == ".PKT";
}

// Console and log level 0, a CR starting a new line on the console.
void Report(const std::string& text) {
  ConsoleLines(text);
  Log().WriteLog(0, text);
}

// Tried names for a taken target, before giving up: NAME.1.PK$ to NAME.999.PK$.
inline constexpr int MaxFreeNameTries = 999;

}  // namespace

void TPKTFileList::Insert(std::unique_ptr<TPKTFile> file) {
  auto at = std::lower_bound(Items_.begin(), Items_.end(), file,
                             [](const std::unique_ptr<TPKTFile>& item,
                                const std::unique_ptr<TPKTFile>& newFile) {
                               return Before(*item, *newFile);
                             });
  Items_.insert(at, std::move(file));
}

std::unique_ptr<TPKTFile> TPKTFileList::Take(std::size_t index) {
  std::unique_ptr<TPKTFile> item = std::move(Items_[index]);
  Items_.erase(Items_.begin() + static_cast<std::ptrdiff_t>(index));
  return item;
}

std::unique_ptr<TPKTFileList> FindPackets(const std::string& inbound, bool pointMail,
                                          bool ignoreRe) {
  std::vector<std::string> names;
  if (FileSystem().ListDir(inbound, names) != 0) return nullptr;
  auto list = std::make_unique<TPKTFileList>();
  for (const std::string& name : names) {
    if (!IsPacketName(name)) continue;
    const std::string fullName = inbound + name;
    if (FileSystem().Kind(fullName) != TEntryKind::Regular) continue;
    auto file = std::make_unique<TPKTFile>(fullName, DiscoveryBufSize, ignoreRe);
    TResult result = file->OpenRead();
    if (result == ErrOk) result = file->ReadHeader();
    if (result == ErrOk) result = file->CheckPointMail();
    const bool usable = result == ErrOk || (result == ErrPointMail && pointMail);
    (void)file->Close();   // only read from; nothing to lose in closing
    if (usable) list->Insert(std::move(file));
  }
  if (list->Empty()) return nullptr;
  return list;
}

TSysError RenameFree(const std::string& oldName, std::string_view ext, std::string& newName) {
  const TPathParts parts = SplitPath(oldName);
  newName = parts.Dir + parts.Name + std::string(ext);
  TSysError error = FileSystem().Rename(oldName, newName);
  for (int n = 1; IsExistsError(error) && n <= MaxFreeNameTries; ++n) {
    newName = parts.Dir + parts.Name + "." + IntToStr(n) + std::string(ext);
    error = FileSystem().Rename(oldName, newName);
  }
  return error;
}

TSysError RenameAll(TPKTFileList& list, std::string_view ext, bool freeName) {
  const std::string newExt(ext.substr(0, 4));
  for (std::size_t i = 0; i < list.Count(); ++i) {
    TPKTFile& item = list.At(i);
    const std::string oldName = item.GetFileName();
    const TPathParts parts = SplitPath(oldName);
    const std::string wanted = parts.Dir + parts.Name + newExt;
    std::string newName = wanted;
    const TSysError error = freeName ? RenameFree(oldName, newExt, newName)
                                     : FileSystem().Rename(oldName, newName);
    if (error != 0) {
      Report("Fehler " + IntToStr(error) + " beim Umbenennen von\r" + oldName + " nach\r" +
             newName);
      return error;
    }
    if (newName != wanted) NoteFreeName(wanted, oldName, newName);
    item.SetFileName(newName);
  }
  return 0;
}

void NoteFreeName(const std::string& wanted, const std::string& oldName,
                  const std::string& newName) {
  Report("Datei " + NameAndExt(wanted) + " existiert bereits: " + NameAndExt(oldName) +
         " umbenannt in " + NameAndExt(newName));
}

TSysError DeleteAll(TPKTFileList& list) {
  TSysError last = 0;
  for (std::size_t i = 0; i < list.Count(); ++i) last = FileSystem().Delete(list.At(i).GetFileName());
  return last;
}

}  // namespace korvant
