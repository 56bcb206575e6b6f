// The program from start to end: banner, configuration, log, the sort run, "Ende". "--help" and
// "--version" are answered before all of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvant {

class TConfig;

std::string VersionText();   // "KORVANT  1.09.2 rev 981201 Linux"
void ShowBanner();
// The smallest MEMORYLIMIT, in KB, with which a run can read, sort and write a message of a whole
// block.
std::int64_t SmallestMemoryLimitKB();
// The words for a MEMORYLIMIT below SmallestMemoryLimitKB, naming the value, the smallest and where
// the value was given; empty when the limit is large enough or not set. A run ends on it before
// it touches anything (ErrBufferFit), and the check reports it the same way.
std::string MemoryLimitTooSmall(const TConfig& config);
// Runs the program with the command-line arguments (without the program name); returns the exit
// status of a normal end. Fatal errors end the process inside.
int MainSequence(const std::vector<std::string>& args);

}  // namespace korvant
