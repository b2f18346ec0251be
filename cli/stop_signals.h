// SPDX-License-Identifier: BSD-3-Clause
// SIGINT and SIGTERM for every quillon-cli command: the first one asks the command to end as
// it would at the end of its input (the scratch directory removed, an output file completed),
// and the exit status then tells which signal it was (128 + its number: 130, 143). A reader of
// standard output that went away (EPIPE, `| head`) ends a command the same way, quietly, with
// status 141 (128 + SIGPIPE, what a shell shows for a program SIGPIPE ended).
//
// Rules of use: installed once by main, before any thread starts; the flag is read from any
// thread. The handlers leave SA_RESTART out, so a read blocked on a pipe returns with EINTR
// and the reader can look at the flag.
#pragma once

#include <atomic>
#include <csignal>
#include <pthread.h>

// Installs the handlers, and a do-nothing handler for kWakeSignal.
void cli_install_stop_signals();
// Sent to a thread of our own that may be blocked in a read, to have the read return (EINTR)
// so that the thread looks at the stop flag; it sets nothing.
constexpr int kWakeSignal = SIGUSR2;
// Interrupts a blocking call of thread (pthread_kill with kWakeSignal).
void cli_wake_thread(pthread_t thread);
// The signal that asked the program to end, 0 while none has.
int cli_stop_signal();
// Set once a stop signal has arrived; for readers that wait on input.
const std::atomic<bool>* cli_stop_flag();
// The exit status of a command whose reader of standard output went away.
constexpr int kReaderGoneStatus = 141;
// Standard output's reader went away: sets the stop flag, so that the command ends as at a stop
// signal. Any thread.
void cli_note_reader_gone();
// True once cli_note_reader_gone was called.
bool cli_reader_gone();
// status, or 128 + the stop signal when one arrived, or kReaderGoneStatus when the reader of
// standard output went away.
int cli_exit_status(int status);
