#include "platform/dos/dos_path.h"

#include <gtest/gtest.h>

#include <string>

namespace korvant::dos {
namespace {

TEST(DosSplitPath, Table) {
  const std::string longDir = "C:\\" + std::string(70, 'D') + "\\";
  struct Case {
    std::string path, dir, name, ext;
  };
  const Case cases[] = {
      {"C:\\IN\\ABC.PKT", "C:\\IN\\", "ABC", ".PKT"},
      {"ABC", "", "ABC", ""},
      {"", "", "", ""},
      {"C:ABC.PKT", "C:", "ABC", ".PKT"},
      {"\\IN\\", "\\IN\\", "", ""},
      // The extension starts at the first dot and is cut to four characters.
      {"ABC.TAR.GZ", "", "ABC", ".TAR"},
      {"ABC.", "", "ABC", "."},
      {".PKT", "", "", ".PKT"},
      // A dot in the directory does not start the extension.
      {"\\IN.DIR\\ABC", "\\IN.DIR\\", "ABC", ""},
      // "/" is no separator here: it stays in the name.
      {"C:/IN/ABC.PKT", "C:", "/IN/ABC", ".PKT"},
      {"LONGFILENAME.PKTX", "", "LONGFILE", ".PKT"},
      {longDir + "X.PKT", longDir.substr(0, 67), "X", ".PKT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TPathParts parts = SplitPath(c.path);
    EXPECT_EQ(c.dir, parts.Dir);
    EXPECT_EQ(c.name, parts.Name);
    EXPECT_EQ(c.ext, parts.Ext);
  }
}

TEST(DosFileNames, RenameAndDeleteCutNamesTo79) {
  const std::string base = "C:\\" + std::string(200, 'N');
  for (const std::size_t length : {0u, 78u, 79u, 80u, 203u}) {
    SCOPED_TRACE(length);
    const std::string name = base.substr(0, length);
    EXPECT_EQ(base.substr(0, length < 79 ? length : 79), CutFileName(name));
  }
}

TEST(DosFileNames, RenamedName) {
  struct Case {
    std::string oldName, extension, newName;
  };
  const Case cases[] = {
      {"C:\\IN\\0A1B2C3D.$KT", ".PKT", "C:\\IN\\0A1B2C3D.PKT"},
      {"C:\\IN\\ABC.PKT", ".PK$", "C:\\IN\\ABC.PK$"},
      {"C:\\IN\\ABC.PKT", ".PKTX", "C:\\IN\\ABC.PKT"},
      {"ABC", ".PKT", "ABC.PKT"},
      // Cut to 79 before it is split, the name ends inside the long directory, which then
      // gives the name.
      {"C:\\" + std::string(80, 'D') + "\\X.PKT", ".PK$", "C:\\DDDDDDDD.PK$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldName);
    EXPECT_EQ(c.newName, RenamedName(c.oldName, c.extension));
  }
}

}  // namespace
}  // namespace korvant::dos
