// SPDX-License-Identifier: BSD-3-Clause
// The shared reading and reporting of capture files for quillon-cli's commands.
#include "cli/capture_input.h"

#include <cstdio>

#include "cli/cli_options.h"
#include "cli/progress.h"
#include "cli/stop_signals.h"

void cli_report(const std::string& line)
{
    std::fprintf(stderr, "quillon-cli: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string cli_named_as(const std::string& line, const std::string& path, const std::string& shownAs)
{
    if (shownAs.empty() || line.compare(0, path.size(), path) != 0)
        return line;
    return shownAs + line.substr(path.size());
}

std::string cli_shown_name(const std::string& given)
{
    return given == kStdStream ? std::string("standard input") : given;
}

CliRead cli_read_capture(const std::string& path, const CapturePacketDetailSink& sink, uint64_t* packets,
    const std::string& shownAs, ProgressLine* progress, CaptureFileFormat* format, const std::atomic<bool>* stop)
{
    if (stop == nullptr)
        stop = cli_stop_flag();
    uint64_t seen = 0;
    CaptureReadResult read = read_capture_file_detailed(
        path,
        [&](const CapturePacket& packet) {
            if (stop->load())
                return false;
            if (progress != nullptr) {
                const double fraction = packet.fileSize > 0
                    ? static_cast<double>(packet.bytesRead) / static_cast<double>(packet.fileSize)
                    : -1.0;
                progress->update("read", ++seen, fraction);
            }
            return sink(packet);
        },
        stop);
    if (progress != nullptr)
        progress->clear();
    if (packets != nullptr)
        *packets = read.packets;
    if (format != nullptr)
        *format = read.format;
    // A stop signal cuts the input short on purpose; what that looks like to the reader (a
    // record cut off) is no news.
    if (stop->load())
        return CliRead::Stopped;
    // The reader's lines begin with the path it was given.
    const std::string shown = shownAs.empty() ? cli_shown_name(path) : shownAs;
    read.warning = cli_named_as(read.warning, path, shown);
    read.error = cli_named_as(read.error, path, shown);
    // A pcap of another link type reads "successfully" into nothing: for a command that was
    // asked to show USB 2.0 packets, that is the wrong file.
    const bool nothingUsable = read.ok && read.packets == 0 && read.skippedLinkType > 0;
    if (!read.warning.empty())
        cli_report(nothingUsable ? read.warning + "; nothing to decode" : read.warning);
    if (!read.ok)
        cli_report(read.error);
    if (nothingUsable || (!read.ok && read.packets == 0))
        return CliRead::Refused;
    return read.ok ? CliRead::Whole : CliRead::Partial;
}
