# Cross build of the Windows console program with Debian's mingw-w64 (POSIX thread model, so that
# std::thread and friends are there). Programs are linked statically: the .exe needs no DLL beside
# it, on Windows nor under wine, which also runs the tests and the build's own generator:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANT_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${KORVANT_MINGW_PREFIX}-gcc-posix ${KORVANT_MINGW_PREFIX}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVANT_MINGW_PREFIX}-g++-posix ${KORVANT_MINGW_PREFIX}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KORVANT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Build steps and tests run the .exe files under wine.
find_program(KORVANT_WINE NAMES wine64 wine /usr/lib/wine/wine64)
if(KORVANT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANT_WINE})
endif()
