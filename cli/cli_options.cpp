// SPDX-License-Identifier: BSD-3-Clause
// Parsing of quillon-cli's command line and its usage texts.
#include "cli/cli_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "storage/capture_files.h"

namespace
{

const char kProgramUsage[] = "usage: quillon-cli COMMAND [OPTIONS]\n"
                             "\n"
                             "Headless Quillon: the window's decoder, dispatch and four views, printed as text.\n"
                             "\n"
                             "commands:\n"
                             "  decode FILE     decode a capture (.tavlo, .pcap or .pcapng) and print its views\n"
                             "  capture         capture from usb_sniffer as Start Trace does and print the views\n"
                             "  convert IN OUT  convert a capture between .tavlo, .pcap and .pcapng\n"
                             "  bench FILE      packets per second and memory of decoding a capture\n"
                             "\n"
                             "'quillon-cli COMMAND --help' explains a command's options; 'quillon-cli --version'\n"
                             "prints the version. Short options may be bundled (-qc 100, -qr FILE).\n"
                             "Exit status: 0 done, 1 a file could not be read or written whole, 2 bad usage,\n"
                             "130 ended by SIGINT (Ctrl+C), 141 the reader of standard output went away (a\n"
                             "closed pipe, as with '| head'; nothing is reported), 143 ended by SIGTERM.\n";

const char kDecodeUsage[] = "usage: quillon-cli decode FILE|-r FILE [-c N] [--view VIEW] [--format FORMAT] [-q]\n"
                            "\n"
                            "Loads FILE (Quillon capture, pcap or pcapng, told apart by its first bytes; - reads\n"
                            "standard input) into the packet store, replays it through the decoder into the four\n"
                            "views exactly as the window's Open does, and prints every row of the chosen views,\n"
                            "each followed by its children. Standard input, a pipe or a FIFO is decoded while it\n"
                            "arrives, and its rows are printed as they are complete. Times of a pcap or pcapng\n"
                            "file count from its first packet; the text output then begins with\n"
                            "\"# capture starts YYYY-MM-DD HH:MM:SS.nnnnnnnnn UTC\".\n"
                            "\n"
                            "  -r FILE          the capture to read, instead of FILE as an argument\n"
                            "  -c, --count N    read only the first N packets\n"
                            "  --view VIEW      package, transfers, data, parse or all (default all); devices:\n"
                            "                   the device tree (addresses, descriptors, configurations,\n"
                            "                   interfaces, endpoints) built from the control transfers\n"
                            "  --format FORMAT  text (default): one line per row, two blanks of indent per level,\n"
                            "                   key=value pairs separated by \" | \", info and value by \" || \";\n"
                            "                   jsonl: one JSON object per row (see docs/jsonl.md)\n"
                            "  -q, --quiet      no progress on standard error (shown only on a terminal)\n"
                            "\n"
                            "A damaged file gets one line on standard error naming the file and the record, and\n"
                            "exit status 1; the rows of every whole record before the damage are still printed.\n"
                            "A file that is refused outright prints nothing on standard output.\n";

const char kCaptureUsage[] = "usage: quillon-cli capture [-s ls|fs|hs] [-c N] [--duration SECONDS]\n"
                             "                           [-w OUT [-F FORMAT]] [--view VIEW] [--format FORMAT]\n"
                             "                           [--simulate] [-q]\n"
                             "\n"
                             "Starts usb_sniffer -s SPEED -c -f usbrawdata.tavlo (found on PATH) exactly as Start\n"
                             "Trace does, decodes its packets into the four views and prints their rows as they\n"
                             "arrive; stops it after N decoded packets or SECONDS (whichever comes first; without\n"
                             "either, at Ctrl+C or SIGTERM).\n"
                             "\n"
                             "  -s SPEED         bus speed: ls, fs or hs (default hs)\n"
                             "  -c, --count N    stop after N decoded packets\n"
                             "  --duration SEC   stop after SEC seconds (decimals allowed)\n"
                             "  -w OUT           also write the packets to OUT while they arrive: .tavlo, .pcap or\n"
                             "                   .pcapng; - writes them to standard output instead of the rows\n"
                             "  -F FORMAT        pcap, pcapng or tavlo: the format of OUT, whatever its name\n"
                             "  --view VIEW      package, transfers, data, parse, devices or all (default all)\n"
                             "  --format FORMAT  text (default) or jsonl, as for decode\n"
                             "  --simulate       run Quillon's simulated usb_sniffer instead of the one on PATH\n"
                             "  -q, --quiet      accepted for symmetry; capture shows no progress line\n"
                             "\n"
                             "Exit status 130 after SIGINT, 143 after SIGTERM; OUT is complete either way.\n";

const char kConvertUsage[] = "usage: quillon-cli convert IN OUT [-F FORMAT] [-q]\n"
                             "       quillon-cli convert -r IN OUT [-F FORMAT] [-q]\n"
                             "\n"
                             "Copies the packets of IN (Quillon capture, pcap or pcapng, told apart by its first\n"
                             "bytes; - reads standard input) into OUT (- writes standard output), whose format\n"
                             "follows -F or else its extension: .tavlo, .pcap (nanosecond timestamps) or .pcapng.\n"
                             "pcap and pcapng carry the per-speed USB 2.0 link type (293 low, 294 full, 295 high\n"
                             "speed) when IN tells the speed, else 288 (LINKTYPE_USB_2_0); pcapng to pcapng keeps\n"
                             "packet comments and options. A damaged IN is reported as decode reports it; every\n"
                             "whole record before the damage is still written.\n"
                             "\n"
                             "  -r IN            the capture to read, instead of IN as an argument\n"
                             "  -F FORMAT        pcap, pcapng or tavlo\n"
                             "  -q, --quiet      no progress on standard error (shown only on a terminal)\n";

const char kBenchUsage[] = "usage: quillon-cli bench FILE|-r FILE [-q]\n"
                           "\n"
                           "Loads FILE (- reads standard input) and prints packets per second for decoding alone\n"
                           "(the decoder's rows taken and released) and for decoding into the four views through\n"
                           "the replay, and the resident memory (VmRSS, of it mapped files such as the views' row\n"
                           "files, and VmHWM) after each.\n"
                           "\n"
                           "  -r FILE          the capture to read, instead of FILE as an argument\n"
                           "  -q, --quiet      no progress on standard error (shown only on a terminal)\n";

struct ViewWord {
    const char* word;
    unsigned views;
};

const ViewWord kViewWords[] = {
    { "package", kViewPackage },
    { "transfers", kViewTransfers },
    { "data", kViewData },
    { "parse", kViewParse },
    { "devices", kViewDevices },
    { "all", kViewAll },
};

bool parseView(const std::string& text, unsigned& views)
{
    for (const ViewWord& w : kViewWords) {
        if (text == w.word) {
            views = w.views;
            return true;
        }
    }
    return false;
}

bool parseFormat(const std::string& text, CliFormat& format)
{
    if (text == "text")
        format = CliFormat::Text;
    else if (text == "jsonl")
        format = CliFormat::Jsonl;
    else
        return false;
    return true;
}

// Digits only: strtoull alone would take a sign (wrapping "-5" around) and leading blanks.
bool parseCount(const std::string& text, uint64_t& count)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    count = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && count > 0;
}

bool parseSeconds(const std::string& text, double& seconds)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    seconds = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(seconds) && seconds > 0;
}

const CliOptionSpec kOptions[] = {
    { CliCommand::Decode, CliOptionKind::File, 'r', nullptr, "FILE" },
    { CliCommand::Decode, CliOptionKind::Count, 'c', "--count", "N" },
    { CliCommand::Decode, CliOptionKind::View, 0, "--view", "VIEW" },
    { CliCommand::Decode, CliOptionKind::Format, 0, "--format", "FORMAT" },
    { CliCommand::Decode, CliOptionKind::Quiet, 'q', "--quiet", nullptr },
    { CliCommand::Capture, CliOptionKind::Speed, 's', nullptr, "SPEED" },
    { CliCommand::Capture, CliOptionKind::Count, 'c', "--count", "N" },
    { CliCommand::Capture, CliOptionKind::Duration, 0, "--duration", "SEC" },
    { CliCommand::Capture, CliOptionKind::Write, 'w', nullptr, "OUT" },
    { CliCommand::Capture, CliOptionKind::OutFormat, 'F', nullptr, "FORMAT" },
    { CliCommand::Capture, CliOptionKind::View, 0, "--view", "VIEW" },
    { CliCommand::Capture, CliOptionKind::Format, 0, "--format", "FORMAT" },
    { CliCommand::Capture, CliOptionKind::Simulate, 0, "--simulate", nullptr },
    { CliCommand::Capture, CliOptionKind::Quiet, 'q', "--quiet", nullptr },
    { CliCommand::Convert, CliOptionKind::File, 'r', nullptr, "IN" },
    { CliCommand::Convert, CliOptionKind::OutFormat, 'F', nullptr, "FORMAT" },
    { CliCommand::Convert, CliOptionKind::Quiet, 'q', "--quiet", nullptr },
    { CliCommand::Bench, CliOptionKind::File, 'r', nullptr, "FILE" },
    { CliCommand::Bench, CliOptionKind::Quiet, 'q', "--quiet", nullptr },
};

const CliOptionSpec* findLong(CliCommand command, const std::string& name)
{
    for (const CliOptionSpec& o : kOptions) {
        if (o.command == command && o.longName != nullptr && name == o.longName)
            return &o;
    }
    return nullptr;
}

const CliOptionSpec* findShort(CliCommand command, char name)
{
    for (const CliOptionSpec& o : kOptions) {
        if (o.command == command && o.shortName != 0 && o.shortName == name)
            return &o;
    }
    return nullptr;
}

bool parseFileFormat(const std::string& text, CaptureFileFormat& format)
{
    if (text == "pcap")
        format = CaptureFileFormat::Pcap;
    else if (text == "pcapng")
        format = CaptureFileFormat::Pcapng;
    else if (text == "tavlo")
        format = CaptureFileFormat::Quillon;
    else
        return false;
    return true;
}

// Applies one option with its value (named as given, for the error); false with error set when
// the value is not one it takes.
bool applyOption(const CliOptionSpec& option, const std::string& name, const std::string& value, std::string& readFile,
    CliOptions& opts, std::string& error)
{
    bool ok = false;
    const char* expected = "";
    switch (option.kind) {
    case CliOptionKind::File:
        if (!readFile.empty()) {
            error = name + " given twice";
            return false;
        }
        ok = !value.empty();
        readFile = value;
        expected = "a file name";
        break;
    case CliOptionKind::View:
        ok = parseView(value, opts.views);
        expected = "package, transfers, data, parse, devices or all";
        break;
    case CliOptionKind::Format:
        ok = parseFormat(value, opts.format);
        expected = "text or jsonl";
        break;
    case CliOptionKind::Speed:
        ok = bus_speed_from_code(value, &opts.speed);
        expected = "ls, fs or hs";
        break;
    case CliOptionKind::Count:
        ok = parseCount(value, opts.count);
        expected = "a whole number of packets above 0";
        break;
    case CliOptionKind::Duration:
        ok = parseSeconds(value, opts.durationSeconds);
        expected = "a number of seconds above 0";
        break;
    case CliOptionKind::Write:
        ok = !value.empty();
        opts.output = value;
        expected = "a file name";
        break;
    case CliOptionKind::OutFormat:
        ok = parseFileFormat(value, opts.outputFormat);
        expected = "pcap, pcapng or tavlo";
        break;
    case CliOptionKind::Quiet:
        ok = opts.quiet = true;
        break;
    case CliOptionKind::Simulate:
        ok = opts.simulate = true;
        break;
    }
    if (!ok)
        error = name + ": '" + value + "' is not " + expected;
    return ok;
}

struct CommandWord {
    const char* word;
    CliCommand command;
    size_t positionals; // FILE arguments it needs
};

const CommandWord kCommands[] = {
    { "decode", CliCommand::Decode, 1 },
    { "capture", CliCommand::Capture, 0 },
    { "convert", CliCommand::Convert, 2 },
    { "bench", CliCommand::Bench, 1 },
};

} // namespace

CliParse parse_cli_options(int argc, const char* const* argv, CliOptions& opts, std::string& error)
{
    opts = CliOptions();
    if (argc < 2) {
        error = "no command given";
        return CliParse::Bad;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help")
        return CliParse::Help;
    if (first == "--version" || first == "-V")
        return CliParse::Version;
    const CommandWord* command = nullptr;
    for (const CommandWord& c : kCommands) {
        if (first == c.word)
            command = &c;
    }
    if (command == nullptr) {
        error = "unknown command '" + first + "'";
        return CliParse::Bad;
    }
    opts.command = command->command;

    std::vector<std::string> positionals;
    std::string readFile; // -r
    bool optionsEnded = false;
    // The value of an option that takes one: the rest of its word, else the next word.
    const auto takeValue = [&](int& i, const std::string& rest, const std::string& name, std::string& value) {
        if (!rest.empty()) {
            value = rest;
            return true;
        }
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return false;
        }
        value = argv[++i];
        return true;
    };
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h")
            return CliParse::Help;
        if (arg.compare(0, 2, "--") == 0) {
            const size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            const CliOptionSpec* option = findLong(opts.command, name);
            if (option == nullptr) {
                error = "unknown option '" + name + "' for " + command->word;
                return CliParse::Bad;
            }
            std::string value;
            if (option->value == nullptr && eq != std::string::npos) {
                error = name + " takes no value";
                return CliParse::Bad;
            }
            if (option->value != nullptr) {
                if (eq != std::string::npos)
                    value = arg.substr(eq + 1);
                else if (!takeValue(i, std::string(), name, value))
                    return CliParse::Bad;
            }
            if (!applyOption(*option, name, value, readFile, opts, error))
                return CliParse::Bad;
            continue;
        }
        // Short options, bundled as getopt bundles them: flags first, at most one taking a
        // value, which is the rest of the word or the next word (-qc 5, -qc5).
        for (size_t k = 1; k < arg.size(); ++k) {
            const std::string name = std::string("-") + arg[k];
            if (arg[k] == 'h')
                return CliParse::Help;
            const CliOptionSpec* option = findShort(opts.command, arg[k]);
            if (option == nullptr) {
                error = "unknown option '" + name + "' for " + command->word;
                return CliParse::Bad;
            }
            std::string value;
            const bool takes = option->value != nullptr;
            if (takes && !takeValue(i, arg.substr(k + 1), name, value))
                return CliParse::Bad;
            if (!applyOption(*option, name, value, readFile, opts, error))
                return CliParse::Bad;
            if (takes)
                break;
        }
    }
    // -r names the first file, as tshark's does.
    if (!readFile.empty())
        positionals.insert(positionals.begin(), readFile);

    if (positionals.size() != command->positionals) {
        if (positionals.size() < command->positionals)
            error = std::string(command->word) + ": missing " + (command->positionals == 2 ? "IN and OUT" : "FILE");
        else
            error = std::string(command->word) + ": unexpected argument '" + positionals[command->positionals] + "'";
        return CliParse::Bad;
    }
    if (!positionals.empty())
        opts.input = positionals[0];
    if (positionals.size() > 1)
        opts.output = positionals[1];
    // An explicit -F wins; otherwise the name tells, which standard output cannot.
    if (!opts.output.empty() && opts.outputFormat == CaptureFileFormat::Unknown) {
        if (opts.output == kStdStream) {
            error = std::string(command->word) + ": writing to standard output needs -F pcap, pcapng or tavlo";
            return CliParse::Bad;
        }
        opts.outputFormat = capture_format_by_extension(opts.output);
        if (opts.outputFormat == CaptureFileFormat::Unknown) {
            error = std::string(command->word) + ": '" + opts.output
                + "' does not end in .tavlo, .pcap or .pcapng (or give -F)";
            return CliParse::Bad;
        }
    }
    if (opts.outputFormat != CaptureFileFormat::Unknown && opts.output.empty()) {
        error = "capture: -F needs -w";
        return CliParse::Bad;
    }
    return CliParse::Run;
}

const char* cli_usage(CliCommand command)
{
    switch (command) {
    case CliCommand::Decode:
        return kDecodeUsage;
    case CliCommand::Capture:
        return kCaptureUsage;
    case CliCommand::Convert:
        return kConvertUsage;
    case CliCommand::Bench:
        return kBenchUsage;
    case CliCommand::None:
        break;
    }
    return kProgramUsage;
}

const CliOptionSpec* cli_option_table(size_t& count)
{
    count = sizeof(kOptions) / sizeof(kOptions[0]);
    return kOptions;
}

const char* cli_view_word(unsigned view)
{
    for (const ViewWord& w : kViewWords) {
        if (w.views == view && view != kViewAll)
            return w.word;
    }
    return nullptr;
}
