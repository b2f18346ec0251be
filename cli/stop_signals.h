// SPDX-License-Identifier: BSD-3-Clause
// SIGINT and SIGTERM for every quillon-cli command: the first one asks the command to end as
// it would at the end of its input (the scratch directory removed, an output file completed),
// and the exit status then tells which signal it was (128 + its number: 130, 143).
//
// Rules of use: installed once by main, before any thread starts; the flag is read from any
// thread. The handlers leave SA_RESTART out, so a read blocked on a pipe returns with EINTR
// and the reader can look at the flag.
#pragma once

#include <atomic>

// Installs the handlers.
void cli_install_stop_signals();
// The signal that asked the program to end, 0 while none has.
int cli_stop_signal();
// Set once a stop signal has arrived; for readers that wait on input.
const std::atomic<bool>* cli_stop_flag();
// status, or 128 + the stop signal when one arrived.
int cli_exit_status(int status);
