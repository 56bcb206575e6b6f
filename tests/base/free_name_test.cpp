// The one rule for a free name: which name a file gets when its own is taken, and what counts as
// taken.
#include "base/free_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "pktgen.h"
#include "run_program.h"

namespace korvant {
namespace {

// An eight-digit hexadecimal name counts up as a number: from 0000ABCD the search passes ABCE and
// ABCF, each held under one extension, and carries into 0000ABD0. Other names get a counter before
// the extension.
TEST(FreeName, ANewPacketsNumberMovesOnAnyOtherNameIsCounted) {
  const struct {
    const char* What;
    std::vector<std::string> Present;   // besides the wanted name, which is always taken
    std::string Wanted;
    std::string Got;                    // empty: no name is free
  } cases[] = {
      {"a number: neither .PKT nor .$KT", {"0000ABCE.$KT", "0000ABCF.PKT"}, "0000ABCD.PKT",
       "0000ABD0.PKT"},
      {"a number in small letters", {}, "0000abcd.PKT", "0000ABCE.PKT"},
      {"the last number", {}, "FFFFFFFF.PKT", "00000000.PKT"},
      {"a .PK$ counts on, whatever its name", {}, "0000ABCD.PK$", "0000ABCD.1.PK$"},
      {"a .PK$ is taken by itself alone", {"A.1.PK$", "A.2.$KT", "A.2.PKT"}, "A.PK$", "A.2.PK$"},
      {"a .PKT that is no number", {"NODE.1.$KT"}, "NODE.PKT", "NODE.2.PKT"},
      {"no number: a G is no digit", {}, "0000ABCG.PKT", "0000ABCG.1.PKT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh directory for each case, so names left by one case cannot count as taken in the
    // next.
    testing::TTempDir dir;
    // Each file holds its own name, so the last check of the case notices if the rename replaced
    // one of them.
    for (const std::string& name : c.Present) pktgen::WriteFile(dir / name, name);
    pktgen::WriteFile(dir / c.Wanted, "taken");
    pktgen::WriteFile(dir / "NEW", "new");
    std::string used;
    EXPECT_EQ(0, RenameToOtherName(SystemFileSystem(), dir / "NEW", dir / c.Wanted, 17, used));
    EXPECT_EQ(dir / c.Got, used);
    EXPECT_EQ("new", pktgen::ReadFile(dir / c.Got));
    EXPECT_EQ("taken", pktgen::ReadFile(dir / c.Wanted));
    for (const std::string& name : c.Present) EXPECT_EQ(name, pktgen::ReadFile(dir / name));
  }
}

TEST(FreeName, TheWritersNumberPassesBothExtensionsAndANameRunsOutAfter999) {
  testing::TTempDir dir;
  for (const char* name : {"00000001.PKT", "00000002.$KT", "00000003.PKT"})
    pktgen::WriteFile(dir / name, name);
  // 1 and 3 are held as .PKT and 2 as .$KT, so 4 is the first number free under both.
  EXPECT_EQ(4u, FreePacketNumber(SystemFileSystem(), dir.Path(), 1));
  // The start number itself is tested first: a free 5 comes back as 5, not 6.
  EXPECT_EQ(5u, FreePacketNumber(SystemFileSystem(), dir.Path(), 5));

  pktgen::WriteFile(dir / "OLD.PK$", "taken");
  // With the plain name this fills every candidate up to the last counter, 999.
  for (int n = 1; n <= 999; ++n) pktgen::WriteFile(dir / ("OLD." + std::to_string(n) + ".PK$"), "");
  pktgen::WriteFile(dir / "OLD.PKT", "old");
  std::string used;
  // The 17 passed in comes back as the result once no name is left, and the source file stays
  // where it was.
  EXPECT_EQ(17, RenameToOtherName(SystemFileSystem(), dir / "OLD.PKT", dir / "OLD.PK$", 17, used));
  EXPECT_EQ("old", pktgen::ReadFile(dir / "OLD.PKT"));
}

}  // namespace
}  // namespace korvant
