/*
 * Passes the arguments to MainSequence and exits with its status.
 */
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/main_sequence.h"

int main(int argc, char** argv) {
  korvant::ExitProcess(korvant::MainSequence(korvant::ProgramArgs(argc, argv)));
}
