// The one rule for a free name: which names it gives, in which order, and what counts as taken.
#include "base/free_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pktgen.h"
#include "run_program.h"

namespace korvant {
namespace {

TEST(FreeName, ANewPacketsNumberMovesOnAnyOtherNameIsCounted) {
  const struct {
    std::string Wanted;
    std::uint32_t N;
    std::string Other;
  } cases[] = {
      {"out/0000ABCD.PKT", 1, "out/0000ABCE.PKT"},
      {"out/0000abcd.$KT", 3, "out/0000ABD0.$KT"},
      {"out/FFFFFFFF.PKT", 1, "out/00000000.PKT"},
      // An old packet's ".PK$" counts on, whatever its name.
      {"in/0000ABCD.PK$", 1, "in/0000ABCD.1.PK$"},
      {"in/NODE.PKT", 2, "in/NODE.2.PKT"},
      {"in/0000ABCG.PKT", 1, "in/0000ABCG.1.PKT"},   // no number: a G is no digit
      {"in/OLD.PK$", MaxFreeNameTries, "in/OLD.999.PK$"},
      {"in/OLD.PK$", MaxFreeNameTries + 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Wanted + " " + std::to_string(c.N));
    EXPECT_EQ(c.Other, OtherName(c.Wanted, c.N));
  }
}

// A ".PKT" is in use while its ".$KT" stands, and the other way round; a ".PK$" only by itself.
// The rename passes every name in use and never replaces a file.
TEST(FreeName, TheRenamePassesEveryNameInUse) {
  testing::TTempDir dir;
  for (const char* name : {"00000001.PKT", "00000002.$KT", "00000003.PKT", "NODE.1.$KT", "A.PKT",
                           "A.PK$", "A.1.PK$", "A.2.$KT", "B.PKT", "C.PKT"})
    pktgen::WriteFile(dir / name, name);
  EXPECT_EQ(4u, FreePacketNumber(dir.Path(), 1));
  EXPECT_EQ(4u, FreePacketNumber(dir.Path(), 2));
  EXPECT_TRUE(NameInUse(dir / "00000002.PKT"));
  EXPECT_FALSE(NameInUse(dir / "A.2.PK$"));

  const struct {
    std::string From, Wanted, Got;
  } cases[] = {
      {"B.PKT", "00000001.PKT", "00000004.PKT"},
      {"C.PKT", "NODE.PKT", "NODE.2.PKT"},
      {"A.PKT", "A.PK$", "A.2.PK$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.From);
    std::string used;
    EXPECT_EQ(0, RenameToOtherName(dir / c.From, dir / c.Wanted, 17, used));
    EXPECT_EQ(dir / c.Got, used);
    EXPECT_EQ(c.From, pktgen::ReadFile(dir / c.Got));
  }
  EXPECT_EQ("A.PK$", pktgen::ReadFile(dir / "A.PK$"));
  EXPECT_EQ("A.1.PK$", pktgen::ReadFile(dir / "A.1.PK$"));
}

}  // namespace
}  // namespace korvant
