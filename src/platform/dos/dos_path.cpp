/*
 * Splits DOS file names into directory, name and extension and joins them again under a new
 * extension, cutting overlong parts without reporting it.
 */
#include "platform/dos/dos_path.h"

namespace korvant::dos {

TPathParts SplitPath(std::string_view path) {
  const std::size_t dirEnd = path.find_last_of("\\:");
  // In "C:\A\B.TXT" the last separator is at 4, so the rest starts at 5 and Dir keeps its "\".
  const std::size_t restStart = dirEnd == std::string_view::npos ? 0 : dirEnd + 1;
  const std::string_view dir = path.substr(0, restStart);
  const std::string_view rest = path.substr(restStart);
  // The first dot, not the last: "ABC.TAR.GZ" is name "ABC" with ".TAR.GZ", cut to ".TAR".
  const std::size_t dot = rest.find('.');
  const std::string_view name = rest.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
  return {std::string(dir.substr(0, MaxDirLen)), std::string(name.substr(0, MaxNameLen)),
          std::string(ext.substr(0, MaxExtLen))};
}

std::string CutFileName(std::string_view fileName) {
  return std::string(fileName.substr(0, MaxFileNameLen));
}

std::string RenamedName(std::string_view fileName, std::string_view extension) {
  const TPathParts parts = SplitPath(CutFileName(fileName));
  // The extension must bring its own dot, since Name ends before it: "ABC.TAR.GZ" with ".BAK"
  // gives "ABC.BAK".
  return CutFileName(parts.Dir + parts.Name + std::string(extension.substr(0, MaxExtLen)));
}

}  // namespace korvant::dos
