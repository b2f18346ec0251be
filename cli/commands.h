// SPDX-License-Identifier: BSD-3-Clause
// The four subcommands of quillon-cli. Each returns the process exit status: 0 done, 1 a file
// could not be read or written whole (reported on standard error), 2 bad usage.
//
// Rules of use: called once by main on the main thread. decode, capture and bench need a
// QCoreApplication to exist (the pipeline is a QThread, the process manager a QProcess) and
// change the working directory to a temporary one for the pipeline's files while they run.
#pragma once

#include "cli/cli_options.h"

// Copies the packets of opts.input into opts.output, in the format of its extension.
int cli_convert(const CliOptions& opts);
// Decodes opts.input through the replay into the four models and prints opts.views.
int cli_decode(const CliOptions& opts);
// Captures from usb_sniffer as Start Trace does, then prints opts.views and writes -w.
int cli_capture(const CliOptions& opts);
// Prints decoding speed and memory figures for opts.input.
int cli_bench(const CliOptions& opts);
