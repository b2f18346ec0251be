// SPDX-License-Identifier: BSD-3-Clause
// The stop-signal handlers and the flag they set.
#include "cli/stop_signals.h"

#include <csignal>

namespace
{

std::atomic<int> g_signal { 0 };
std::atomic<bool> g_stop { false };

extern "C" void onStopSignal(int signal)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
    g_stop.store(true);
}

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
}

int cli_stop_signal()
{
    return g_signal.load();
}

const std::atomic<bool>* cli_stop_flag()
{
    return &g_stop;
}

int cli_exit_status(int status)
{
    const int signal = g_signal.load();
    return signal != 0 ? 128 + signal : status;
}
