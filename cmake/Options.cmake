# SPDX-License-Identifier: BSD-3-Clause
# Every build option of Quillon, each with its one-line description.

option(QUILLON_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUILLON_TSAN "Build with ThreadSanitizer (not together with QUILLON_SANITIZE)" OFF)
option(QUILLON_WERROR "Treat compiler warnings as errors" OFF)
option(QUILLON_BUILD_TESTS "Build the GoogleTest tests in tests/ (off: the programs build without GoogleTest)" ON)
option(QUILLON_BUILD_BENCH "Build the Google Benchmark programs in bench/ (off: no Google Benchmark needed)" ON)
option(QUILLON_HARDENING "Build with the distributions' hardening: fortified functions, stack protector, full RELRO, PIE" ON)
set(QUILLON_QT_MAJOR "" CACHE STRING
    "Qt major version to build with, 5 or 6 (empty: 6 when all of its parts Quillon needs are installed, else 5)")
set(QUILLON_PACKAGE_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>" CACHE STRING
    "Maintainer of the Debian packages, \"Name <address>\" (default: DEBFULLNAME and DEBEMAIL, else the project's address)")
if(QUILLON_PACKAGE_MAINTAINER STREQUAL " <>")
  set_property(CACHE QUILLON_PACKAGE_MAINTAINER PROPERTY VALUE "The Quillon developers <developers@quillon-analyser.org>")
endif()
option(QUILLON_FUZZ "Build the libFuzzer targets in fuzz/ and test them over their corpora (clang only)" OFF)
option(QUILLON_FUZZ_COVERAGE "Instrument every target for libFuzzer's coverage, for fuzzing runs (slows the tests)" OFF)
set(QUILLON_STREAM_KEY "Qu1ll0n-K3y!" CACHE STRING
    "12-character key shared by Quillon and usb_sniffer to scramble record headers (QUILLON_STREAM_KEY in the environment overrides it at run time)")

string(LENGTH "${QUILLON_STREAM_KEY}" _quillon_key_len)
if(NOT _quillon_key_len EQUAL 12)
  message(FATAL_ERROR "QUILLON_STREAM_KEY must be exactly 12 characters, got ${_quillon_key_len}")
endif()

add_compile_options(-Wall -Wextra)
if(QUILLON_WERROR)
  add_compile_options(-Werror)
endif()

if(QUILLON_SANITIZE AND QUILLON_TSAN)
  message(FATAL_ERROR "QUILLON_SANITIZE and QUILLON_TSAN cannot be combined")
endif()
if(QUILLON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUILLON_FUZZ AND QUILLON_FUZZ_COVERAGE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(QUILLON_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The flags Debian's dpkg-buildflags gives packages. Not with the sanitizers: they replace the
# fortified functions, and the fuzz and sanitizer builds are never shipped.
if(QUILLON_HARDENING AND NOT QUILLON_SANITIZE AND NOT QUILLON_TSAN AND NOT QUILLON_FUZZ)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Fortification needs the optimiser; an Ubuntu compiler may define it already.
  add_compile_options(-fstack-protector-strong
                      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro,-z,now)
endif()
