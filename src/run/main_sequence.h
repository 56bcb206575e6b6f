// The program from start to end: banner, configuration, log, the sort run, "Ende". "--help" and
// "--version" are answered before all of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkt/msg_arena.h"
#include "platform/platform.h"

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
// What the program takes from its system. The program's are the system's own; the tests' program
// (korvant-faulty) hands its file system that fails on request and its short supply of chunks.
struct TSystemServices {
  TFileSystem& Files;
  TClock& Clock;
  TArenaChunkSource* ArenaChunks = nullptr;   // nullptr: the system's memory
};

// Runs the program with the command-line arguments (without the program name) on the system's
// own services, or on `system`; returns the exit status of a normal end. Fatal errors end the
// process inside.
int MainSequence(const std::vector<std::string>& args);
int MainSequence(const std::vector<std::string>& args, const TSystemServices& system);

}  // namespace korvant
