// quillon-cli convert: packets from one capture file format into another, unchanged, with
// their timestamps; the output format is chosen by the output file's extension.
#include <memory>
#include <sys/stat.h>

#include "cli/capture_input.h"
#include "cli/commands.h"
#include "storage/capture_files.h"

namespace
{

// Writing a file that is being read (mapped) would truncate it under the reader.
bool sameFile(const std::string& a, const std::string& b)
{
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
    // The output is created with the first packet (or once the input proved readable), so an
    // input that cannot be read at all leaves no empty output behind.
    CaptureFileWriter writer;
    bool opened = false;
    bool written = true;
    std::string error;
    const auto openOnce = [&]() {
        if (!opened) {
            opened = true;
            written = writer.open(opts.output, capture_format_by_extension(opts.output), error);
        }
        return written;
    };
    uint64_t packets = 0;
    const bool read = cli_read_capture(
        opts.input,
        [&](const unsigned char* bytes, uint32_t len, uint64_t ts) {
            written = openOnce() && writer.write(bytes, len, ts, error);
            return written;
        },
        &packets);
    if (read && packets == 0)
        openOnce();
    if (!written)
        cli_report(error);
    if (!writer.close(error)) {
        cli_report(error);
        return 1;
    }
    return read && written ? 0 : 1;
}
