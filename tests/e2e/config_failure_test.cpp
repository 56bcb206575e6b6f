// Settings a run cannot work with end it before it touches anything, in words that say what is
// wrong: a file full of unknown words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pktgen.h"
#include "run_program.h"
#include "test_system.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

const std::string Banner = "KORVANT  1.09.2 rev 981201 " + BuildName() + "\n" +
                           std::string(60, '*') + "\n\n";
const std::string KeywordText = "Falsches Schl\x81sselwort in CFG-File/CMD-Zeile";

// What a configuration error shows on the console after the banner, the unknown words aside.
std::string ConfigErrorLines(int code, const std::string& text, const std::string& where) {
  return "Fehler " + std::to_string(code) + ": " + text + "\nKonfigurationsfehler\n" + text +
         "\n" + where + "\nProgramm wird abgebrochen !\a\n";
}

// ---- unknown words ------------------------------------------------------------------------

// A file of garbage shows its first twenty unknown words and how many more there are, not
// megabytes of echo; the error is the last one, as before.
TEST(UnknownWords, TheEchoStopsAfterTwentyWithTheCountOfTheRest) {
  TTempDir dir;
  std::string lines;
  for (int i = 1; i <= 25; ++i) lines += "word" + std::to_string(i) + "\n";
  pktgen::WriteFile(dir / "few.cfg", lines);
  TRunResult run = RunProgram(dir.Path(), {"/C" + dir / "few.cfg"});
  EXPECT_EQ(212, run.ExitStatus);
  std::string echo;
  for (int i = 1; i <= 20; ++i) echo += "\nWORD" + std::to_string(i) + "\n";
  EXPECT_EQ(Banner + echo + "\n... und 5 weitere unbekannte Angaben\n" +
                ConfigErrorLines(-9004, KeywordText, dir / "few.cfg" + ", Zeile 25: word25"),
            run.Console);

  // Ten megabytes of lines that are no keyword.
  std::string garbage;
  int count = 0;
  while (garbage.size() < 10 * 1024 * 1024)
    garbage += "garbage " + std::to_string(++count) + " " + std::string(90, 'g') + "\n";
  pktgen::WriteFile(dir / "garbage.cfg", garbage);
  run = RunProgram(dir.Path(), {"/C" + dir / "garbage.cfg"});
  EXPECT_EQ(212, run.ExitStatus);
  EXPECT_LT(run.Console.size(), 4000u);
  EXPECT_THAT(run.Console, HasSubstr("\n... und " + std::to_string(count - 20) +
                                     " weitere unbekannte Angaben\n"));
}

}  // namespace
}  // namespace korvant::testing
