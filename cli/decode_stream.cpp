// SPDX-License-Identifier: BSD-3-Clause
// Streaming decode: a reader thread takes the packets off the stream and queues them for the
// consumer exactly as the replay of a loaded capture queues them (between the replay's start
// and end markers, times counted from the first packet of a pcap or pcapng), while the main
// thread prints the rows that are complete.
#include "cli/decode_stream.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>

#include "capture/interface.h"
#include "capture/packet_queue.h"
#include "cli/capture_input.h"
#include "cli/cli_log.h"
#include "cli/headless_pipeline.h"
#include "cli/stop_signals.h"
#include "cli/view_printer.h"
#include "decoder/dataparse.h"
#include "decoder/time_text.h"

namespace
{

// How often the main thread looks for new rows: a row is printed at most this long after the
// consumer appended it, well within what a person watching the output notices.
constexpr auto kTick = std::chrono::milliseconds(5);

// What the reader thread found, read by the main thread.
struct StreamState {
    // Ends the reading: set by the main thread after a stop signal, a reader of standard output
    // that went away or a full disk.
    std::atomic<bool> stop { false };
    std::atomic<bool> started { false }; // the first packet was seen: origin and foreign are set
    std::atomic<bool> done { false }; // the reader has queued everything it will
    uint64_t origin = 0; // subtracted from every time (a pcap's first packet's time, else 0)
    bool foreign = false; // a pcap or pcapng stream: wall-clock times
    uint64_t firstTime = 0;
    uint64_t queued = 0; // reader thread only until done
    CliRead read = CliRead::Whole; // valid once done
};

// Hands one packet to the consumer, as the replay does; false when a stop came while the queue
// was full (the packet is then dropped).
bool queuePacket(const CapturePacket& p, uint64_t origin, const std::atomic<bool>& stop)
{
    const uint64_t shown = p.timestampNs > origin ? p.timestampNs - origin : 0;
    DataPacket entry { new unsigned char[p.len > 0 ? p.len : 1], p.len, shown, p.index };
    if (p.len > 0)
        std::memcpy(entry.data, p.bytes, p.len);
    if (replay_producer_batch(&entry, 1, stop) == 1)
        return true;
    packet_release(entry);
    return false;
}

void readStream(const CliOptions& opts, const std::string& path, StreamState& state)
{
    replay_producer_marker(kReplayStartMarker);
    state.read = cli_read_capture(
        path,
        [&](const CapturePacket& p) {
            // A record of no byte is a damaged packet of its own (see cli_decode).
            if (!state.started.load(std::memory_order_relaxed)) {
                // A Quillon capture carries no link type; its times stay as recorded.
                state.foreign = p.linkType != 0;
                state.firstTime = p.timestampNs;
                state.origin = state.foreign ? p.timestampNs : 0;
                state.started.store(true, std::memory_order_release);
            }
            if (!queuePacket(p, state.origin, state.stop))
                return false;
            ++state.queued;
            return opts.count == 0 || state.queued < opts.count;
        },
        nullptr, cli_shown_name(opts.input), nullptr, nullptr, &state.stop);
    // As a replay does: the end marker makes the decoder show what it still holds back.
    if (state.queued > 0)
        replay_producer_marker(kReplayEndMarker);
    state.done.store(true, std::memory_order_release);
}

// Wakes a reader waiting on the stream or at the full queue, once a stop has been asked for.
void wakeReader(std::thread& reader)
{
    cli_wake_thread(reader.native_handle());
    {
        // The producer reads the stop flag under mtx: taking it orders the wake-up after the
        // flag (set without the lock by a signal handler).
        std::lock_guard<std::mutex> lock(mtx);
    }
    replay_cv_producer.notify_all();
}

} // namespace

bool cli_input_is_stream(const std::string& path)
{
    struct stat st {
    };
    const int rc = path == kStdStream ? fstat(0, &st) : stat(path.c_str(), &st);
    return rc == 0 && !S_ISREG(st.st_mode);
}

int cli_decode_stream(const CliOptions& opts, const std::string& path)
{
    bool whole = true;
    HeadlessPipeline pipeline;
    pipeline.io().parser->PackageClear();
    StreamState state;
    // The decoder was handed times from the first packet on; the jsonl rows give the file's own.
    // state.origin is set (before state.started) by the reader's first packet, and rows exist
    // only after it.
    const PacketLookup lookup = [&state](uint64_t number, uint64_t packetRef, PacketFacts& facts) {
        return packet_file_lookup(state.origin)(number, packetRef, facts);
    };
    ViewPrinter printer(pipeline, opts.views, opts.format, stdout, lookup, cli_stop_flag());
    bool headed = false;
    // The date line comes before the first row; rows exist only after the first packet.
    const auto printHeader = [&] {
        if (headed || !state.started.load(std::memory_order_acquire))
            return;
        headed = true;
        if (state.foreign && opts.format == CliFormat::Text) {
            char start[kWallClockTextCapacity];
            format_wall_clock_text(state.firstTime, start);
            std::fprintf(stdout, "# capture starts %s\n", start);
        }
    };
    uint64_t printedAt = 0;
    bool printedIdle = true; // the rows of the last dispatches were printed with the consumer idle
    const auto printNew = [&] {
        const uint64_t now = pipeline.dispatched();
        if (now == printedAt && printedIdle)
            return;
        printedAt = now;
        printHeader();
        printedIdle = printer.printIdle();
    };

    std::thread reader([&] { readStream(opts, path, state); });
    bool storageFull = false;
    // A full disk ends the decode at once: the rows that follow could only be counted as lost.
    const auto noteFullStorage = [&] {
        if (storageFull || !pipeline.storageRefused())
            return storageFull;
        storageFull = true;
        cli_report("decoding stopped after " + std::to_string(pipeline.dispatched())
            + " packets: the views cannot keep their rows (see below)");
        whole = false;
        return true;
    };
    while (!state.done.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(kTick);
        if (cli_stop_flag()->load() || noteFullStorage()) {
            state.stop.store(true);
            wakeReader(reader);
        } else {
            printNew();
        }
    }
    reader.join();
    const bool stopped = cli_stop_flag()->load() || storageFull;
    if (stopped) {
        pipeline.finishNow();
    } else {
        // Rows keep coming while the consumer works through what is queued.
        while (!HeadlessPipeline::queuesEmpty() && !pipeline.consumerEnded() && !cli_stop_flag()->load()
            && !noteFullStorage()) {
            std::this_thread::sleep_for(kTick);
            printNew();
        }
        if (storageFull || cli_stop_flag()->load())
            pipeline.finishNow();
        else
            pipeline.drainAndFinish();
        if (state.read != CliRead::Refused)
            printHeader();
    }
    printer.printArrived(true);
    if (!printer.finish())
        whole = false;
    if (state.read != CliRead::Whole && state.read != CliRead::Stopped)
        whole = false;
    if (pipeline.reportLosses())
        whole = false;
    pipeline.io().parser->PackageClear();
    cli_log_quiet(true);
    return whole ? 0 : 1;
}
