// The program's test build (tests/support/faulty_main.cpp), which fails, pauses or crashes where
// a test asks it to: $KORVANT_FAULTY_BIN when set, else the one the build made for the test
// (KORVANT_FAULTY_DEFAULT, defined by the test's CMake target).
#pragma once

#include <cstdlib>
#include <string>

namespace korvant::testing {

inline std::string FaultyProgram() {
  const char* bin = std::getenv("KORVANT_FAULTY_BIN");
  return bin ? bin : KORVANT_FAULTY_DEFAULT;
}

}  // namespace korvant::testing
