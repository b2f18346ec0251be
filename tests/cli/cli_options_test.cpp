// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli's command line: what each accepted command line fills in, which ones are refused
// with which complaint, and that every usage text names its command's options.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace
{

CliParse parse(const std::vector<std::string>& args, CliOptions& opts, std::string& error)
{
    std::vector<const char*> argv { "quillon-cli" };
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return parse_cli_options(static_cast<int>(argv.size()), argv.data(), opts, error);
}

struct Accepted {
    std::vector<std::string> args;
    CliCommand command;
    std::string input;
    std::string output;
    unsigned views;
    CliFormat format;
    BusSpeed speed;
    uint64_t count;
    double seconds;
};

TEST(CliOptions, AcceptedCommandLinesFillTheirOptions)
{
    const Accepted cases[] = {
        { { "decode", "a.pcap" }, CliCommand::Decode, "a.pcap", "", kViewAll, CliFormat::Text, BusSpeed::High, 0, 0 },
        { { "decode", "--view", "transfers", "a.tavlo", "--format", "jsonl" }, CliCommand::Decode, "a.tavlo", "",
            kViewTransfers, CliFormat::Jsonl, BusSpeed::High, 0, 0 },
        { { "decode", "--view=parse", "--format=text", "x" }, CliCommand::Decode, "x", "", kViewParse, CliFormat::Text,
            BusSpeed::High, 0, 0 },
        { { "decode", "--view", "package", "--view", "data", "x" }, CliCommand::Decode, "x", "", kViewData,
            CliFormat::Text, BusSpeed::High, 0, 0 },
        { { "decode", "--", "-odd-name.pcap" }, CliCommand::Decode, "-odd-name.pcap", "", kViewAll, CliFormat::Text,
            BusSpeed::High, 0, 0 },
        { { "capture" }, CliCommand::Capture, "", "", kViewAll, CliFormat::Text, BusSpeed::High, 0, 0 },
        { { "capture", "-s", "ls", "--count", "2000", "-w", "out.pcap" }, CliCommand::Capture, "", "out.pcap", kViewAll,
            CliFormat::Text, BusSpeed::Low, 2000, 0 },
        { { "capture", "-s", "fs", "--duration", "2.5", "--view", "transfers" }, CliCommand::Capture, "", "",
            kViewTransfers, CliFormat::Text, BusSpeed::Full, 0, 2.5 },
        { { "capture", "--count=18446744073709551615", "-w", "o.PCAPNG" }, CliCommand::Capture, "", "o.PCAPNG",
            kViewAll, CliFormat::Text, BusSpeed::High, 18446744073709551615ull, 0 },
        { { "convert", "in.tavlo", "out.pcapng" }, CliCommand::Convert, "in.tavlo", "out.pcapng", kViewAll,
            CliFormat::Text, BusSpeed::High, 0, 0 },
        { { "bench", "big.tavlo" }, CliCommand::Bench, "big.tavlo", "", kViewAll, CliFormat::Text, BusSpeed::High, 0,
            0 },
        // tshark's spellings: -r for the file read, -c for a packet count; short options bundle.
        { { "decode", "-r", "a.pcap" }, CliCommand::Decode, "a.pcap", "", kViewAll, CliFormat::Text, BusSpeed::High, 0,
            0 },
        { { "decode", "-c", "7", "a.pcap" }, CliCommand::Decode, "a.pcap", "", kViewAll, CliFormat::Text,
            BusSpeed::High, 7, 0 },
        { { "decode", "--count=9", "-r", "-" }, CliCommand::Decode, "-", "", kViewAll, CliFormat::Text, BusSpeed::High,
            9, 0 },
        { { "decode", "-qc5", "-ra.pcap" }, CliCommand::Decode, "a.pcap", "", kViewAll, CliFormat::Text, BusSpeed::High,
            5, 0 },
        { { "decode", "-qr", "b.pcap", "--view", "devices" }, CliCommand::Decode, "b.pcap", "", kViewDevices,
            CliFormat::Text, BusSpeed::High, 0, 0 },
        { { "capture", "-qc", "100", "-sls" }, CliCommand::Capture, "", "", kViewAll, CliFormat::Text, BusSpeed::Low,
            100, 0 },
        { { "capture", "-c3", "-w", "o.pcap" }, CliCommand::Capture, "", "o.pcap", kViewAll, CliFormat::Text,
            BusSpeed::High, 3, 0 },
        { { "convert", "-r", "in.tavlo", "out.pcap" }, CliCommand::Convert, "in.tavlo", "out.pcap", kViewAll,
            CliFormat::Text, BusSpeed::High, 0, 0 },
        { { "convert", "out.pcap", "-qr", "in.tavlo" }, CliCommand::Convert, "in.tavlo", "out.pcap", kViewAll,
            CliFormat::Text, BusSpeed::High, 0, 0 },
        { { "bench", "-r", "big.tavlo" }, CliCommand::Bench, "big.tavlo", "", kViewAll, CliFormat::Text, BusSpeed::High,
            0, 0 },
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CliOptions opts;
        std::string error;
        ASSERT_EQ(parse(c.args, opts, error), CliParse::Run) << error;
        EXPECT_EQ(opts.command, c.command);
        EXPECT_EQ(opts.input, c.input);
        EXPECT_EQ(opts.output, c.output);
        EXPECT_EQ(opts.views, c.views);
        EXPECT_EQ(opts.format, c.format);
        EXPECT_EQ(opts.speed, c.speed);
        EXPECT_EQ(opts.count, c.count);
        EXPECT_DOUBLE_EQ(opts.durationSeconds, c.seconds);
    }
}

struct Streamed {
    std::vector<std::string> args;
    std::string input;
    std::string output;
    CaptureFileFormat format;
    bool quiet;
    bool simulate;
};

// "-" is a file name like any other; -F wins over the name's extension.
TEST(CliOptions, StandardStreamsOutputFormatsAndFlags)
{
    const Streamed cases[] = {
        { { "decode", "-" }, "-", "", CaptureFileFormat::Unknown, false, false },
        { { "decode", "--quiet", "-" }, "-", "", CaptureFileFormat::Unknown, true, false },
        { { "convert", "-", "-", "-F", "pcapng" }, "-", "-", CaptureFileFormat::Pcapng, false, false },
        { { "convert", "in.pcap", "out.pcapng", "-F", "tavlo" }, "in.pcap", "out.pcapng", CaptureFileFormat::Quillon,
            false, false },
        { { "convert", "in.pcap", "OUT.PCAP", "--quiet" }, "in.pcap", "OUT.PCAP", CaptureFileFormat::Pcap, true,
            false },
        { { "capture", "--simulate", "-w", "-", "-F", "pcap" }, "", "-", CaptureFileFormat::Pcap, false, true },
        { { "capture", "-w", "live.tavlo" }, "", "live.tavlo", CaptureFileFormat::Quillon, false, false },
        { { "bench", "--quiet", "-" }, "-", "", CaptureFileFormat::Unknown, true, false },
        { { "decode", "-q", "-" }, "-", "", CaptureFileFormat::Unknown, true, false },
        { { "capture", "-q", "--simulate", "-w", "-", "-Fpcapng" }, "", "-", CaptureFileFormat::Pcapng, true, true },
        { { "convert", "-qF", "pcap", "-r", "-", "-" }, "-", "-", CaptureFileFormat::Pcap, true, false },
        { { "bench", "-qr", "-" }, "-", "", CaptureFileFormat::Unknown, true, false },
    };
    for (const Streamed& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CliOptions opts;
        std::string error;
        ASSERT_EQ(parse(c.args, opts, error), CliParse::Run) << error;
        EXPECT_EQ(opts.input, c.input);
        EXPECT_EQ(opts.output, c.output);
        EXPECT_EQ(opts.outputFormat, c.format);
        EXPECT_EQ(opts.quiet, c.quiet);
        EXPECT_EQ(opts.simulate, c.simulate);
    }
}

TEST(CliOptions, VersionIsRecognisedBeforeAnyCommand)
{
    for (const char* word : { "--version", "-V" }) {
        CliOptions opts;
        std::string error;
        EXPECT_EQ(parse({ word }, opts, error), CliParse::Version) << word;
    }
}

struct Refused {
    std::vector<std::string> args;
    CliCommand command; // as far as it was understood, for the usage text
    std::string complaint; // part of the error text
};

TEST(CliOptions, BadCommandLinesAreRefusedWithTheirReason)
{
    const Refused cases[] = {
        { {}, CliCommand::None, "no command" },
        { { "frobnicate" }, CliCommand::None, "unknown command 'frobnicate'" },
        { { "decode" }, CliCommand::Decode, "missing FILE" },
        { { "decode", "a", "b" }, CliCommand::Decode, "unexpected argument 'b'" },
        { { "decode", "a", "--view" }, CliCommand::Decode, "--view needs a value" },
        { { "decode", "a", "--view", "everything" }, CliCommand::Decode, "'everything' is not" },
        { { "decode", "a", "--format=json" }, CliCommand::Decode, "'json' is not" },
        { { "decode", "a", "-w", "o.pcap" }, CliCommand::Decode, "unknown option '-w' for decode" },
        { { "decode", "a", "--duration", "3" }, CliCommand::Decode, "unknown option '--duration'" },
        { { "decode", "a", "-c", "0" }, CliCommand::Decode, "-c: '0' is not" },
        { { "decode", "a", "-qc" }, CliCommand::Decode, "-c needs a value" },
        { { "decode", "-qx", "a" }, CliCommand::Decode, "unknown option '-x' for decode" },
        { { "decode", "-r", "a", "b" }, CliCommand::Decode, "unexpected argument 'b'" },
        { { "decode", "-r", "a", "-r", "b" }, CliCommand::Decode, "-r given twice" },
        { { "decode", "-r" }, CliCommand::Decode, "-r needs a value" },
        { { "capture", "-r", "a.pcap" }, CliCommand::Capture, "unknown option '-r' for capture" },
        { { "convert", "-r", "in.pcap" }, CliCommand::Convert, "missing IN and OUT" },
        { { "bench", "-c", "5", "x" }, CliCommand::Bench, "unknown option '-c' for bench" },
        { { "capture", "-s", "ss" }, CliCommand::Capture, "'ss' is not ls, fs or hs" },
        { { "capture", "--count", "0" }, CliCommand::Capture, "'0' is not" },
        { { "capture", "--count", "-5" }, CliCommand::Capture, "'-5' is not" },
        { { "capture", "--count", "12abc" }, CliCommand::Capture, "'12abc' is not" },
        { { "capture", "--count", "99999999999999999999" }, CliCommand::Capture, "is not" },
        { { "capture", "--duration", "0" }, CliCommand::Capture, "'0' is not" },
        { { "capture", "--duration", "1e3" }, CliCommand::Capture, "'1e3' is not" },
        { { "capture", "--duration", "1.2.3" }, CliCommand::Capture, "'1.2.3' is not" },
        { { "capture", "-w", "out.txt" }, CliCommand::Capture,
            "'out.txt' does not end in .tavlo, .pcap or .pcapng (or give -F)" },
        { { "capture", "-w", "-" }, CliCommand::Capture, "standard output needs -F" },
        { { "capture", "-F", "pcap" }, CliCommand::Capture, "-F needs -w" },
        { { "capture", "-w", "o.pcap", "-F", "json" }, CliCommand::Capture, "'json' is not pcap, pcapng or tavlo" },
        { { "capture", "--simulate=yes" }, CliCommand::Capture, "--simulate takes no value" },
        { { "convert", "in.pcap", "-" }, CliCommand::Convert, "standard output needs -F" },
        { { "decode", "a", "--simulate" }, CliCommand::Decode, "unknown option '--simulate'" },
        { { "capture", "extra" }, CliCommand::Capture, "unexpected argument 'extra'" },
        { { "convert", "in.pcap" }, CliCommand::Convert, "missing IN and OUT" },
        { { "convert", "in.pcap", "out.csv" }, CliCommand::Convert, "'out.csv' does not end in" },
        { { "convert", "in.pcap", "out.pcap", "--view", "all" }, CliCommand::Convert, "unknown option '--view'" },
        { { "bench" }, CliCommand::Bench, "missing FILE" },
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CliOptions opts;
        std::string error;
        ASSERT_EQ(parse(c.args, opts, error), CliParse::Bad);
        EXPECT_EQ(opts.command, c.command);
        EXPECT_NE(error.find(c.complaint), std::string::npos) << error;
    }
}

TEST(CliOptions, HelpIsRecognisedForTheProgramAndEveryCommand)
{
    const std::pair<std::vector<std::string>, CliCommand> cases[] = {
        { { "--help" }, CliCommand::None },
        { { "-h" }, CliCommand::None },
        { { "decode", "--help" }, CliCommand::Decode },
        // Help wins over an error that comes later on the line.
        { { "capture", "-h", "--count", "zero" }, CliCommand::Capture },
        { { "decode", "-qh" }, CliCommand::Decode },
        { { "convert", "--help" }, CliCommand::Convert },
        { { "bench", "--help" }, CliCommand::Bench },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.first));
        CliOptions opts;
        std::string error;
        EXPECT_EQ(parse(c.first, opts, error), CliParse::Help);
        EXPECT_EQ(opts.command, c.second);
    }
}

TEST(CliOptions, EachUsageTextNamesItsCommandAndOptions)
{
    const std::pair<CliCommand, std::vector<std::string>> cases[] = {
        { CliCommand::None, { "decode FILE", "capture", "convert IN OUT", "bench FILE", "Exit status" } },
        { CliCommand::Decode, { "quillon-cli decode FILE", "--view", "--format", "jsonl" } },
        { CliCommand::Capture, { "quillon-cli capture", "-s ls|fs|hs", "--count", "--duration", "-w", "--view" } },
        { CliCommand::Convert, { "quillon-cli convert IN OUT", ".pcapng" } },
        { CliCommand::Bench, { "quillon-cli bench FILE", "VmRSS" } },
    };
    for (const auto& c : cases) {
        const std::string usage = cli_usage(c.first);
        for (const std::string& word : c.second)
            EXPECT_NE(usage.find(word), std::string::npos) << word << " missing in\n" << usage;
    }
}

TEST(CliOptions, ViewWordsNameSingleViewsOnly)
{
    EXPECT_STREQ(cli_view_word(kViewPackage), "package");
    EXPECT_STREQ(cli_view_word(kViewTransfers), "transfers");
    EXPECT_STREQ(cli_view_word(kViewData), "data");
    EXPECT_STREQ(cli_view_word(kViewParse), "parse");
    EXPECT_EQ(cli_view_word(kViewAll), nullptr);
    EXPECT_EQ(cli_view_word(kViewPackage | kViewData), nullptr);
    EXPECT_EQ(cli_view_word(0), nullptr);
}

} // namespace
