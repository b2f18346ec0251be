// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli bench: how fast a capture decodes, alone (the decoder with its rows taken and
// released, as the dispatch takes them) and into the four models through the replay, and how
// much memory each leaves resident.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "capture/interface.h"
#include "cli/capture_input.h"
#include "cli/cli_log.h"
#include "cli/commands.h"
#include "cli/headless_pipeline.h"
#include "cli/progress.h"
#include "cli/row_output.h"
#include "cli/scratch_dir.h"
#include "cli/stop_signals.h"
#include "cli/view_printer.h"
#include "decoder/dataparse.h"
#include "decoder/packet_file.h"
#include "storage/page_prefault.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Decoding alone is repeated until it has taken at least this long.
constexpr double kMinDecodeSeconds = 0.5;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// VmRSS and VmHWM of this process, in kB, from /proc/self/status, with the part of the
// resident memory that is mapped files (the row files of the views); -1 when not found.
struct Memory {
    long long rssKb = -1;
    long long hwmKb = -1;
    long long fileKb = -1;
};

Memory residentMemory()
{
    Memory m;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0)
            m.rssKb = std::stoll(line.substr(6));
        else if (line.compare(0, 6, "VmHWM:") == 0)
            m.hwmKb = std::stoll(line.substr(6));
        else if (line.compare(0, 8, "RssFile:") == 0)
            m.fileKb = std::stoll(line.substr(8));
    }
    return m;
}

// Takes every row list the decoder left in its slots, and its finished Enumeration View tables, and
// releases them: the dispatch's hand-over without the models.
void releaseRows(dataParse& d)
{
    release_row_slots(d);
    parseTableNode* node = d.takeParseList();
    while (node != nullptr) {
        parseTableNode* next = node->next;
        free_table_node(node);
        node = next;
    }
}

// Decodes the whole packet store once, as a replay feeds it, then what the decoder holds back.
void decodeStore(dataParse& d)
{
    d.data_param_clear();
    unsigned char packet[kCaptureMaxPacket];
    const int n = d.PackageGetSize();
    for (int i = 0; i < n; ++i) {
        int len = 0;
        unsigned long timestamp = 0;
        if (d.PackageGetData(i, packet, &len, &timestamp) < 0)
            continue;
        int rc;
        do {
            rc = d.PackageParse(packet, len, timestamp);
            releaseRows(d);
        } while (rc & PR_CALL_AGAIN);
    }
    while (d.PackageParseEnd() & PR_CALL_AGAIN)
        releaseRows(d);
    releaseRows(d);
}

void printRate(const char* what, uint64_t packets, double seconds, const Memory& memory)
{
    const double rate = seconds > 0 ? static_cast<double>(packets) / seconds : 0;
    std::printf("%-38s %12.0f packets/s  (%.3f s)   VmRSS %lld kB (files %lld kB)   VmHWM %lld kB\n", what, rate,
        seconds, memory.rssKb, memory.fileKb, memory.hwmKb);
}

// Rows per second of the output path: every row of the four views, as decode prints them, into
// /dev/null, in both formats, laid out on the calling thread alone and on decode's workers.
void printOutputRates(HeadlessPipeline& pipeline)
{
    for (const CliFormat format : { CliFormat::Text, CliFormat::Jsonl }) {
        for (const int workers : { 0, cli_layout_workers() }) {
            FILE* sink = std::fopen("/dev/null", "w");
            if (sink == nullptr)
                return;
            uint64_t rows = 0;
            const auto start = Clock::now();
            {
                RowWriter writer(sink, format, PacketLookup(), workers);
                for (const unsigned view : { kViewPackage, kViewTransfers, kViewData, kViewParse })
                    rows += visit_model_records(
                        *pipeline.model(view), [&writer, view](const VisitedRecord& row) { writer.record(view, row); });
                writer.flush();
            }
            std::fflush(sink);
            const double seconds = secondsSince(start);
            std::fclose(sink);
            std::printf("print every row as %-5s, %d workers %12.0f rows/s     (%.3f s, %llu rows)\n",
                format == CliFormat::Text ? "text" : "jsonl", workers, seconds > 0 ? rows / seconds : 0, seconds,
                static_cast<unsigned long long>(rows));
        }
    }
}

} // namespace

int cli_bench(const CliOptions& opts)
{
    ScratchDirectory scratch;
    if (!scratch.ok()) {
        cli_report(scratch.error());
        return 1;
    }
    const Memory atStart = residentMemory();
    bool whole;
    uint64_t packets = 0;
    {
        // A decoder of its own for the first figure; the store it fills is shared with the
        // pipeline's decoder, which replays it for the second.
        dataParse decoder(nullptr);
        decoder.PackageClear();
        bool memory = true;
        auto start = Clock::now();
        ProgressLine progress("bench", opts.quiet);
        const CliRead read = cli_read_capture(
            scratch.userPath(opts.input),
            [&](const CapturePacket& p) {
                memory = decoder.loadPacket(p) >= 0;
                return memory;
            },
            nullptr, cli_shown_name(opts.input), &progress);
        whole = read == CliRead::Whole;
        // Figures of a file that could not be read, or of a run cut short, would mislead.
        if (read == CliRead::Refused || read == CliRead::Stopped) {
            decoder.PackageClear();
            decoder.close_data_file();
            return cli_exit_status(1);
        }
        if (!memory) {
            cli_report(cli_shown_name(opts.input) + ": out of memory while loading; measuring the packets loaded");
            whole = false;
        }
        packets = static_cast<uint64_t>(decoder.PackageGetSize());
        const double loadSeconds = secondsSince(start);
        std::printf("%s: %llu packets\n", cli_shown_name(opts.input).c_str(), static_cast<unsigned long long>(packets));
        printRate("load into the packet store", packets, loadSeconds, residentMemory());

        // A short capture decodes in microseconds: it is decoded again until the figure rests on
        // a measurable time.
        start = Clock::now();
        uint64_t passes = 0;
        do {
            decodeStore(decoder);
            ++passes;
        } while (secondsSince(start) < kMinDecodeSeconds && cli_stop_signal() == 0);
        const double decodeSeconds = secondsSince(start);
        char label[64];
        std::snprintf(
            label, sizeof label, "decode alone (rows released) x%llu", static_cast<unsigned long long>(passes));
        printRate(label, packets * passes, decodeSeconds, residentMemory());
        decoder.close_data_file();
    }
    {
        HeadlessPipeline pipeline;
        ProgressLine progress("bench", opts.quiet);
        const auto start = Clock::now();
        if (!pipeline.replayToEnd([&](uint64_t done, uint64_t total) {
                progress.update("decoded", done, static_cast<double>(done) / static_cast<double>(total));
                return cli_stop_signal() == 0;
            })) {
            pipeline.io().parser->PackageClear();
            cli_log_quiet(true);
            return cli_exit_status(1);
        }
        progress.clear();
        printRate("decode into the four models", packets, secondsSince(start), residentMemory());
        uint64_t fileBytes = 0;
        for (unsigned view : { kViewPackage, kViewTransfers, kViewData, kViewParse }) {
            LargeTreeModel* model = pipeline.model(view);
            fileBytes += model->rowFileBytes();
            std::printf("  %-16s %d top-level rows, row files %llu bytes\n", cli_view_title(view), model->rowCount(0),
                static_cast<unsigned long long>(model->rowFileBytes()));
        }
        std::printf("row files in use: %.1f bytes per packet\n", packets > 0 ? double(fileBytes) / packets : 0.0);
        // The packets the rows are built from, and the transaction rows kept beside them.
        const uint64_t filed = packet_file_used_bytes();
        const uint64_t filedRows = packet_file_row_bytes();
        std::printf("packet file: %.1f bytes per packet (%.1f of them transaction rows)\n",
            packets > 0 ? double(filed) / packets : 0.0, packets > 0 ? double(filedRows) / packets : 0.0);
        // Pages the prefault thread could not populate were faulted in by the writers themselves.
        prefault_drain();
        const PrefaultStats prefault = prefault_stats();
        std::printf("prefault: %llu requests for %.1f MiB, %llu refused\n",
            static_cast<unsigned long long>(prefault.requests), double(prefault.bytes) / (1 << 20),
            static_cast<unsigned long long>(prefault.failures));
        printOutputRates(pipeline);
        pipeline.io().parser->PackageClear();
        cli_log_quiet(true);
    }
    std::printf("resident at start: VmRSS %lld kB\n", atStart.rssKb);
    std::fflush(stdout);
    return cli_exit_status(whole ? 0 : 1);
}
