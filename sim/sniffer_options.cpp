// SPDX-License-Identifier: BSD-3-Clause
// Parsing of usb_sniffer's command line. Written out by hand rather than with getopt, whose
// global state would make it awkward to test.
#include "sim/sniffer_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

// Whole string as an unsigned decimal number, nothing else.
bool parseNumber(const std::string& text, uint64_t& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE || end == nullptr || *end != '\0')
        return false;
    out = v;
    return true;
}

} // namespace

const char* sniffer_usage()
{
    return "usage: usb_sniffer -s ls|fs|hs [-c] -f PIPE [--scenario NAME] [--seed N] [--count N]\n"
           "                   [--rate realtime|max|N]\n"
           "Simulated USB 2.0 capture: writes the packets of a simulated bus, one framed record each,\n"
           "into PIPE (a named pipe, or a file).\n"
           "  -s ls|fs|hs        bus speed: low, full or high speed\n"
           "  -c                 capture continuously (the only mode; accepted for compatibility)\n"
           "  -f PIPE            where to write the records; the pipe must exist\n"
           "  --scenario NAME    mixed (default), enum, mouse, storage, noise, stress,\n"
           "                     flood, babble, audio, cdc, uac (audio class 1.0 at fs,\n"
           "                     2.0 at hs), hub, dfu or keyboard\n"
           "  --seed N           seed of the simulated bus (default 1); the same seed repeats a run\n"
           "  --count N          stop after N records (default: run until killed)\n"
           "  --rate realtime    pace writes by the bus timestamps (default)\n"
           "  --rate max         write as fast as the pipe takes the records\n"
           "  --rate N           write N records per second\n"
           "  --help             this text\n"
           "Environment: QUILLON_STREAM_KEY, 12 characters, overrides the built-in stream key.\n";
}

ParseResult parse_sniffer_options(int argc, const char* const* argv, SnifferOptions& opts, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return ParseResult::Help;
    }
    bool haveSpeed = false;
    bool havePipe = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        const bool takesValue = arg == "-s" || arg == "-f" || arg == "--scenario" || arg == "--seed" || arg == "--count"
            || arg == "--rate";
        if (arg == "-c") {
            opts.continuous = true;
            continue;
        }
        if (!takesValue) {
            error = "unknown option " + std::string(argv[i]);
            return ParseResult::Bad;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return ParseResult::Bad;
            }
            value = argv[++i];
        }
        if (arg == "-s") {
            if (!parse_speed(value, opts.speed)) {
                error = "unknown speed '" + value + "' (ls, fs or hs)";
                return ParseResult::Bad;
            }
            haveSpeed = true;
        } else if (arg == "-f") {
            if (value.empty()) {
                error = "empty pipe name";
                return ParseResult::Bad;
            }
            opts.pipe = value;
            havePipe = true;
        } else if (arg == "--scenario") {
            if (!parse_scenario(value, opts.scenario)) {
                error = "unknown scenario '" + value
                    + "' (mixed, enum, mouse, storage, noise, stress, flood, babble, audio, cdc, uac, hub, dfu or keyboard)";
                return ParseResult::Bad;
            }
        } else if (arg == "--seed") {
            if (!parseNumber(value, opts.seed)) {
                error = "seed '" + value + "' is not a number";
                return ParseResult::Bad;
            }
        } else if (arg == "--count") {
            if (!parseNumber(value, opts.count) || opts.count == 0) {
                error = "count '" + value + "' is not a positive number";
                return ParseResult::Bad;
            }
        } else if (arg == "--rate") {
            if (value == "realtime") {
                opts.rate = RateMode::Realtime;
            } else if (value == "max") {
                opts.rate = RateMode::Max;
            } else if (parseNumber(value, opts.perSecond) && opts.perSecond > 0) {
                opts.rate = RateMode::PerSecond;
            } else {
                error = "rate '" + value + "' is not realtime, max or a positive number";
                return ParseResult::Bad;
            }
        }
    }
    if (!haveSpeed) {
        error = "missing -s ls|fs|hs";
        return ParseResult::Bad;
    }
    if (!havePipe) {
        error = "missing -f PIPE";
        return ParseResult::Bad;
    }
    if (!scenario_supports_speed(opts.scenario, opts.speed)) {
        error = std::string("scenario ") + scenario_name(opts.scenario) + " cannot run at " + speed_name(opts.speed)
            + " (no bulk endpoints at low speed)";
        return ParseResult::Bad;
    }
    return ParseResult::Run;
}
