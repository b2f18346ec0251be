// Reading a capture file for a quillon-cli command, with its problems reported the one way
// every command reports them: warnings and errors as single lines on standard error.
//
// Rules of use: calling thread only; the sink is called in file order, as read_capture_file
// calls it.
#pragma once

#include <cstdint>
#include <string>

#include "storage/capture_files.h"

// Reads every packet of path into sink. Prints the reader's warning (skipped packets) and its
// error (missing, foreign, damaged or truncated file) as one line each, naming the file as
// shownAs when that is given (the name the user typed, when path had to be made absolute). A
// file whose packets were all skipped for their link type counts as an error. Returns true
// when the file was read whole; *packets (may be null) gets the number of packets handed to
// the sink either way, *format (may be null) the format the file was read as.
bool cli_read_capture(const std::string& path, const CapturePacketSink& sink, uint64_t* packets,
    const std::string& shownAs = std::string(), CaptureFileFormat* format = nullptr);

// Prints one problem line on standard error, prefixed with the program's name.
void cli_report(const std::string& line);

// A message that begins with path, with shownAs in its place (the message itself when shownAs
// is empty or the message begins otherwise).
std::string cli_named_as(const std::string& line, const std::string& path, const std::string& shownAs);
