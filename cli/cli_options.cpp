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
                             "'quillon-cli COMMAND --help' explains a command's options.\n"
                             "Exit status: 0 done, 1 a file could not be read or written whole, 2 bad usage.\n";

const char kDecodeUsage[] = "usage: quillon-cli decode FILE [--view VIEW] [--format FORMAT]\n"
                            "\n"
                            "Loads FILE (Quillon capture, pcap or pcapng, told apart by its first bytes) into the\n"
                            "packet store, replays it through the decoder into the four views exactly as the\n"
                            "window's Open does, and prints every row of the chosen views, each followed by its\n"
                            "children. Times of a pcap or pcapng file count from its first packet; the text\n"
                            "output then begins with \"# capture starts YYYY-MM-DD HH:MM:SS.nnnnnnnnn UTC\".\n"
                            "\n"
                            "  --view VIEW      package, transfers, data, parse or all (default all)\n"
                            "  --format FORMAT  text (default): one line per row, two blanks of indent per level,\n"
                            "                   key=value pairs separated by \" | \", info and value by \" || \";\n"
                            "                   jsonl: one JSON object per row with view, path, attr, info, value\n"
                            "\n"
                            "A damaged file gets one line on standard error naming the file and the record, and\n"
                            "exit status 1; the rows of every whole record before the damage are still printed.\n";

const char kCaptureUsage[] = "usage: quillon-cli capture [-s ls|fs|hs] [--count N] [--duration SECONDS] [-w OUT]\n"
                             "                           [--view VIEW] [--format FORMAT]\n"
                             "\n"
                             "Starts usb_sniffer -s SPEED -c -f usbrawdata.tavlo (found on PATH) exactly as Start\n"
                             "Trace does, decodes its packets into the four views, stops it after N decoded packets\n"
                             "or SECONDS (whichever comes first; without either, at Ctrl+C), and prints the views.\n"
                             "\n"
                             "  -s SPEED         bus speed: ls, fs or hs (default hs)\n"
                             "  --count N        stop after N decoded packets\n"
                             "  --duration SEC   stop after SEC seconds (decimals allowed)\n"
                             "  -w OUT           also write the recorded packets to OUT: .tavlo, .pcap or .pcapng\n"
                             "  --view VIEW      package, transfers, data, parse or all (default all)\n"
                             "  --format FORMAT  text (default) or jsonl, as for decode\n";

const char kConvertUsage[] = "usage: quillon-cli convert IN OUT\n"
                             "\n"
                             "Copies the packets of IN (Quillon capture, pcap or pcapng, told apart by its first\n"
                             "bytes) into OUT, whose format follows its extension: .tavlo, .pcap (nanosecond\n"
                             "timestamps, link type 288, LINKTYPE_USB_2_0) or .pcapng. A damaged IN is reported as\n"
                             "decode reports it; every whole record before the damage is still written.\n";

const char kBenchUsage[] = "usage: quillon-cli bench FILE\n"
                           "\n"
                           "Loads FILE and prints packets per second for decoding alone (the decoder's rows\n"
                           "taken and released) and for decoding into the four views through the replay, and\n"
                           "the resident memory (VmRSS, of it mapped files such as the views' row files,\n"
                           "and VmHWM) after each.\n";

struct ViewWord {
    const char* word;
    unsigned views;
};

const ViewWord kViewWords[] = {
    { "package", kViewPackage },
    { "transfers", kViewTransfers },
    { "data", kViewData },
    { "parse", kViewParse },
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

bool parseSpeed(const std::string& text, int& speed)
{
    static const char* const codes[] = { "ls", "fs", "hs" };
    for (int i = 0; i < 3; ++i) {
        if (text == codes[i]) {
            speed = i + 1;
            return true;
        }
    }
    return false;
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

// Every option of a subcommand takes a value, as "--name VALUE" or "--name=VALUE".
bool commandTakes(CliCommand command, const std::string& name)
{
    static const char* const decodeOptions[] = { "--view", "--format" };
    static const char* const captureOptions[] = { "-s", "--count", "--duration", "-w", "--view", "--format" };
    const char* const* begin = nullptr;
    size_t n = 0;
    if (command == CliCommand::Decode) {
        begin = decodeOptions;
        n = sizeof decodeOptions / sizeof *decodeOptions;
    } else if (command == CliCommand::Capture) {
        begin = captureOptions;
        n = sizeof captureOptions / sizeof *captureOptions;
    }
    for (size_t i = 0; i < n; ++i) {
        if (name == begin[i])
            return true;
    }
    return false;
}

// Applies one option with its value; false with error set when the value is not one it takes.
bool applyOption(const std::string& name, const std::string& value, CliOptions& opts, std::string& error)
{
    bool ok = false;
    const char* expected = "";
    if (name == "--view") {
        ok = parseView(value, opts.views);
        expected = "package, transfers, data, parse or all";
    } else if (name == "--format") {
        ok = parseFormat(value, opts.format);
        expected = "text or jsonl";
    } else if (name == "-s") {
        ok = parseSpeed(value, opts.speed);
        expected = "ls, fs or hs";
    } else if (name == "--count") {
        ok = parseCount(value, opts.count);
        expected = "a whole number of packets above 0";
    } else if (name == "--duration") {
        ok = parseSeconds(value, opts.durationSeconds);
        expected = "a number of seconds above 0";
    } else if (name == "-w") {
        ok = capture_format_by_extension(value) != CaptureFileFormat::Unknown;
        opts.output = value;
        expected = "a file name ending in .tavlo, .pcap or .pcapng";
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
    bool optionsEnded = false;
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
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (!commandTakes(opts.command, name)) {
            error = "unknown option '" + name + "' for " + command->word;
            return CliParse::Bad;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return CliParse::Bad;
            }
            value = argv[++i];
        }
        if (!applyOption(name, value, opts, error))
            return CliParse::Bad;
    }

    if (positionals.size() != command->positionals) {
        if (positionals.size() < command->positionals)
            error = std::string(command->word) + ": missing " + (command->positionals == 2 ? "IN and OUT" : "FILE");
        else
            error = std::string(command->word) + ": unexpected argument '" + positionals[command->positionals] + "'";
        return CliParse::Bad;
    }
    if (!positionals.empty())
        opts.input = positionals[0];
    if (positionals.size() > 1) {
        opts.output = positionals[1];
        if (capture_format_by_extension(opts.output) == CaptureFileFormat::Unknown) {
            error = "convert: '" + opts.output + "' does not end in .tavlo, .pcap or .pcapng";
            return CliParse::Bad;
        }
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

const char* cli_view_word(unsigned view)
{
    for (const ViewWord& w : kViewWords) {
        if (w.views == view && view != kViewAll)
            return w.word;
    }
    return nullptr;
}
