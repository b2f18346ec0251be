// SPDX-License-Identifier: BSD-3-Clause
// The stop-signal handlers and the flag they set.
#include "cli/stop_signals.h"

#include <csignal>

namespace
{

std::atomic<int> g_signal { 0 };
std::atomic<bool> g_stop { false };
std::atomic<bool> g_readerGone { false };

extern "C" void onStopSignal(int signal)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
    g_stop.store(true);
}

extern "C" void onWakeSignal(int) { }

} // namespace

void cli_install_stop_signals()
{
    struct sigaction sa {
    };
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = onWakeSignal;
    sigaction(kWakeSignal, &sa, nullptr);
}

void cli_wake_thread(pthread_t thread)
{
    pthread_kill(thread, kWakeSignal);
}

int cli_stop_signal()
{
    return g_signal.load();
}

const std::atomic<bool>* cli_stop_flag()
{
    return &g_stop;
}

void cli_note_reader_gone()
{
    g_readerGone.store(true);
    g_stop.store(true);
}

bool cli_reader_gone()
{
    return g_readerGone.load();
}

int cli_exit_status(int status)
{
    const int signal = g_signal.load();
    if (signal != 0)
        return 128 + signal;
    return g_readerGone.load() ? kReaderGoneStatus : status;
}
