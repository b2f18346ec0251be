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
        bool memory = true;
        whole = cli_read_capture(
            scratch.userPath(opts.input),
            [&](const unsigned char* bytes, uint32_t len, uint64_t ts) {
                memory = parser->FilePackageSave(bytes, static_cast<int>(len), static_cast<unsigned long>(ts)) >= 0;
                stored += memory ? 1 : 0;
                return memory;
            },
            nullptr, opts.input);
        if (!memory) {
            cli_report(opts.input + ": out of memory after " + std::to_string(stored) + " packets; decoding those");
            whole = false;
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
