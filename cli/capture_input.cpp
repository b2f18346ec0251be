// The shared reading and reporting of capture files for quillon-cli's commands.
#include "cli/capture_input.h"

#include <cstdio>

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

bool cli_read_capture(const std::string& path, const CapturePacketSink& sink, uint64_t* packets,
    const std::string& shownAs, CaptureFileFormat* format)
{
    CaptureReadResult read = read_capture_file(path, sink);
    if (format != nullptr)
        *format = read.format;
    // The reader's lines begin with the path it was given.
    read.warning = cli_named_as(read.warning, path, shownAs);
    read.error = cli_named_as(read.error, path, shownAs);
    if (packets != nullptr)
        *packets = read.packets;
    // A pcap of another link type reads "successfully" into nothing: for a command that was
    // asked to show USB 2.0 packets, that is the wrong file.
    const bool nothingUsable = read.ok && read.packets == 0 && read.skippedLinkType > 0;
    if (!read.warning.empty())
        cli_report(nothingUsable ? read.warning + "; nothing to decode" : read.warning);
    if (!read.ok)
        cli_report(read.error);
    return read.ok && !nothingUsable;
}
