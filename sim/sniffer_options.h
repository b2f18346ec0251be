// SPDX-License-Identifier: BSD-3-Clause
// Command line of usb_sniffer: the analyser's "-s ls|fs|hs -c -f PIPE" plus the simulation's
// own options (scenario, seed, packet count, pace).
//
// Rules of use: parse_sniffer_options is pure (no globals, no output); the program prints
// the error or the usage text itself.
#pragma once

#include <cstdint>
#include <string>

#include "sim/traffic.h"

enum class RateMode {
    Realtime, // timestamps follow the bus and writes are paced by the wall clock
    Max, // as fast as the pipe takes them
    PerSecond, // a fixed number of records per second
};

struct SnifferOptions {
    Speed speed = Speed::Full;
    Scenario scenario = Scenario::Mixed;
    uint64_t seed = 1;
    uint64_t count = 0; // records to write before exiting; 0: until killed
    RateMode rate = RateMode::Realtime;
    uint64_t perSecond = 0; // RateMode::PerSecond only
    bool continuous = false; // -c: accepted; capturing continuously is the only mode there is
    std::string pipe;
};

enum class ParseResult { Run, Help, Bad };

// Fills opts from argv[1..argc). Bad: error names the offending option or value (missing -s or
// -f included). Help: --help or -h was given.
ParseResult parse_sniffer_options(int argc, const char* const* argv, SnifferOptions& opts, std::string& error);

// The usage text printed for --help and after a bad option.
const char* sniffer_usage();
