// SPDX-License-Identifier: BSD-3-Clause
// The command line of quillon-cli: its subcommands (decode, capture, convert, bench), their
// options and the usage texts printed for --help and after bad usage.
//
// Rules of use: parse_cli_options is pure (no globals, no output, no file access); main prints
// the usage text or the error itself and chooses the exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/capture_files.h"

enum class CliCommand { None, Decode, Capture, Convert, Bench };

// The views a run prints, as bits; printing follows the order of the bits.
enum CliView : unsigned {
    kViewPackage = 1u << 0,
    kViewTransfers = 1u << 1,
    kViewData = 1u << 2,
    kViewParse = 1u << 3,
    kViewAll = kViewPackage | kViewTransfers | kViewData | kViewParse,
    // The devices on the bus, built from the Transfers View's control transfers (not in all).
    kViewDevices = 1u << 4,
};

enum class CliFormat { Text, Jsonl };

struct CliOptions {
    CliCommand command = CliCommand::None;
    std::string input; // decode, bench, convert: the capture to read; "-" standard input
    std::string output; // convert: the file to write; capture: -w, empty when not given; "-" standard output
    // The format output is written in: -F when given, else by output's extension.
    CaptureFileFormat outputFormat = CaptureFileFormat::Unknown;
    bool quiet = false; // -q, --quiet: no progress on standard error
    bool simulate = false; // capture --simulate: the simulated usb_sniffer first on PATH
    unsigned views = kViewAll;
    CliFormat format = CliFormat::Text;
    BusSpeed speed = BusSpeed::High; // capture (high speed, as the Trace Config dialog preselects)
    // -c, --count: decode, the packets to read; capture, the decoded packets to stop after; 0
    // when not given
    uint64_t count = 0;
    double durationSeconds = 0; // capture: seconds to stop after; 0 when not given
};

enum class CliParse {
    Run, // opts is complete
    Help, // --help or -h was given: print the usage of opts.command on standard output
    Version, // --version or -V was given: print the program's name and version
    Bad, // error names the problem: print it and the usage of opts.command on standard error
};

// What an option sets.
enum class CliOptionKind { File, View, Format, Quiet, Count, Duration, Speed, Write, OutFormat, Simulate };

// One option of one subcommand, as the parser accepts it and the usage texts, the man page and
// the README list it: a short name ('r' for -r), a long one ("--count"), or both.
struct CliOptionSpec {
    CliCommand command;
    CliOptionKind kind;
    char shortName; // 0 when there is none
    const char* longName; // null when there is none
    const char* value; // the value's name in usage texts ("N"); null for a flag
};

// Every option of every subcommand (--help, -h and --version aside), count entries.
const CliOptionSpec* cli_option_table(size_t& count);

// "-" as a file name: standard input for an input, standard output for an output.
constexpr char kStdStream[] = "-";

// Fills opts from argv[1..argc). On Bad, opts.command is the subcommand as far as it was
// understood (None when the subcommand itself was missing or unknown).
CliParse parse_cli_options(int argc, const char* const* argv, CliOptions& opts, std::string& error);

// The usage text of one subcommand, or of the program for CliCommand::None.
const char* cli_usage(CliCommand command);

// The word a view is named by on the command line and in jsonl output ("package", ...), for
// exactly one view bit; null otherwise.
const char* cli_view_word(unsigned view);
