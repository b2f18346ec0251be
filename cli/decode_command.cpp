// quillon-cli decode: a capture file loaded into the decoder's packet store and replayed
// through the window's pipeline into the four models, then printed.
#include <cstdio>

#include "capture/interface.h"
#include "cli/capture_input.h"
#include "cli/cli_log.h"
#include "cli/commands.h"
#include "cli/headless_pipeline.h"
#include "cli/scratch_dir.h"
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
    bool whole;
    {
        HeadlessPipeline pipeline;
        dataParse* parser = pipeline.io().parser;
        // As Open does: the store is refilled from the file, in file order; a damaged file
        // keeps every whole record before the damage.
        parser->PackageClear();
        uint64_t stored = 0;
        uint64_t firstTime = 0;
        bool memory = true;
        CaptureFileFormat format = CaptureFileFormat::Unknown;
        whole = cli_read_capture(
            scratch.userPath(opts.input),
            [&](const unsigned char* bytes, uint32_t len, uint64_t ts) {
                memory = parser->FilePackageSave(bytes, static_cast<int>(len), static_cast<unsigned long>(ts)) >= 0;
                if (memory && stored == 0)
                    firstTime = ts;
                stored += memory ? 1 : 0;
                return memory;
            },
            nullptr, opts.input, &format);
        if (!memory) {
            cli_report(opts.input + ": out of memory after " + std::to_string(stored) + " packets; decoding those");
            whole = false;
        }
        // A pcap or pcapng file's times are wall-clock times: its rows show them from its first
        // packet, and the text output starts with that packet's date and time.
        const bool foreign = format == CaptureFileFormat::Pcap || format == CaptureFileFormat::Pcapng;
        if (foreign && stored > 0) {
            parser->PackageSetTimeOrigin(firstTime);
            if (opts.format == CliFormat::Text) {
                char start[kWallClockTextCapacity];
                format_wall_clock_text(firstTime, start);
                std::fprintf(stdout, "# capture starts %s\n", start);
            }
        }
        pipeline.replayToEnd();
        if (!cli_print_views(pipeline, opts.views, opts.format, stdout))
            whole = false;
        if (pipeline.reportLosses())
            whole = false;
        parser->PackageClear();
        cli_log_quiet(true);
    }
    return whole ? 0 : 1;
}
