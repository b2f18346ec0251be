// SPDX-License-Identifier: BSD-3-Clause
// Reading a capture file for a quillon-cli command, with its problems reported the one way
// every command reports them: warnings and errors as single lines on standard error.
//
// Rules of use: calling thread only; the sink is called in file order, as
// read_capture_file_detailed calls it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "storage/capture_files.h"

class ProgressLine;

// What became of a read.
enum class CliRead {
    Whole, // every packet was read
    Partial, // the file is damaged or was cut short: the packets before the damage were read
    Refused, // nothing could be read: missing, foreign or empty of USB 2.0 packets
    Stopped, // a stop signal ended the reading; nothing is reported
};

// Reads every packet of path ("-": standard input) into sink. Prints the reader's warning
// (skipped packets) and its error (missing, foreign, damaged or truncated file) as one line
// each, naming the file as shownAs when that is given (the name the user typed, when path had
// to be made absolute; "standard input" for "-"). A file whose packets were all skipped for
// their link type counts as refused. *packets (may be null) gets the number of packets handed
// to the sink either way, *format (may be null) the format the file was read as. progress (may
// be null) is updated as the packets go by.
// stop (null: the stop signals' flag, cli_stop_flag) ends the reading as a stop signal does.
CliRead cli_read_capture(const std::string& path, const CapturePacketDetailSink& sink, uint64_t* packets,
    const std::string& shownAs = std::string(), ProgressLine* progress = nullptr, CaptureFileFormat* format = nullptr,
    const std::atomic<bool>* stop = nullptr);

// The name to show for a file the user gave: "standard input" for "-", else the name itself.
std::string cli_shown_name(const std::string& given);

// Prints one problem line on standard error, prefixed with the program's name.
void cli_report(const std::string& line);

// A message that begins with path, with shownAs in its place (the message itself when shownAs
// is empty or the message begins otherwise).
std::string cli_named_as(const std::string& line, const std::string& path, const std::string& shownAs);
