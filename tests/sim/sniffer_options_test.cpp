// SPDX-License-Identifier: BSD-3-Clause
// usb_sniffer's command line: the analyser's own form, the simulation options, and every
// way of getting it wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sniffer_options.h"

namespace
{

ParseResult parse(std::vector<const char*> args, SnifferOptions& opts, std::string& error)
{
    args.insert(args.begin(), "usb_sniffer");
    return parse_sniffer_options(static_cast<int>(args.size()), args.data(), opts, error);
}

TEST(SnifferOptions, AcceptsTheAnalysersCommandLineAndTheSimulationOptions)
{
    struct Case {
        std::vector<const char*> args;
        Speed speed;
        Scenario scenario;
        uint64_t seed;
        uint64_t count;
        RateMode rate;
        uint64_t perSecond;
    };
    const Case cases[] = {
        { { "-s", "hs", "-c", "-f", "usbrawdata.tavlo" }, Speed::High, Scenario::Mixed, 1, 0, RateMode::Realtime, 0 },
        { { "-s", "ls", "-c", "-f", "p" }, Speed::Low, Scenario::Mixed, 1, 0, RateMode::Realtime, 0 },
        { { "-f", "p", "-s", "fs" }, Speed::Full, Scenario::Mixed, 1, 0, RateMode::Realtime, 0 },
        { { "-s", "fs", "-f", "p", "--scenario", "noise", "--seed", "42", "--count", "1000", "--rate", "max" },
            Speed::Full, Scenario::Noise, 42, 1000, RateMode::Max, 0 },
        { { "-s", "hs", "-f", "p", "--scenario=storage", "--seed=0", "--rate=250" }, Speed::High, Scenario::Storage, 0,
            0, RateMode::PerSecond, 250 },
        { { "-s", "fs", "-f", "p", "--rate", "realtime", "--seed", "18446744073709551615" }, Speed::Full,
            Scenario::Mixed, 18446744073709551615ull, 0, RateMode::Realtime, 0 },
    };
    for (const Case& c : cases) {
        SnifferOptions opts;
        std::string error;
        ASSERT_EQ(parse(c.args, opts, error), ParseResult::Run) << error;
        EXPECT_EQ(opts.speed, c.speed);
        EXPECT_EQ(opts.scenario, c.scenario);
        EXPECT_EQ(opts.seed, c.seed);
        EXPECT_EQ(opts.count, c.count);
        EXPECT_EQ(opts.rate, c.rate);
        EXPECT_EQ(opts.perSecond, c.perSecond);
        EXPECT_FALSE(opts.pipe.empty());
    }
}

TEST(SnifferOptions, RefusesBadCommandLinesWithAReason)
{
    struct Case {
        std::vector<const char*> args;
        const char* mentions; // part of the error text
    };
    const Case cases[] = {
        { { "-f", "p" }, "-s" },
        { { "-s", "fs" }, "-f" },
        { { "-s", "xs", "-f", "p" }, "xs" },
        { { "-s" }, "-s" },
        { { "-s", "fs", "-f", "p", "-x" }, "-x" },
        { { "-s", "fs", "-f", "p", "--scenario", "party" }, "party" },
        { { "-s", "fs", "-f", "p", "--seed", "-1" }, "-1" },
        { { "-s", "fs", "-f", "p", "--seed", "12ab" }, "12ab" },
        { { "-s", "fs", "-f", "p", "--seed", "99999999999999999999999" }, "999" },
        { { "-s", "fs", "-f", "p", "--count", "0" }, "count" },
        { { "-s", "fs", "-f", "p", "--rate", "fast" }, "fast" },
        { { "-s", "fs", "-f", "p", "--rate", "0" }, "rate" },
        { { "-s", "fs", "-f", "" }, "pipe" },
        { { "-s", "ls", "-f", "p", "--scenario", "storage" }, "low speed" },
    };
    for (const Case& c : cases) {
        SnifferOptions opts;
        std::string error;
        EXPECT_EQ(parse(c.args, opts, error), ParseResult::Bad) << c.mentions;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << "error '" << error << "' should mention " << c.mentions;
    }
}

TEST(SnifferOptions, HelpWinsOverEverythingElse)
{
    for (const char* help : { "--help", "-h" }) {
        SnifferOptions opts;
        std::string error;
        EXPECT_EQ(parse({ "-s", "zz", help }, opts, error), ParseResult::Help);
    }
    EXPECT_NE(std::string(sniffer_usage()).find("-s ls|fs|hs"), std::string::npos);
}

} // namespace
