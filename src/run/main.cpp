#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/main_sequence.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  korvant::ExitProcess(korvant::MainSequence(args));
}
