// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli decode: a capture file loaded into the decoder's packet store and replayed
// through the window's pipeline into the four models, then printed.
#include <climits>
#include <cstdint>
#include <cstdio>

#include "capture/interface.h"
#include "cli/capture_input.h"
#include "cli/cli_log.h"
#include "cli/commands.h"
#include "cli/decode_stream.h"
#include "cli/headless_pipeline.h"
#include "cli/progress.h"
#include "cli/scratch_dir.h"
#include "cli/stop_signals.h"
#include "cli/view_printer.h"
#include "decoder/dataparse.h"
#include "decoder/time_text.h"

int cli_decode(const CliOptions& opts)
{
    ScratchDirectory scratch;
    if (!scratch.ok()) {
        cli_report(scratch.error());
        return 1;
    }
    const std::string path = scratch.userPath(opts.input);
    if (cli_input_is_stream(path))
        return cli_exit_status(cli_decode_stream(opts, path));
    bool whole;
    {
        HeadlessPipeline pipeline;
        dataParse* parser = pipeline.io().parser;
        ProgressLine progress("decode", opts.quiet);
        // As Open does: the store is refilled from the file, in file order; a damaged file
        // keeps every whole record before the damage.
        parser->PackageClear();
        uint64_t stored = 0;
        uint64_t firstTime = 0;
        bool memory = true;
        CaptureFileFormat format = CaptureFileFormat::Unknown;
        const CliRead read = cli_read_capture(
            path,
            [&](const CapturePacket& p) {
                // A record of no byte is kept too: it crossed the bus as a packet that failed its
                // checks, and the views show it as a damaged one ("empty packet").
                memory = parser->loadPacket(p) >= 0;
                if (memory && stored == 0)
                    firstTime = p.timestampNs;
                stored += memory ? 1 : 0;
                return memory && (opts.count == 0 || stored < opts.count);
            },
            nullptr, cli_shown_name(opts.input), &progress, &format);
        whole = read == CliRead::Whole;
        if (!memory) {
            cli_report(cli_shown_name(opts.input) + ": out of memory after " + std::to_string(stored)
                + " packets; decoding those");
            whole = false;
        }
        // The text output of a capture stamped with wall-clock times starts with its date and time.
        if (capture_times_are_wall_clock(format) && stored > 0 && read != CliRead::Stopped) {
            parser->PackageSetTimeOrigin(firstTime);
            if (opts.format == CliFormat::Text) {
                char start[kWallClockTextCapacity];
                format_wall_clock_text(firstTime, start);
                std::fprintf(stdout, "# capture starts %s\n", start);
            }
        }
        // A refused file has no rows to show: standard output stays empty, as for any failed
        // command a script may pipe on.
        // A full disk ends the decode at once: the rows that follow could only be counted as lost.
        bool storageFull = false;
        uint64_t decodedWhenFull = 0;
        const bool replayed = read != CliRead::Refused && read != CliRead::Stopped
            && pipeline.replayToEnd([&](uint64_t done, uint64_t total) {
                   progress.update("decoded", done, static_cast<double>(done) / static_cast<double>(total));
                   if (!storageFull && pipeline.storageRefused()) {
                       storageFull = true;
                       decodedWhenFull = done;
                   }
                   return cli_stop_signal() == 0 && !storageFull;
               });
        progress.clear();
        if (storageFull) {
            cli_report("decoding stopped after " + std::to_string(decodedWhenFull) + " of " + std::to_string(stored)
                + " packets: the views cannot keep their rows (see below); the rows kept are printed");
            whole = false;
        }
        // The replay hands the decoder times counted from the first packet; the rows' times are
        // the file's again with the origin added back.
        const PacketLookup lookup = packet_file_lookup(parser->PackageTimeOrigin());
        if ((replayed || storageFull) && !cli_print_views(pipeline, opts.views, opts.format, stdout, lookup))
            whole = false;
        if (!replayed)
            pipeline.finishNow();
        if (pipeline.reportLosses())
            whole = false;
        parser->PackageClear();
        cli_log_quiet(true);
    }
    return cli_exit_status(whole ? 0 : 1);
}
