/*
 * Splits a file name at its last separator and last dot, and builds a renamed one from the parts.
 */
#include "platform/os2/os2_path.h"

namespace korvant::os2 {

TPathParts SplitPath(std::string_view path) {
  const std::size_t dirEnd = path.find_last_of("\\:/");
  const std::size_t restStart = dirEnd == std::string_view::npos ? 0 : dirEnd + 1;
  TPathParts parts;
  parts.Dir = std::string(path.substr(0, restStart));
  if (!parts.Dir.empty() && parts.Dir.back() == '/') parts.Dir.back() = '\\';
  const std::string_view rest = path.substr(restStart);
  const std::size_t dot = rest.rfind('.');
  // Without a dot, npos makes this the whole rest; ".cfg" gives an empty Name.
  parts.Name = std::string(rest.substr(0, dot));
  if (dot != std::string_view::npos) parts.Ext = std::string(rest.substr(dot));
  return parts;
}

std::string RenamedName(std::string_view fileName, std::string_view extension) {
  const TPathParts parts = SplitPath(fileName.substr(0, MaxTextLen));
  const std::string newName = parts.Dir + parts.Name + std::string(extension.substr(0, MaxExtLen));
  // The extension loses out: 254 characters without a dot plus ".PKT" keep only the dot.
  return newName.substr(0, MaxTextLen);
}

}  // namespace korvant::os2
