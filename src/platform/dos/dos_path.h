// File names as the DOS build takes them apart and puts them together. "\" and ":" end the
// directory ("/" does not), the extension starts at the first dot of the rest, and every part is
// cut to what DOS allows: 67 characters of directory, 8 of name and 4 of extension (dot
// included). The renames and deletions at the end of a run cut the names they pass to DOS to
// 79 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvant::dos {

inline constexpr std::size_t MaxDirLen = 67;
inline constexpr std::size_t MaxNameLen = 8;
inline constexpr std::size_t MaxExtLen = 4;
inline constexpr std::size_t MaxFileNameLen = 79;

struct TPathParts {
  std::string Dir;    // up to and including the last "\" or ":", or empty
  std::string Name;
  std::string Ext;    // from the first "." of the rest, dot included, or empty
};

TPathParts SplitPath(std::string_view path);

// A name as the end of a run hands it to DOS for a rename or a deletion.
std::string CutFileName(std::string_view fileName);

// The name the end of a run renames a file to: its directory and name with the new extension (cut to 4
// characters), from the old name cut to 79, and the result cut to 79 again.
std::string RenamedName(std::string_view fileName, std::string_view extension);

}  // namespace korvant::dos
