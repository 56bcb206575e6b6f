// File names as the OS/2 build takes them apart: "\", ":" and "/" all end the directory, and a
// "/" that is the last character of the directory comes back as "\" (a name rebuilt from the
// parts, as the end of a run does, therefore changes that one separator). The extension starts at the
// last dot of the rest, and no part is cut; texts stay within 255 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvant::os2 {

inline constexpr std::size_t MaxTextLen = 255;
inline constexpr std::size_t MaxExtLen = 4;

struct TPathParts {
  std::string Dir;    // up to and including the last "\", ":" or "/" (a final "/" as "\")
  std::string Name;
  std::string Ext;    // from the last "." of the rest, dot included, or empty
};

TPathParts SplitPath(std::string_view path);

// The name the end of a run renames a file to: its directory and name with the new extension (cut to 4
// characters). Unlike the DOS build, nothing is cut to 79.
std::string RenamedName(std::string_view fileName, std::string_view extension);

}  // namespace korvant::os2
