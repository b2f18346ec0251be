// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli convert: packets from one capture file format into another, unchanged, with
// their timestamps; the output format is chosen by -F or the output file's extension.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "cli/capture_input.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/stop_signals.h"
#include "storage/capture_files.h"

namespace
{

// Writing a file that is being read (mapped) would truncate it under the reader. Standard
// input and output are streams, never the same file in that sense.
bool sameFile(const std::string& a, const std::string& b)
{
    if (a == kStdStream || b == kStdStream)
        return false;
    struct stat sa {
    };
    struct stat sb {
    };
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

int cli_convert(const CliOptions& opts)
{
    if (sameFile(opts.input, opts.output)) {
        cli_report(opts.output + ": is the input file itself; choose another output name");
        return 1;
    }
    const bool toStdout = opts.output == kStdStream;
    const std::string shownOut = toStdout ? std::string("standard output") : opts.output;
    // The output is created with the first packet (or once the input proved readable), so an
    // input that cannot be read at all leaves no empty output behind. Its link type is the
    // input's when that tells the bus speed.
    CaptureFileWriter writer;
    bool opened = false;
    bool openFailed = false;
    bool written = true;
    std::string error;
    const auto openOnce = [&](uint32_t linkType) {
        if (!opened) {
            opened = true;
            const CaptureWriterInfo info = capture_writer_info(linkType == kLinkTypeUsb20LowSpeed
                        || linkType == kLinkTypeUsb20FullSpeed || linkType == kLinkTypeUsb20HighSpeed
                    ? linkType
                    : kLinkTypeUsb20);
            written = toStdout ? writer.openStream(stdout, shownOut, opts.outputFormat, error, info)
                               : writer.open(opts.output, opts.outputFormat, error, info);
            openFailed = !written;
        }
        return written;
    };
    ProgressLine progress("convert", opts.quiet);
    uint64_t packets = 0;
    const CliRead read = cli_read_capture(
        opts.input,
        [&](const CapturePacket& p) {
            written
                = openOnce(p.linkType) && writer.write(p.bytes, p.len, p.timestampNs, error, p.options, p.optionsLen);
            return written;
        },
        &packets, cli_shown_name(opts.input), &progress);
    if ((read == CliRead::Whole || read == CliRead::Stopped) && packets == 0)
        openOnce(kLinkTypeUsb20);
    // A reader of standard output that went away has all it wanted: no complaint.
    const auto readerGone = [&] { return toStdout && writer.failedErrno() == EPIPE; };
    if (!written) {
        // A write that failed (a full disk) must not put a partial file in place of the earlier one.
        if (readerGone()) {
            cli_note_reader_gone();
        } else {
            cli_report(error);
            // The packet that could not be written is the last one read.
            if (!openFailed)
                cli_report("convert stopped at packet " + std::to_string(packets) + " of the input; "
                    + std::to_string(packets > 0 ? packets - 1 : 0) + " packets were written before it");
        }
        writer.abandon();
        return cli_exit_status(1);
    }
    if (!writer.close(error)) {
        if (readerGone())
            cli_note_reader_gone();
        else
            cli_report(error);
        return cli_exit_status(1);
    }
    return cli_exit_status(read == CliRead::Whole && written ? 0 : 1);
}
