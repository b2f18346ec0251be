// SPDX-License-Identifier: BSD-3-Clause
// usb_sniffer: the capture program the analyser starts. With no capture hardware on this
// machine it captures a simulated bus: it generates the traffic of a scenario at the chosen
// speed and writes every packet into the pipe as one framed record, paced like a live bus.
// Exit status: 0 after --count records, at the end of the traffic or on SIGTERM/SIGINT;
// 1 when the pipe cannot be opened or written; 2 for a bad command line or stream key.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "capture/stream_format.h"
#include "sim/record_writer.h"
#include "sim/sniffer_options.h"
#include "sim/traffic.h"

namespace
{

volatile sig_atomic_t g_stop = 0;

void onStopSignal(int)
{
    g_stop = 1;
}

// No SA_RESTART: a blocking open, write or sleep returns at once so the loop sees the flag.
void installSignalHandlers()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A reader that goes away is reported as EPIPE by write, not by killing us.
    signal(SIGPIPE, SIG_IGN);
}

uint64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Sleeps until the monotonic clock reaches deadlineNs or a signal arrives.
void sleepUntil(uint64_t deadlineNs)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000ull);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000ull);
    while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) { }
}

// Records may run this far ahead of the wall clock before the buffer is written out: small
// enough that the analyser sees traffic as it happens, large enough for few writes.
constexpr uint64_t kPaceSlackNs = 2000000;
// How often to look for a reader of the pipe while there is none.
constexpr useconds_t kReaderPollUs = 20000;

// Opens the pipe for writing once a reader has it open. A blocking open would wait for the
// reader out of reach of a signal that arrives just before it, so the open is non-blocking
// and retried. O_TRUNC is ignored for a FIFO and empties a regular file written before.
// Returns -1 with errno set, or with g_stop set when a signal ended the wait.
int openPipe(const std::string& path)
{
    for (;;) {
        if (g_stop)
            return -1;
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
            const int flags = fcntl(fd, F_GETFL);
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO && errno != EINTR)
            return -1;
        usleep(kReaderPollUs);
    }
}

int fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "usb_sniffer: %s: %s\n", what, detail.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    SnifferOptions opts;
    std::string error;
    switch (parse_sniffer_options(argc, argv, opts, error)) {
    case ParseResult::Help:
        std::fputs(sniffer_usage(), stdout);
        return 0;
    case ParseResult::Bad:
        std::fprintf(stderr, "usb_sniffer: %s\n%s", error.c_str(), sniffer_usage());
        return 2;
    case ParseResult::Run:
        break;
    }
    std::string key;
    if (!load_stream_key(key, error)) {
        std::fprintf(stderr, "usb_sniffer: %s\n", error.c_str());
        return 2;
    }

    installSignalHandlers();
    const int fd = openPipe(opts.pipe);
    if (fd < 0)
        return g_stop ? 0 : fail(("cannot open " + opts.pipe).c_str(), std::strerror(errno));

    TrafficGenerator generator(opts.scenario, opts.speed, opts.seed);
    RecordWriter writer(fd, key);
    writer.setStopFlag(&g_stop);
    auto event = std::make_unique<SimEvent>();
    uint64_t records = 0;
    const uint64_t startNs = monotonicNs();
    bool ended = false;

    while (!g_stop && (opts.count == 0 || records < opts.count)) {
        if (!generator.next(*event)) {
            ended = true;
            break;
        }
        uint64_t dueNs = 0;
        if (opts.rate == RateMode::Realtime)
            dueNs = event->timestamp_ns;
        else if (opts.rate == RateMode::PerSecond)
            dueNs = static_cast<uint64_t>(
                static_cast<long double>(records) * 1e9L / static_cast<long double>(opts.perSecond));
        if (opts.rate != RateMode::Max && startNs + dueNs > monotonicNs() + kPaceSlackNs) {
            if (!writer.flush())
                break;
            sleepUntil(startNs + dueNs);
            if (g_stop)
                break;
        }
        if (!writer.append(*event))
            break;
        if (event->kind != SimEventKind::Garbage)
            ++records;
    }

    if (writer.error().empty()) {
        if (g_stop)
            writer.flushWithoutBlocking();
        else
            writer.flush();
    }
    close(fd);
    if (!writer.error().empty()) {
        if (g_stop)
            return 0;
        return fail(("cannot write " + opts.pipe).c_str(), writer.error());
    }
    if (ended)
        std::fprintf(stderr, "usb_sniffer: the simulated bus has fallen silent after %llu records\n",
            static_cast<unsigned long long>(records));
    return 0;
}
