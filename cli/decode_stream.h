// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli decode of a stream (standard input, a pipe, a FIFO): the packets go to the decoder
// while they arrive and the rows are printed as soon as they are complete, as a capture prints
// them, instead of after the whole input.
//
// Rules of use: called by cli_decode on the main thread, inside its scratch directory, with a
// QCoreApplication alive.
#pragma once

#include <string>

#include "cli/cli_options.h"

// True when path ("-": standard input) is not a regular file: it can only be read once, as it
// arrives. False too when it cannot be looked at (the reader then reports why).
bool cli_input_is_stream(const std::string& path);

// Decodes the stream at path (absolute, or "-") into opts.views; returns the exit status before
// cli_exit_status (0 whole, 1 damaged, refused or rows lost).
int cli_decode_stream(const CliOptions& opts, const std::string& path);
