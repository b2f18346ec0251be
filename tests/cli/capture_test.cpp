// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli capture with the simulated usb_sniffer: an exact packet count, views equal to a
// decode of what it recorded in every output format, a stop by time or by signal, a missing
// capture program; and Wireshark's tshark reading the exported pcap packet for packet as
// Quillon's own checks do, and writing a pcapng that comes back unchanged.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "decoder/packet_check.h"
#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_cwd.h"

namespace
{

// The jsonl rows of each view, in order. A capture prints the views' rows while they arrive,
// so rows of different views interleave; within one view the order is the view's.
std::map<std::string, std::vector<std::string>> rowsByView(const std::string& jsonl)
{
    std::map<std::string, std::vector<std::string>> views;
    for (const std::string& line : text_lines(jsonl)) {
        const size_t open = line.find('"', line.find("\"view\":") + 7);
        views[line.substr(open, line.find('"', open + 1) - open)].push_back(line);
    }
    return views;
}

CliRun capture(const std::vector<std::string>& options)
{
    std::vector<std::string> args { "capture" };
    args.insert(args.end(), options.begin(), options.end());
    return run_cli(args, { simulator_path_env() });
}

TEST(CliCapture, CountIsExactAndTheViewsAreThoseOfTheRecordingInEveryFormat)
{
    TempCwd cwd;
    for (const char* speed : { "ls", "fs", "hs" }) {
        SCOPED_TRACE(speed);
        std::string firstViews;
        for (const char* out : { "rec.tavlo", "rec.pcap", "rec.pcapng" }) {
            SCOPED_TRACE(out);
            const CliRun run = capture({ "-s", speed, "--count", "700", "-w", out, "--format", "jsonl" });
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            bool whole = false;
            EXPECT_EQ(packets_of(out, &whole).size(), 700u);
            EXPECT_TRUE(whole);
            const CliRun decoded = run_cli({ "decode", out, "--format", "jsonl" });
            ASSERT_EQ(decoded.status, 0) << decoded.err;
            // A pcap's times count from its first packet; a Quillon file keeps the live times.
            const bool liveTimes = std::string(out) == "rec.tavlo";
            EXPECT_TRUE(rowsByView(liveTimes ? decoded.out : without_times(decoded.out))
                == rowsByView(liveTimes ? run.out : without_times(run.out)))
                << "the capture's views differ from its recording's";
            // The simulated bus repeats itself, so every run at one speed shows the same views.
            if (firstViews.empty())
                firstViews = without_times(decoded.out);
            EXPECT_TRUE(without_times(decoded.out) == firstViews);
        }
        EXPECT_TRUE(packets_of("rec.tavlo") == packets_of("rec.pcap"));
        EXPECT_TRUE(packets_of("rec.pcap") == packets_of("rec.pcapng"));
    }
}

TEST(CliCapture, StopsAfterItsDurationOrAtSigint)
{
    TempCwd cwd;
    struct Case {
        const char* what;
        std::vector<std::string> command;
        int status;
    };
    const std::string cli = cli_program();
    const Case cases[] = {
        { "duration", { cli, "capture", "--duration", "0.5", "-w", "rec.pcap", "--view", "transfers" }, 0 },
        // timeout sends SIGINT after a second and passes the program's own status on: 128 + 2.
        { "sigint",
            { "timeout", "--preserve-status", "-s", "INT", "1", cli, "capture", "-w", "rec.pcap", "--view",
                "transfers" },
            130 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("rec.pcap");
        const std::vector<std::string> args(c.command.begin() + 1, c.command.end());
        const CliRun run = run_program(c.command[0], args, { simulator_path_env() });
        ASSERT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<Packet> recorded = packets_of("rec.pcap");
        EXPECT_GT(recorded.size(), 100u);
        const CliRun decoded = run_cli({ "decode", "rec.pcap", "--view", "transfers" });
        EXPECT_TRUE(without_times(decoded.out) == without_times(run.out));
    }
}

TEST(CliCapture, ACaptureProgramEndingEarlyIsReported)
{
    TempCwd cwd;
    // A capture program that writes its 150 records and ends, long before the count.
    const CliRun run = run_cli({ "capture", "--count", "100000", "-w", "rec.pcap", "--view", "package" },
        { simulator_path_env("--count 150 --rate max") });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err, "quillon-cli: usb_sniffer ended by itself after 150 decoded packets, before the 100000 asked for\n");
    // What it did deliver is decoded, shown and written.
    EXPECT_EQ(packets_of("rec.pcap").size(), 150u);
    EXPECT_EQ(without_times(run.out), without_times(run_cli({ "decode", "rec.pcap", "--view", "package" }).out));
}

// A capture program that scrambles with another stream key delivers nothing readable: the
// capture ends with status 1 and says why, whether the program keeps sending (judged by the
// bytes) or sends a little and ends (judged when it goes).
TEST(CliCapture, AStreamOfAnotherKeyEndsTheCaptureWithStatusOne)
{
    TempCwd cwd;
    const std::string path = simulator_path_env();
    const std::string sniffer = (std::filesystem::current_path() / "bin" / "cli_test_sniffer").string();
    const char* const cases[] = { "--rate max", "--count 5 --rate max" };
    for (const char* arguments : cases) {
        SCOPED_TRACE(arguments);
        // Only the capture program gets the other key.
        {
            std::ofstream script("bin/usb_sniffer");
            script << "#!/bin/sh\nQUILLON_STREAM_KEY=another-key! exec \"" << sniffer << "\" \"$@\" " << arguments
                   << "\n";
        }
        const CliRun run = run_cli({ "capture", "--view", "package" }, { path });
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("no record matched the stream key"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("quillon-cli: capture stopped after 0 decoded packets: the capture program's records do "
                               "not match the stream key"),
            std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(CliCapture, NoisyTrafficGivesValidJsonAndTheViewsOfItsRecording)
{
    if (!program_on_path("python3"))
        GTEST_SKIP() << "python3 is needed to check the JSON";
    TempCwd cwd;
    // Damaged packets of every kind, string descriptors with any bytes in them.
    const CliRun run = run_cli({ "capture", "--count", "20000", "-w", "noise.tavlo", "--format", "jsonl" },
        { simulator_path_env("--scenario noise --seed 4 --rate max") });
    ASSERT_EQ(run.status, 0) << run.err;
    write_bytes("rows.jsonl", Bytes(run.out.begin(), run.out.end()));
    const CliRun check = run_program("python3",
        { "-c",
            "import json, sys; rows = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]; print(len(rows))",
            "rows.jsonl" });
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, std::to_string(text_lines(run.out).size()) + "\n");
    EXPECT_TRUE(rowsByView(run_cli({ "decode", "noise.tavlo", "--format", "jsonl" }).out) == rowsByView(run.out));
}

TEST(CliCapture, FilesOfAWindowInTheSameFolderAreLeftAlone)
{
    TempCwd cwd;
    // A window started here keeps its row files and its capture in ./data; a run of the tool
    // in the same folder has its own and must not touch these, not even when it cleans up.
    const char* const names[] = { "transfer_value.tavlo", "transfer_index.tavlo", "package.tavlo", "index.tavlo",
        "cData.tavlo", "cIndex.tavlo", "parse_value.tavlo", "parse_index.tavlo", "capusbdata.tavlo" };
    mkdir("data", 0755);
    for (const char* name : names)
        write_bytes(std::string("data/") + name, Bytes { 'k', 'e', 'e', 'p' });
    const CliRun run = capture({ "--count", "100", "-w", "rec.pcap", "--view", "transfers" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run_cli({ "decode", "rec.pcap" }).status, 0);
    for (const char* name : names)
        EXPECT_EQ(read_bytes(std::string("data/") + name), (Bytes { 'k', 'e', 'e', 'p' })) << name;
    EXPECT_EQ(packets_of("rec.pcap").size(), 100u);
}

TEST(CliCapture, AMissingCaptureProgramIsReported)
{
    TempCwd cwd;
    const CliRun run = run_cli({ "capture", "--count", "10", "-w", "rec.pcap" }, { "PATH=/nonexistent" });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("quillon-cli: usb_sniffer could not be started"), std::string::npos) << run.err;
    EXPECT_TRUE(packets_of("rec.pcap").empty());
}

// One packet as tshark's usbll dissector describes it, or as Quillon's checks do.
struct PacketFields {
    std::string pid, addr, endp, crc5, crc16;
    bool operator==(const PacketFields& o) const
    {
        return pid == o.pid && addr == o.addr && endp == o.endp && crc5 == o.crc5 && crc16 == o.crc16;
    }
};

std::ostream& operator<<(std::ostream& os, const PacketFields& f)
{
    return os << f.pid << " addr=" << f.addr << " endp=" << f.endp << " crc5=" << f.crc5 << " crc16=" << f.crc16;
}

std::vector<PacketFields> tsharkFields(const std::string& pcap)
{
    const CliRun run = run_program("tshark",
        { "-r", pcap, "-T", "fields", "-E", "separator=,", "-e", "usbll.pid", "-e", "usbll.device_addr", "-e",
            "usbll.endp", "-e", "usbll.crc5.status", "-e", "usbll.crc16.status" });
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<PacketFields> out;
    for (const std::string& line : text_lines(run.out)) {
        std::vector<std::string> f;
        std::stringstream in(line);
        std::string field;
        while (std::getline(in, field, ','))
            f.push_back(field);
        f.resize(5);
        out.push_back({ f[0], f[1], f[2], f[3], f[4] });
    }
    return out;
}

// The same fields from the packet bytes, through the checks the decoder runs on every packet.
PacketFields quillonFields(const Packet& p)
{
    PacketFields f;
    if (p.bytes.empty())
        return f;
    const unsigned char pid = p.bytes[0];
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", pid);
    f.pid = hex;
    const int len = static_cast<int>(p.bytes.size());
    const std::string good = usb_data_check(p.bytes.data(), len) != 0 ? "1" : "0";
    const bool addressed = pid == PID_SETUP || pid == PID_IN || pid == PID_OUT || pid == PID_PING;
    if ((addressed || pid == PID_SOF) && len == 3) {
        if (addressed) {
            const unsigned w = p.bytes[1] | (p.bytes[2] << 8);
            f.addr = std::to_string(w & 0x7F);
            f.endp = std::to_string((w >> 7) & 0x0F);
        }
        f.crc5 = good;
    } else if (pid_is_data(p.bytes.data(), len) && len >= 3) {
        f.crc16 = good;
    }
    return f;
}

TEST(CliCapture, TsharkReadsTheExportedPcapAsQuillonDoes)
{
    if (!program_on_path("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    TempCwd cwd;
    const CliRun run = capture({ "-s", "hs", "--count", "2000", "-w", "out.pcap", "--view", "package" });
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Packet> packets = packets_of("out.pcap");
    ASSERT_EQ(packets.size(), 2000u);
    const std::vector<PacketFields> theirs = tsharkFields("out.pcap");
    ASSERT_EQ(theirs.size(), packets.size());
    size_t tokens = 0;
    size_t data = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const PacketFields ours = quillonFields(packets[i]);
        EXPECT_EQ(theirs[i], ours) << "packet " << i + 1;
        tokens += ours.addr.empty() ? 0 : 1;
        data += ours.crc16.empty() ? 0 : 1;
    }
    // The comparison covered addresses and both checksums, not handshakes alone.
    EXPECT_GT(tokens, 50u);
    EXPECT_GT(data, 50u);

    // tshark's own pcapng of it comes back with the same packets and the same views.
    const CliRun rewrite = run_program("tshark", { "-r", "out.pcap", "-F", "pcapng", "-w", "back.pcapng" });
    ASSERT_EQ(rewrite.status, 0) << rewrite.err;
    bool whole = false;
    EXPECT_TRUE(packets_of("back.pcapng", &whole) == packets);
    EXPECT_TRUE(whole);
    const CliRun back = run_cli({ "decode", "back.pcapng", "--view", "package" });
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_TRUE(without_times(back.out) == without_times(run.out));
}

// The link type a pcap or pcapng file names: the pcap header's, or the first interface's.
uint32_t linkTypeOf(const std::string& path)
{
    const Bytes b = read_bytes(path);
    const auto le32 = [&b](size_t at) {
        return at + 4 <= b.size() ? uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24) : 0u;
    };
    if (le32(0) == 0x0A0D0D0A)
        return le32(le32(4) + 8) & 0xFFFF;
    return le32(20);
}

// Every link type Quillon writes, 293/294/295 when the capture tells the speed and 288 when it
// does not (a .tavlo carries none), read by tshark packet for packet as Quillon's checks read
// them; pcapng names Quillon, the system and the interface.
TEST(CliCapture, TsharkAgreesOnEveryWrittenLinkType)
{
    if (!program_on_path("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    TempCwd cwd;
    const struct {
        const char* speed;
        uint32_t linkType;
        const char* description;
    } speeds[] = { { "ls", 293, "low speed" }, { "fs", 294, "full speed" }, { "hs", 295, "high speed" } };
    for (const auto& s : speeds) {
        SCOPED_TRACE(s.speed);
        const CliRun run = capture({ "-s", s.speed, "--count", "1500", "-w", "out.pcapng", "--view", "parse" });
        ASSERT_EQ(run.status, 0) << run.err;
        // convert carries the speed over; through a .tavlo, which has no speed, it is lost.
        ASSERT_EQ(run_cli({ "convert", "out.pcapng", "out.pcap" }).status, 0);
        ASSERT_EQ(run_cli({ "convert", "out.pcapng", "out.tavlo" }).status, 0);
        ASSERT_EQ(run_cli({ "convert", "out.tavlo", "plain.pcap" }).status, 0);
        const std::pair<const char*, uint32_t> files[]
            = { { "out.pcapng", s.linkType }, { "out.pcap", s.linkType }, { "plain.pcap", 288 } };
        const std::vector<Packet> packets = packets_of("out.pcapng");
        ASSERT_EQ(packets.size(), 1500u);
        for (const auto& f : files) {
            SCOPED_TRACE(f.first);
            EXPECT_EQ(linkTypeOf(f.first), f.second);
            EXPECT_TRUE(packets_of(f.first) == packets);
            const std::vector<PacketFields> theirs = tsharkFields(f.first);
            ASSERT_EQ(theirs.size(), packets.size());
            for (size_t i = 0; i < packets.size(); ++i)
                ASSERT_EQ(theirs[i], quillonFields(packets[i])) << "packet " << i + 1;
        }
        if (program_on_path("capinfos")) {
            const CliRun info = run_program("capinfos", { "out.pcapng" });
            for (const std::string& want : { std::string("Capture application: Quillon "),
                     std::string("Capture oper-sys:    Linux"), std::string("Name = quillon"),
                     std::string("Description = Quillon USB 2.0 capture, ") + s.description })
                EXPECT_NE(info.out.find(want), std::string::npos) << want << " missing in\n" << info.out;
        }
    }
}

} // namespace

// A flood of the largest packets into a live queue of 1 MiB: the queue fills, the capture
// program is held back instead of packets being dropped, the summary line says so, and the
// recording holds every packet in order (IN, 4,096-byte DATA0, ACK, evenly spaced in time).
TEST(CliCapture, AFullLiveQueueHoldsTheCaptureProgramBackAndLosesNothing)
{
    TempCwd cwd;
    const CliRun run = run_cli({ "capture", "--count", "3000", "-w", "flood.tavlo", "--view", "parse" },
        { simulator_path_env("--scenario flood --rate max"), "QUILLON_QUEUE_MIB=1" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the live queue was full"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(1 MiB), holding the capture program back"), std::string::npos) << run.err;
    bool whole = false;
    const std::vector<Packet> recorded = packets_of("flood.tavlo", &whole);
    ASSERT_TRUE(whole);
    ASSERT_EQ(recorded.size(), 3000u);
    for (size_t i = 0; i < recorded.size(); ++i) {
        const size_t expectedLen = i % 3 == 0 ? 3 : i % 3 == 1 ? 4096 : 1;
        ASSERT_EQ(recorded[i].bytes.size(), expectedLen) << "packet " << i;
        if (i > 0) {
            ASSERT_EQ(recorded[i].ts - recorded[i - 1].ts, 23333u) << "a packet is missing before " << i;
        }
    }
}
