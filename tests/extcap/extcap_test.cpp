// SPDX-License-Identifier: BSD-3-Clause
// quillon-extcap as Wireshark uses it: tshark finds it in a personal extcap folder (HOME and
// XDG_CONFIG_HOME point into the test's folder), lists its interface and captures 1000
// simulated packets through it, which tshark dissects with no malformed packet but the one the
// simulated bus sends on purpose (a string descriptor read cut short). Run by hand, it offers
// its options and streams pcapng of the chosen speed's link type until SIGTERM ends it.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_cwd.h"

namespace
{

namespace fs = std::filesystem;

// The link type of a pcapng file's first interface description (the block after the section
// header), or 0.
uint32_t pcapngLinkType(const std::string& path)
{
    const Bytes b = read_bytes(path);
    if (b.size() < 8)
        return 0;
    const size_t shb = b[4] | b[5] << 8 | b[6] << 16 | size_t(b[7]) << 24;
    if (b.size() < shb + 10)
        return 0;
    return b[shb + 8] | b[shb + 9] << 8;
}

// A personal Wireshark configuration in the test's folder, with quillon-extcap linked into
// both extcap folders Wireshark versions look in; the environment that makes tshark use it and
// find the simulated capture program first on PATH.
std::vector<std::string> wiresharkHome(const std::string& dir)
{
    for (const char* folder : { "/.config/wireshark/extcap", "/.local/lib/wireshark/extcap" }) {
        fs::create_directories(dir + folder);
        fs::create_symlink(QUILLON_EXTCAP, dir + folder + "/quillon-extcap");
    }
    return { "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/.config", simulator_path_env() };
}

TEST(Extcap, TsharkListsTheInterfaceAndCapturesThroughIt)
{
    if (!program_on_path("tshark"))
        GTEST_SKIP() << "tshark is not installed (scripts/deps.sh installs it)";
    TempCwd cwd;
    const std::vector<std::string> env = wiresharkHome(cwd.path() + "/home");

    const CliRun list = run_program("tshark", { "-D" }, env);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("quillon (Quillon USB 2.0 capture)"), std::string::npos) << list.out;

    const CliRun capture = run_program("tshark", { "-i", "quillon", "-c", "1000", "-w", "out.pcapng" }, env);
    ASSERT_EQ(capture.status, 0) << capture.err;
    EXPECT_EQ(pcapngLinkType("out.pcapng"), 295u) << "high speed is the default";
    const std::vector<Packet> captured = packets_of("out.pcapng");
    ASSERT_EQ(captured.size(), 1000u);

    // The same simulated bus through quillon-cli: the same packets.
    const CliRun reference = run_cli({ "capture", "--count", "1000", "-w", "ref.pcapng", "--view", "parse" }, env);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::vector<Packet> expected = packets_of("ref.pcapng");
    ASSERT_EQ(expected.size(), 1000u);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(captured[i].bytes, expected[i].bytes) << "packet " << i;

    const CliRun malformed = run_program("tshark",
        { "-r", "out.pcapng", "-Y", "_ws.malformed", "-T", "fields", "-e", "frame.number", "-e", "_ws.col.Info" });
    ASSERT_EQ(malformed.status, 0) << malformed.err;
    for (const std::string& line : text_lines(malformed.out))
        EXPECT_NE(line.find("GET DESCRIPTOR Response STRING"), std::string::npos)
            << "unexpected malformed packet: " << line;
}

TEST(Extcap, OffersItsOptionsAndStreamsTheChosenSpeedUntilStopped)
{
    TempCwd cwd;
    const CliRun interfaces = run_program(QUILLON_EXTCAP, { "--extcap-interfaces" });
    EXPECT_EQ(interfaces.status, 0);
    EXPECT_NE(interfaces.out.find("interface {value=quillon}{display=Quillon USB 2.0 capture}"), std::string::npos);
    const CliRun config = run_program(QUILLON_EXTCAP, { "--extcap-interface", "quillon", "--extcap-config" });
    EXPECT_EQ(config.status, 0);
    for (const char* word : { "{call=--speed}", "{value=ls}", "{value=fs}", "{value=hs}", "{call=--simulate}" })
        EXPECT_NE(config.out.find(word), std::string::npos) << word;
    // Wireshark asks for the link type before any option is chosen: high speed's.
    const CliRun dlts = run_program(QUILLON_EXTCAP, { "--extcap-interface", "quillon", "--extcap-dlts" });
    EXPECT_EQ(dlts.status, 0);
    EXPECT_EQ(dlts.out, "dlt {number=295}{name=USB_2_0_HIGH_SPEED}{display=USB 2.0 high-speed packets}\n");

    fs::create_directories("tmp");
    const struct {
        const char* speed;
        uint32_t linkType;
    } speeds[] = { { "ls", 293 }, { "fs", 294 } };
    for (const auto& s : speeds) {
        SCOPED_TRACE(s.speed);
        const CliRun speedDlts
            = run_program(QUILLON_EXTCAP, { "--extcap-interface", "quillon", "--extcap-dlts", "--speed", s.speed });
        EXPECT_EQ(speedDlts.status, 0);
        EXPECT_NE(speedDlts.out.find("dlt {number=" + std::to_string(s.linkType) + "}"), std::string::npos)
            << speedDlts.out;
        fs::remove("out.pcapng");
        // --simulate: the simulated program from beside the extcap, with no usb_sniffer on PATH.
        const pid_t pid = start_program(QUILLON_EXTCAP,
            { "--capture", "--extcap-interface", "quillon", "--fifo", "out.pcapng", "--speed", s.speed, "--simulate" },
            { "PATH=/usr/bin:/bin", "TMPDIR=" + cwd.path() + "/tmp" }, "/dev/null", "out.txt", "err.txt");
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (packets_of("out.pcapng").size() < 100 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_program(pid), 143);
        EXPECT_EQ(read_bytes("err.txt"), Bytes()) << "Wireshark shows anything on standard error as an error";
        bool whole = false;
        EXPECT_GE(packets_of("out.pcapng", &whole).size(), 100u);
        EXPECT_TRUE(whole);
        EXPECT_EQ(pcapngLinkType("out.pcapng"), s.linkType);
        EXPECT_TRUE(fs::is_empty("tmp")) << "a temporary folder was left behind";
    }
}

// What a user types and what Wireshark's capture filter field does: --help and --version answer
// on standard output; Wireshark checks a filter by running the extcap with it alone (a line on
// standard output refuses it), and a capture given one fails before it starts.
TEST(Extcap, AnswersHelpAndVersionAndRefusesCaptureFilters)
{
    TempCwd cwd;
    const CliRun help = run_program(QUILLON_EXTCAP, { "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: quillon-extcap", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const CliRun version = run_program(QUILLON_EXTCAP, { "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("quillon-extcap ") + QUILLON_VERSION + "\n");
    EXPECT_EQ(version.err, "");

    const struct {
        const char* filter;
        const char* out;
    } checks[] = { { "usb.addr == 1", "capture filters are not supported\n" }, { "", "" } };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.filter);
        const CliRun check
            = run_program(QUILLON_EXTCAP, { "--extcap-capture-filter", c.filter, "--extcap-interface", "quillon" });
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.out, c.out);
    }

    const CliRun capture = run_program(QUILLON_EXTCAP,
        { "--capture", "--extcap-interface", "quillon", "--fifo", "out.pcapng", "--extcap-capture-filter", "len > 4",
            "--simulate" });
    EXPECT_EQ(capture.status, 2);
    EXPECT_NE(capture.err.find("capture filters are not supported"), std::string::npos) << capture.err;
    EXPECT_FALSE(fs::exists("out.pcapng")) << "a refused capture wrote its output";

    if (!program_on_path("tshark"))
        GTEST_SKIP() << "tshark is not installed (scripts/deps.sh installs it)";
    const CliRun tshark = run_program("tshark", { "-i", "quillon", "-f", "len > 4", "-c", "10", "-w", "t.pcapng" },
        wiresharkHome(cwd.path() + "/home"));
    EXPECT_NE(tshark.status, 0);
    EXPECT_NE(tshark.err.find("capture filters are not supported"), std::string::npos) << tshark.err;
}

} // namespace
