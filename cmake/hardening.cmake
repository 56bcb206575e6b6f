# The hardening a Debian package is built with (what dpkg-buildflags gives with hardening=+all),
# for the Linux build: KORVANT parses packets that came from the network. Included from the top
# CMakeLists.txt after sanitizers.cmake and before any target is made.
#
#   -D_FORTIFY_SOURCE=2           checked string and memory functions; needs optimisation, so not
#                                 in a Debug build, and not under the sanitizers, whose own checks
#                                 of those functions it would bypass
#   -fstack-protector-strong      canaries in every function with an array or an address taken
#   -fstack-clash-protection      probes every page of a large stack frame
#   -fcf-protection               CET branch tracking and shadow stack (x86 only)
#   PIE, -z relro -z now          position-independent program, relocations read-only after an
#                                 immediate binding at start
#
# Flags the compiler or linker does not know are left out. The Windows build (mingw-w64) takes
# none of these. KORVANT_HARDENING=OFF leaves them all out.

option(KORVANT_HARDENING "Build the Linux program with the distribution's hardening flags" ON)

if(KORVANT_HARDENING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  include(CheckPIESupported)

  check_pie_supported(OUTPUT_VARIABLE korvant_pie_output LANGUAGES CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  else()
    message(WARNING "The linker makes no position-independent programs: ${korvant_pie_output}")
  endif()

  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "KORVANT_HAS${flag}" known)
    check_cxx_compiler_flag(${flag} ${known})
    if(${known})
      add_compile_options(${flag})
    endif()
  endforeach()

  # A distribution's own CXXFLAGS may set _FORTIFY_SOURCE already (to 3, say); it stays theirs.
  if(NOT KORVANT_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()

  check_linker_flag(CXX "LINKER:-z,relro,-z,now" KORVANT_HAS_BINDNOW)
  if(KORVANT_HAS_BINDNOW)
    add_link_options(LINKER:-z,relro,-z,now)
  endif()
endif()
