// The answers to "--help" and "--version". Both are given before anything else happens: no
// configuration is read, no log is opened and no file is touched, so that a sysop can ask a
// program on a live node without leaving a trace in its log.
#pragma once

#include <string>
#include <vector>

namespace korvant {

enum class TInfoRequest { None, Help, Version };

// The first of "--help", "-h", "-?" and "--version" among the arguments, wherever it stands;
// None when there is none. The words are taken exactly as written.
TInfoRequest FindInfoRequest(const std::vector<std::string>& args);

// The German overview of every switch and keyword, the search order of the configuration file
// and the exit statuses, on the console (code page 437 text, converted like every console line).
void ShowHelp();

}  // namespace korvant
