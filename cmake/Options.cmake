# SPDX-License-Identifier: BSD-3-Clause
# Every build option of Quillon, each with its one-line description.

option(QUILLON_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUILLON_TSAN "Build with ThreadSanitizer (not together with QUILLON_SANITIZE)" OFF)
option(QUILLON_WERROR "Treat compiler warnings as errors" OFF)
option(QUILLON_BUILD_BENCH "Build the Google Benchmark programs in bench/" ON)
option(QUILLON_FUZZ "Build the libFuzzer targets in fuzz/ and test them over their corpora (clang only)" OFF)
option(QUILLON_FUZZ_COVERAGE "Instrument every target for libFuzzer's coverage, for fuzzing runs (slows the tests)" OFF)
set(QUILLON_STREAM_KEY "Qu1ll0n-K3y!" CACHE STRING
    "12-character key shared by Quillon and usb_sniffer to scramble record headers (QUILLON_STREAM_KEY in the environment overrides it at run time)")

string(LENGTH "${QUILLON_STREAM_KEY}" _quillon_key_len)
if(NOT _quillon_key_len EQUAL 12)
  message(FATAL_ERROR "QUILLON_STREAM_KEY must be exactly 12 characters, got ${_quillon_key_len}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)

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
