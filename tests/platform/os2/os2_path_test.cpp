#include "platform/os2/os2_path.h"

#include <gtest/gtest.h>

#include <string>

namespace korvant::os2 {
namespace {

TEST(Os2SplitPath, Table) {
  const std::string longDir = "C:\\" + std::string(100, 'D') + "\\";
  const std::string longName(40, 'N');
  struct Case {
    std::string path, dir, name, ext;
  };
  const Case cases[] = {
      {"C:\\IN\\ABC.PKT", "C:\\IN\\", "ABC", ".PKT"},
      {"ABC", "", "ABC", ""},
      {"", "", "", ""},
      {"D:ABC.PKT", "D:", "ABC", ".PKT"},
      // "/" ends the directory too; the final one comes back as "\", earlier ones stay.
      {"/var/in/abc.tar.pkt", "/var/in\\", "abc.tar", ".pkt"},
      {"C:/IN\\ABC", "C:/IN\\", "ABC", ""},
      {"C:\\IN/ABC.PKT", "C:\\IN\\", "ABC", ".PKT"},
      // The extension starts at the last dot of the name, never in the directory.
      {"\\IN.DIR\\ABC", "\\IN.DIR\\", "ABC", ""},
      {"ABC.", "", "ABC", "."},
      {".PKT", "", "", ".PKT"},
      // Nothing is cut.
      {longDir + longName + ".longext", longDir, longName, ".longext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TPathParts parts = SplitPath(c.path);
    EXPECT_EQ(c.dir, parts.Dir);
    EXPECT_EQ(c.name, parts.Name);
    EXPECT_EQ(c.ext, parts.Ext);
  }
}

TEST(Os2FileNames, RenamedName) {
  const std::string longName = "C:\\" + std::string(150, 'D') + "\\X.$KT";
  struct Case {
    std::string oldName, extension, newName;
  };
  const Case cases[] = {
      {"C:\\IN\\ABC.PKT", ".PK$", "C:\\IN\\ABC.PK$"},
      {"C:\\IN\\ABC.TAR.PKT", ".PK$", "C:\\IN\\ABC.TAR.PK$"},
      {"/in/abc.pkt", ".PKTX", "/in\\abc.PKT"},
      // Well past the 79 characters of the DOS build, the name keeps all of its length.
      {longName, ".PKT", longName.substr(0, longName.size() - 4) + ".PKT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldName);
    EXPECT_EQ(c.newName, RenamedName(c.oldName, c.extension));
  }
}

}  // namespace
}  // namespace korvant::os2
