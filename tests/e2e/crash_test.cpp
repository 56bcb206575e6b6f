// Kill the program at any file operation, or make that operation fail, and run it again: every
// message of the input must then be in exactly one ".PKT" file, none in two, and nothing of the
// interrupted run may be left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <map>

#include "faulty_program.h"
#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;

const int MessagesPerGroup = 7;

// Three groups in six packets; /PC4 makes several output packets per group and /SS3000 splits
// the one big message.
void MakeInbound(const std::string& in) {
  pktgen::THeaderForm a;
  pktgen::THeaderForm b;
  b.Orig = {2, 240, 7, 0};
  b.TwoPlus = false;
  pktgen::THeaderForm c;
  c.Orig = {2, 240, 8, 1};
  const pktgen::THeaderForm* groups[] = {&a, &b, &c};
  int token = 0;
  for (int g = 0; g < 3; ++g) {
    for (int p = 0; p < 2; ++p) {
      std::vector<pktgen::TMsgForm> msgs;
      for (int m = 0; m < (p == 0 ? 4 : MessagesPerGroup - 4); ++m) {
        pktgen::TMsgForm msg;
        msg.Subject = "Thema " + std::to_string(m % 3);
        msg.DateTime = pktgen::FidoDate(1 + m, 12, 1998, 10, m, 0);
        std::string body = "TOKEN-" + std::to_string(token++) + "\r";
        if (g == 0 && p == 0 && m == 1) body += std::string(9000, 'x') + "\r";
        msg.Text = pktgen::EchoText(m % 2 ? "AREA.ONE" : "AREA.TWO", body);
        msgs.push_back(msg);
      }
      pktgen::WriteFile(in + "G" + std::to_string(g) + "P" + std::to_string(p) + ".PKT",
                        pktgen::PacketBytes(*groups[g], msgs));
    }
  }
}

// How often each message's token stands in the files of `dirs` whose extension is one of `exts`.
std::map<std::string, int> TokenCounts(const std::vector<std::string>& dirs,
                                       const std::vector<std::string>& exts) {
  std::map<std::string, int> counts;
  for (int t = 0; t < 3 * MessagesPerGroup; ++t) counts["TOKEN-" + std::to_string(t) + "\r"] = 0;
  for (const std::string& dir : dirs) {
    for (const std::string& name : ListDir(dir)) {
      const std::string ext = fs::path(name).extension().string();
      if (std::find(exts.begin(), exts.end(), ext) == exts.end()) continue;
      const std::string bytes = pktgen::ReadFile(dir + name);
      for (auto& [token, count] : counts) {
        for (std::size_t at = bytes.find(token); at != std::string::npos;
             at = bytes.find(token, at + 1))
          ++count;
      }
    }
  }
  return counts;
}

struct TFaultRun {
  TRunResult Run;
  std::map<std::string, int> AfterFault;
  std::map<std::string, int> AfterRerun;
  std::vector<std::string> OutAfterRerun;
  std::vector<std::string> InAfterRerun;
  int RerunStatus = -1;
};

const std::vector<std::string> Args = {"/Iin/", "/Oout/", "/PC4", "/SS3000", "/D"};

TFaultRun RunWithFault(const std::string& fault, const std::string& countFile = "") {
  TTempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  MakeInbound(dir / "in/");
  TFaultRun result;
  std::vector<std::pair<std::string, std::string>> env = {{"KORVANT_FAULT", fault}};
  if (!countFile.empty()) env.push_back({"KORVANT_FAULT_COUNT", countFile});
  result.Run = RunProgramAs(FaultyProgram(), dir.Path(), Args, env);
  result.AfterFault = TokenCounts({dir / "in/", dir / "out/"}, {".PKT", ".$KT"});
  TRunResult rerun = RunProgram(dir.Path(), Args);
  result.RerunStatus = rerun.ExitStatus;
  result.AfterRerun = TokenCounts({dir / "in/", dir / "out/"}, {".PKT"});
  result.OutAfterRerun = ListDir(dir / "out/");
  result.InAfterRerun = ListDir(dir / "in/");
  return result;
}

void ExpectExactlyOnce(const TFaultRun& r, const std::string& what) {
  for (const auto& [token, count] : r.AfterFault)
    EXPECT_GE(count, 1) << what << ": lost " << token << " after the fault\n" << r.Run.Console;
  EXPECT_EQ(0, r.RerunStatus) << what;
  for (const auto& [token, count] : r.AfterRerun)
    EXPECT_EQ(1, count) << what << ": " << token << " after the re-run";
  for (const std::string& name : r.OutAfterRerun) {
    EXPECT_THAT(name, ::testing::EndsWith(".PKT")) << what;
  }
  for (const std::string& name : r.InAfterRerun)
    EXPECT_THAT(name, ::testing::EndsWith(".PK$")) << what;
}

TEST(CrashSafety, EveryFileOperationCanFailOrBeTheLast) {
  TTempDir countDir;
  TFaultRun clean = RunWithFault("0:none", countDir / "count");
  ASSERT_EQ(0, clean.Run.ExitStatus) << clean.Run.Console << clean.Run.Errors;
  ExpectExactlyOnce(clean, "without fault");
  const int operations = std::atoi(pktgen::ReadFile(countDir / "count").c_str());
  ASSERT_GT(operations, 50) << "the run should count many operations";

  for (const char* action : {"crash", "eio", "enospc"}) {
    for (int n = 1; n <= operations; ++n) {
      const std::string fault = std::to_string(n) + ":" + action;
      TFaultRun r = RunWithFault(fault);
      ExpectExactlyOnce(r, fault);
      // The n-th operation comes in every run, so a kill there always ends it.
      if (std::string(action) == "crash") {
        EXPECT_EQ(137, r.Run.ExitStatus) << fault;
      }
      if (std::string(action) != "crash" && r.Run.ExitStatus != 0) {
        // A failure is told: a fatal stop names its error, a failed log write the file.
        EXPECT_THAT(r.Run.Console + r.Run.Errors,
                    ::testing::AnyOf(::testing::HasSubstr("Programm wird abgebrochen !"),
                                     ::testing::HasSubstr("Laufzeitfehler")))
            << fault;
      }
      if (::testing::Test::HasFailure()) return;   // one broken step tells enough
    }
  }
}

// A journal left behind is carried out before anything else, also where a step was half done;
// one that cannot be read stops the run before any packet is touched.
TEST(Recovery, AJournalIsCarriedOutWhereverTheInterruptedRunStopped) {
  TTempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  const std::string pkt = pktgen::PacketBytes({}, {pktgen::TMsgForm{}});
  pktgen::WriteFile(dir / "out/00000001.$KT", "first");          // still to be renamed
  pktgen::WriteFile(dir / "out/00000002.$KT", "second");         // renamed half: same bytes
  pktgen::WriteFile(dir / "out/00000002.PKT", "second");
  pktgen::WriteFile(dir / "out/00000003.$KT", "third");          // its name taken by another
  pktgen::WriteFile(dir / "out/00000003.PKT", "someone else's");
  pktgen::WriteFile(dir / "in/OLD1.PKT", pkt);                   // to be deleted
  pktgen::WriteFile(dir / "in/OLD2.PKT", pkt);                   // to be renamed, name taken
  pktgen::WriteFile(dir / "in/OLD2.PK$", "older");
  const std::string in = dir / "in/";
  const std::string out = dir / "out/";
  auto name = [](const std::string& n) { return std::to_string(n.size()) + ":" + n; };
  pktgen::WriteFile(out + "KORVANT.JNL",
                    "KORVANT JOURNAL 1\n"
                    "N " + name(out + "00000001.$KT") + " " + name(out + "00000001.PKT") + "\n" +
                    "N " + name(out + "00000002.$KT") + " " + name(out + "00000002.PKT") + "\n" +
                    "N " + name(out + "00000003.$KT") + " " + name(out + "00000003.PKT") + "\n" +
                    "O D " + name(in + "OLD1.PKT") + "\n" + "O R " + name(in + "OLD2.PKT") + "\n" +
                    "END\n");

  TRunResult run = RunProgram(dir.Path(), {"/Iin/", "/Oout/"});

  EXPECT_EQ(0, run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, ::testing::HasSubstr("Unterbrochener Lauf abgeschlossen\n"));
  EXPECT_THAT(ListDir(out), ::testing::ElementsAre("00000001.PKT", "00000002.PKT", "00000003.PKT",
                                                   "00000004.PKT"));
  EXPECT_EQ("first", pktgen::ReadFile(out + "00000001.PKT"));
  EXPECT_EQ("someone else's", pktgen::ReadFile(out + "00000003.PKT"));
  EXPECT_EQ("third", pktgen::ReadFile(out + "00000004.PKT"));
  EXPECT_THAT(ListDir(in), ::testing::ElementsAre("OLD2.1.PK$", "OLD2.PK$"));
  EXPECT_EQ("older", pktgen::ReadFile(in + "OLD2.PK$"));
  EXPECT_THAT(LogEntries(pktgen::ReadFile(dir / "KORVANT.LOG")),
              ::testing::Contains("0 Unterbrochener Lauf wird abgeschlossen: [out/KORVANT.JNL]"));
}

TEST(Recovery, ADamagedJournalStopsTheRunAndTouchesNothing) {
  TTempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  MakeInbound(dir / "in/");
  pktgen::WriteFile(dir / "out/00000001.$KT", "x");
  pktgen::WriteFile(dir / "out/KORVANT.JNL", "KORVANT JOURNAL 1\nN 5:a");
  const std::vector<std::string> inBefore = ListDir(dir / "in/");

  TRunResult run = RunProgram(dir.Path(), {"/Iin/", "/Oout/"});

  EXPECT_EQ(static_cast<std::uint8_t>(-10005), run.ExitStatus) << run.Console;
  EXPECT_THAT(run.Console, ::testing::HasSubstr("Journal [out/KORVANT.JNL] ist nicht lesbar !"));
  EXPECT_THAT(ListDir(dir / "out/"), ::testing::ElementsAre("00000001.$KT", "KORVANT.JNL"));
  std::vector<std::string> inAfter = ListDir(dir / "in/");
  inAfter.erase(std::remove(inAfter.begin(), inAfter.end(), "KORVANT.LCK"), inAfter.end());
  EXPECT_EQ(inBefore, inAfter);
}

TEST(Recovery, TempPacketsOfARunStoppedBeforeItsJournalAreRemoved) {
  TTempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  pktgen::WriteFile(dir / "out/0A0B0C0D.$KT", "half");
  pktgen::WriteFile(dir / "out/KORVANT.JN$", "half a journal");
  pktgen::WriteFile(dir / "out/NOTE.$KT", "not ours: no packet number");
  TRunResult run = RunProgram(dir.Path(), {"/Iin/", "/Oout/"});
  EXPECT_EQ(0, run.ExitStatus);
  EXPECT_THAT(ListDir(dir / "out/"), ::testing::ElementsAre("NOTE.$KT"));
  EXPECT_THAT(run.Console, ::testing::HasSubstr("Datei out/0A0B0C0D.$KT eines abgebrochenen Laufs gel\x94scht\n"));
}

// Another program puts a packet under the name a new packet is to get, after the new packets were
// written and before they are renamed: that new packet gets the next free name, the one a start
// carrying out the journal would give it, and the run ends well with every message once.
TEST(Commit, ANewPacketsNameTakenBeforeItsRenameGetsTheNextFreeOne) {
  TTempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  MakeInbound(dir / "in/");
  const std::string out = dir / "out/";
  const std::string intruder = pktgen::PacketBytes({}, {pktgen::TMsgForm{}});
  std::string temp, taken, free;
  // The run pauses as it begins its journal: every new packet is written by then.
  TStartedProgram first(FaultyProgram(), dir.Path(), Args,
                        {{"KORVANT_PAUSE_AT_OPEN", "KORVANT.JN$"},
                         {"KORVANT_PAUSE_DIR", dir.Path()}});
  for (int i = 0; i < 6000 && !fs::exists(dir / "paused"); ++i) SleepMilliseconds(10);
  ASSERT_TRUE(fs::exists(dir / "paused"));
  const std::vector<std::string> written = ListDir(out);
  for (const std::string& name : written) {
    if (name.size() == 12 && name.substr(8) == ".$KT") {
      temp = name;
      break;
    }
  }
  ASSERT_FALSE(temp.empty());
  taken = temp.substr(0, 8) + ".PKT";
  pktgen::WriteFile(out + taken, intruder);
  // The next number under which neither a ".$KT" nor a ".PKT" stands.
  const auto number =
      static_cast<std::uint32_t>(std::strtoul(temp.substr(0, 8).c_str(), nullptr, 16));
  for (std::uint32_t n = number + 1; free.empty(); ++n) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", n);
    const std::string base = hex;
    if (std::find(written.begin(), written.end(), base + ".$KT") == written.end() &&
        std::find(written.begin(), written.end(), base + ".PKT") == written.end())
      free = base + ".PKT";
  }
  pktgen::WriteFile(dir / "resume", "");
  const TRunResult run = first.Wait();

  EXPECT_EQ(0, run.ExitStatus) << run.Console;
  const std::string note =
      "Datei " + taken + " existiert bereits: " + temp + " umbenannt in " + free;
  EXPECT_THAT(SplitLines(run.Console), ::testing::Contains(note)) << run.Console;
  EXPECT_THAT(LogEntries(pktgen::ReadFile(dir / "KORVANT.LOG")), ::testing::Contains("0 " + note));
  EXPECT_EQ(intruder, pktgen::ReadFile(out + taken));
  EXPECT_TRUE(fs::exists(out + free));
  for (const auto& [token, count] : TokenCounts({dir / "in/", out}, {".PKT", ".$KT"}))
    EXPECT_EQ(1, count) << token;
  for (const std::string& name : ListDir(out)) EXPECT_THAT(name, ::testing::EndsWith(".PKT"));
  EXPECT_THAT(ListDir(dir / "in/"), ::testing::IsEmpty());
}

// Two runs at once: the first pauses when it creates its first new packet, while it holds
// its locks; the second must report the other run and leave every file as it was.
TEST(OneRunAtATime, ASecondRunTouchesNothingWhileTheFirstWorks) {
  for (const bool sameOutbound : {true, false}) {
    SCOPED_TRACE(sameOutbound ? "same inbound" : "same outbound, other inbound");
    TTempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "in2");
    fs::create_directory(dir / "out");
    MakeInbound(dir / "in/");
    MakeInbound(dir / "in2/");
    const std::map<std::string, std::string> before = [&] {
      std::map<std::string, std::string> files;
      for (const char* sub : {"in/", "in2/", "out/"})
        for (const std::string& name : ListDir(dir / sub))
          files[std::string(sub) + name] = pktgen::ReadFile(dir / sub + name);
      return files;
    }();

    TStartedProgram first(FaultyProgram(), dir.Path(), Args,
                          {{"KORVANT_PAUSE_AT_OPEN", ".$KT"}, {"KORVANT_PAUSE_DIR", dir.Path()}});
    for (int i = 0; i < 6000 && !fs::exists(dir / "paused"); ++i) SleepMilliseconds(10);
    ASSERT_TRUE(fs::exists(dir / "paused"));

    std::vector<std::string> secondArgs = Args;
    if (!sameOutbound) secondArgs[0] = "/Iin2/";
    TRunResult second = RunProgram(dir.Path(), secondArgs);
    pktgen::WriteFile(dir / "resume", "");
    TRunResult firstResult = first.Wait();

    EXPECT_EQ(229, second.ExitStatus) << second.Console;
    EXPECT_THAT(second.Console, ::testing::HasSubstr("Fehler -10011: Anderer KORVANT-Lauf aktiv\n"
                                                     "Ein anderer KORVANT-Lauf arbeitet bereits in ["));
    EXPECT_EQ(0, firstResult.ExitStatus) << firstResult.Console;
    // The second run changed nothing the first did not: the other inbound is as it was.
    for (const std::string& name : ListDir(dir / "in2/")) {
      if (name == "KORVANT.LCK") continue;
      EXPECT_EQ(before.at("in2/" + name), pktgen::ReadFile(dir / "in2/" + name)) << name;
    }
    std::map<std::string, int> counts = TokenCounts({dir / "in/", dir / "out/"}, {".PKT"});
    for (const auto& [token, count] : counts) EXPECT_EQ(1, count) << token;
  }
}

}  // namespace
}  // namespace korvant::testing
