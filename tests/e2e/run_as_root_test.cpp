// A run as root among another user's directories says once what will go wrong for that user's
// later runs, and how to avoid it. A run as that user, or as root in root's own directories,
// says nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string Warning = "Warnung: KORVANT l\x84uft als root, aber [";

TEST(RunAsRoot, AnotherUsersInboundGivesOneWarningNamingTheFix) {
  TTempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  pktgen::TMsgForm msg;
  msg.Text = pktgen::EchoText("AREA", "Hallo\r");
  pktgen::WriteFile(dir / "in/A.PKT", pktgen::PacketBytes({}, {msg}));

  // In directories of the user running it: no warning, as root or not.
  TRunResult run = RunProgram(dir.Path(), {"/Iin", "/Oout"});
  ASSERT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, Not(HasSubstr("Warnung")));

  pktgen::WriteFile(dir / "in/B.PKT", pktgen::PacketBytes({}, {msg}));
  if (IsSuperUser()) {
    // The node's user, as a mailer package would have made it.
    ASSERT_EQ(0, ::chown((dir / "in").c_str(), 65534, 65534));
    run = RunProgram(dir.Path(), {"/Iin", "/Oout"});
    ASSERT_EQ(0, run.ExitStatus) << run.Console;
    const std::string line = Warning + "in/] geh\x94rt Benutzer 65534: Log, Sperr- und "
                             "Paketdateien dieses Laufs geh\x94ren root, und ein sp\x84terer Lauf "
                             "als Benutzer 65534 kann sie nicht \x94" "ffnen. KORVANT als dieser "
                             "Benutzer starten (z. B. setpriv --reuid=65534 --regid=65534 "
                             "--init-groups korvant, oder runuser -u BENUTZER -- korvant).";
    EXPECT_THAT(SplitLines(run.Console), Contains(line));
    EXPECT_THAT(LogEntries(pktgen::ReadFile(dir / "KORVANT.LOG")), Contains("0 " + line));
    EXPECT_EQ(run.Console.find(Warning), run.Console.rfind(Warning));   // one line only
  } else {
    // Not root: directories of another user are simply another user's; no warning.
    run = RunProgram(dir.Path(), {"/Iin", "/Oout"});
    ASSERT_EQ(0, run.ExitStatus) << run.Console;
    EXPECT_THAT(run.Console, Not(HasSubstr("Warnung")));
    EXPECT_NE(0u, FileOwner(dir / "in"));
  }
}

}  // namespace
}  // namespace korvant::testing
