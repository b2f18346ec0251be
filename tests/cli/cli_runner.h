// Runs the quillon-cli program of this build as a child process and collects what it prints,
// so the tests see exactly what a user or a script sees.
//
// Rules of use: call from the test thread; the child inherits the working directory and the
// environment, with the given changes.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct CliRun {
    int status = -1; // exit status, or 128 + signal number when a signal ended it
    std::string out; // standard output
    std::string err; // standard error
};

// Path of build/cli/quillon-cli.
std::string cli_program();

// Runs quillon-cli with args and standard input from /dev/null; env entries "NAME=value" are added
// to the environment, replacing a variable of that name.
CliRun run_cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// Runs any program found on PATH the same way (tshark, python3, timeout).
CliRun run_program(
    const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// True when program can be found on PATH.
bool program_on_path(const std::string& program);

// The lines of text, without their terminators (a last line without one included).
std::vector<std::string> text_lines(const std::string& text);

// Decode output with the times taken out: the "# capture starts" line of a pcap or pcapng file
// dropped and every time text (" 12.34 us   " and the like) replaced by "T". A pcap file's
// rows count their times from its first packet while a live capture and a Quillon file keep
// them as recorded; the rest of the rows must agree.
std::string without_times(const std::string& out);
