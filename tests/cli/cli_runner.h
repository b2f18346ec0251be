// SPDX-License-Identifier: BSD-3-Clause
// Runs the quillon-cli program of this build as a child process and collects what it prints,
// so the tests see exactly what a user or a script sees.
//
// Rules of use: call from the test thread; the child inherits the working directory and the
// environment, with the given changes.
#pragma once

#include <string>
#include <sys/types.h>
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

// "PATH=..." with the simulated capture program first, as `make run` puts it. Tests of other
// folders kill every process named usb_sniffer, and the test lock only reaches the tests of one
// ctest run: so "usb_sniffer" here is a script in ./bin that runs a copy of the simulator under
// a name of its own, with exactly the arguments it is given. extraArguments follow those, to
// choose another simulated bus.
std::string simulator_path_env(const std::string& extraArguments = std::string());

// Runs quillon-cli with standard input read from stdinPath (a file or a FIFO).
CliRun run_cli_from(
    const std::string& stdinPath, const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// Runs quillon-cli with standard error on a pseudo-terminal, as in a user's terminal window
// (standard output stays a pipe); err gets what the terminal showed.
CliRun run_cli_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// Starts program in the background with its standard streams on the given files (created or
// emptied for output); returns its process id for wait_program (and kill).
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::string>& env, const std::string& stdinPath, const std::string& stdoutPath,
    const std::string& stderrPath);
// Waits for a started program; its exit status, or 128 + signal number.
int wait_program(pid_t pid);

// True when program can be found on PATH.
bool program_on_path(const std::string& program);

// The lines of text, without their terminators (a last line without one included).
std::vector<std::string> text_lines(const std::string& text);

// Decode output with the times taken out: the "# capture starts" line of a pcap or pcapng file
// dropped and every time text (" 12.340 us   " and the like) replaced by "T". A pcap file's
// rows count their times from its first packet while a live capture and a Quillon file keep
// them as recorded; the rest of the rows must agree.
std::string without_times(const std::string& out);
// The rows of quillon-cli's output without their frame numbers (text "| Frame=N", jsonl "index" and
// "frame"): for copies of a capture that lack records Wireshark counts as frames.
std::string without_frames(const std::string& out);
