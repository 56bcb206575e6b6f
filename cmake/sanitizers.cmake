# Instrumented builds. Included from the top CMakeLists.txt before any target is made, so the
# options below reach every library, program and test of the build.
#
#   KORVANT_SANITIZE=ON  AddressSanitizer and UndefinedBehaviorSanitizer on everything (g++ or
#                        clang). Undefined behaviour stops the program at the first report, so a
#                        test run cannot pass over one.
#   KORVANT_FUZZ=ON      clang only: everything as with KORVANT_SANITIZE, plus the coverage
#                        instrumentation libFuzzer steers by; tests/fuzz then builds the fuzzing
#                        programs fuzz_packet_reader, fuzz_splitter and fuzz_config.

option(KORVANT_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KORVANT_FUZZ "Build the libFuzzer programs (clang); implies KORVANT_SANITIZE" OFF)

if(KORVANT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KORVANT_FUZZ needs clang: configure with CXX=clang++ (and CC=clang)")
  endif()
  set(KORVANT_SANITIZE ON)
  # Coverage feedback in every library; the fuzzing programs add libFuzzer's main when linking.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(KORVANT_SANITIZE)
  set(KORVANT_SANITIZER_FLAGS
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${KORVANT_SANITIZER_FLAGS})
  add_link_options(${KORVANT_SANITIZER_FLAGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports uninitialised std::function members inside <regex> under AddressSanitizer;
    # the instrumentation confuses its flow analysis, and the ordinary build stays the judge.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
