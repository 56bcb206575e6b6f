// The program from start to end: banner, configuration, log, the sort run, "Ende". "--help" and
// "--version" are answered before all of it.
#pragma once

#include <string>
#include <vector>

namespace korvant {

std::string VersionText();   // "KORVANT  1.09.2 rev 981201 Linux"
void ShowBanner();
// Runs the program with the command-line arguments (without the program name); returns the exit
// status of a normal end. Fatal errors end the process inside.
int MainSequence(const std::vector<std::string>& args);

}  // namespace korvant
