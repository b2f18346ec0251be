// SPDX-License-Identifier: BSD-3-Clause
// Capture files of the three formats: round trips, the shared real captures, damaged files, and
// Wireshark's tshark as a second reader of what Quillon writes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "decoder/packet_check.h"
#include "storage/capture_files.h"
#include "storage/dataio.h"
#include "tests/support/temp_cwd.h"

namespace {

struct Packet {
    std::vector<unsigned char> bytes;
    uint64_t ts;
    bool operator==(const Packet& o) const { return bytes == o.bytes && ts == o.ts; }
};

struct Loaded {
    std::vector<Packet> packets;
    CaptureReadResult result;
};

Loaded load(const std::string& path)
{
    Loaded out;
    out.result = read_capture_file(path, [&](const unsigned char* b, uint32_t n, uint64_t ts) {
        out.packets.push_back({std::vector<unsigned char>(b, b + n), ts});
        return true;
    });
    return out;
}

void save(const std::string& path, const std::vector<Packet>& packets)
{
    CaptureFileWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path, capture_format_by_extension(path), error)) << error;
    for (const auto& p : packets)
        ASSERT_TRUE(w.write(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), p.ts, error)) << error;
    ASSERT_TRUE(w.close(error)) << error;
}

// Valid USB packets of every kind and size, with increasing nanosecond timestamps.
std::vector<Packet> samplePackets()
{
    std::vector<Packet> out;
    uint64_t ts = 1'000;
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    const unsigned char handshakes[] = {PID_ACK, PID_NAK, PID_STALL, PID_NYET};
    for (int i = 0; i < 300; ++i) {
        ts += 83 + next() % 100'000;
        Packet p{{}, ts};
        switch (i % 4) {
        case 0: { // IN token to address i % 128, endpoint 1
            const unsigned w = (i % 128) | (1u << 7);
            const unsigned word = w | (static_cast<unsigned>(crc5_usb(static_cast<unsigned short>(w), 11)) << 11);
            p.bytes = {PID_IN, static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8)};
            break;
        }
        case 1: { // DATA1 of 0 to 4096 payload bytes with its CRC16
            const size_t n = i == 1 ? 4093 : next() % 600;
            p.bytes.push_back(PID_DATA1);
            for (size_t k = 0; k < n; ++k)
                p.bytes.push_back(static_cast<unsigned char>(next() >> 16));
            const int crc = crc16_usb(p.bytes.data() + 1, static_cast<unsigned>(n));
            p.bytes.push_back(static_cast<unsigned char>(crc));
            p.bytes.push_back(static_cast<unsigned char>(crc >> 8));
            break;
        }
        case 2:
            p.bytes = {handshakes[next() % 4]};
            break;
        default: // a damaged packet is a packet too: files keep what the bus carried
            p.bytes = {PID_SOF, 0x12, 0x34};
            break;
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<unsigned char> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(CaptureFiles, RoundTripThroughEveryFormatKeepsPacketsAndTimestamps)
{
    TempCwd cwd;
    const auto original = samplePackets();
    save("a.tavlo", original);
    auto first = load("a.tavlo");
    ASSERT_TRUE(first.result.ok) << first.result.error;
    save("b.pcap", first.packets);
    auto second = load("b.pcap");
    ASSERT_TRUE(second.result.ok) << second.result.error;
    save("c.pcapng", second.packets);
    auto third = load("c.pcapng");
    ASSERT_TRUE(third.result.ok) << third.result.error;
    save("d.tavlo", third.packets);
    auto back = load("d.tavlo");
    ASSERT_TRUE(back.result.ok) << back.result.error;
    EXPECT_EQ(back.packets, original);
    EXPECT_EQ(readAll("a.tavlo"), readAll("d.tavlo"));
}

// A written file is put in place only when whole. A writer abandoned before close(), or one
// whose writes fail at a file size limit (a full disk alike), leaves an earlier file of that
// name as it was and no temporary file; a symbolic link at the destination is replaced and
// its target is not touched.
TEST(CaptureFiles, WriterReplacesTheDestinationOnlyWhenWhole)
{
    TempCwd cwd;
    const auto packets = samplePackets();
    const auto leftovers = [] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().filename().string()[0] == '.')
                names.push_back(entry.path().filename().string());
        return names;
    };
    const std::string earlier = "earlier capture";
    const auto text = [](const std::string& path) {
        const std::vector<unsigned char> bytes = readAll(path);
        return std::string(bytes.begin(), bytes.end());
    };
    for (const char* name : { "out.tavlo", "out.pcap", "out.pcapng" }) {
        SCOPED_TRACE(name);
        std::ofstream(name) << earlier;
        {
            CaptureFileWriter w;
            std::string error;
            ASSERT_TRUE(w.open(name, capture_format_by_extension(name), error)) << error;
            ASSERT_TRUE(w.write(packets[0].bytes.data(), static_cast<uint32_t>(packets[0].bytes.size()), 1, error));
        }
        EXPECT_EQ(text(name), earlier) << "an abandoned writer replaced the file";

        // 64 KiB limit, in a child so the limit and its SIGXFSZ stay there.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit lim { 65536, 65536 };
            setrlimit(RLIMIT_FSIZE, &lim);
            std::string error;
            bool ok;
            {
                CaptureFileWriter w;
                ok = w.open(name, capture_format_by_extension(name), error);
                for (int round = 0; ok && round < 100; ++round)
                    for (const auto& p : packets)
                        ok = ok && w.write(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), p.ts, error);
                ok = ok && w.close(error);
            }
            _exit(ok ? 0 : error.find("File too large") != std::string::npos ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << "the write past the limit was not reported as such";
        EXPECT_EQ(text(name), earlier) << "a failed write replaced the file";
        EXPECT_TRUE(leftovers().empty());
    }

    // A link is written through: its target gets the capture, the link stays.
    ASSERT_EQ(mkdir("outside", 0700), 0);
    std::ofstream("outside/target.pcap") << "earlier";
    ASSERT_EQ(symlink("outside/target.pcap", "linked.pcap"), 0);
    save("linked.pcap", packets);
    struct stat st {
    };
    ASSERT_EQ(lstat("linked.pcap", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced instead of written through";
    EXPECT_EQ(load("outside/target.pcap").packets, packets);
    EXPECT_TRUE(leftovers().empty());
}

// pcap keeps seconds in 32 bits: a later timestamp is refused with a message instead of being
// written wrong; pcapng and Quillon files carry it whole.
TEST(CaptureFiles, PcapRefusesATimestampBeyondItsSeconds)
{
    TempCwd cwd;
    const unsigned char ack[] = { PID_ACK };
    const uint64_t last = 4294967295ull * 1000000000ull + 999999999ull;
    for (const char* name : { "late.pcap", "late.pcapng", "late.tavlo" }) {
        SCOPED_TRACE(name);
        CaptureFileWriter w;
        std::string error;
        ASSERT_TRUE(w.open(name, capture_format_by_extension(name), error)) << error;
        EXPECT_TRUE(w.write(ack, 1, last, error)) << error;
        const bool pcap = std::string(name) == "late.pcap";
        EXPECT_EQ(w.write(ack, 1, last + 1, error), !pcap);
        if (pcap) {
            EXPECT_EQ(error, "late.pcap: timestamp 4294967296000000000 ns lies beyond what pcap can hold (2^32 seconds); use .pcapng or .tavlo");
        }
    }
}

// The Quillon format written here is the format the live recorder writes and Open reads.
TEST(CaptureFiles, QuillonFormatMatchesTheCaptureDataFile)
{
    TempCwd cwd;
    HierarchyData* live = open_data_file("live.tavlo");
    ASSERT_NE(live, nullptr);
    const auto packets = samplePackets();
    for (const auto& p : packets)
        ASSERT_GT(write_capture_record(live, p.ts, p.bytes.data(), static_cast<int>(p.bytes.size())), 0);
    close_capture_file(live);
    save("written.tavlo", packets);
    EXPECT_EQ(readAll("data/live.tavlo"), readAll("written.tavlo"));
    EXPECT_EQ(load("data/live.tavlo").packets, packets);
}

TEST(CaptureFiles, SharedRealCapturesReadWhole)
{
    const struct {
        const char* name;
        uint64_t packets;
    } cases[] = {
        {"mouse.pcap", 2182},
        {"hackrf-dfu-enum.pcap", 186},
        {"split-enum.pcap", 1924},
        {"bad-crcs.pcap", 6},
        {"iso-unambiguous.pcap", 1150},
        {"ls-keepalive-divided-transaction.pcapng", 153},
    };
    for (const auto& c : cases) {
        const std::string path = capture_fixture(c.name);
        if (!std::ifstream(path).good())
            GTEST_SKIP() << "shared captures not found at " << path;
        const auto got = load(path);
        EXPECT_TRUE(got.result.ok) << got.result.error;
        EXPECT_TRUE(got.result.warning.empty()) << got.result.warning;
        EXPECT_EQ(got.packets.size(), c.packets) << c.name;
        for (size_t i = 1; i < got.packets.size(); ++i)
            ASSERT_GE(got.packets[i].ts, got.packets[i - 1].ts) << c.name << " packet " << i;
    }
}

// A damaged file yields every whole record before the damage and one line naming the file and
// what is wrong.
TEST(CaptureFiles, DamagedFilesTable)
{
    TempCwd cwd;
    std::vector<Packet> three = {{{PID_ACK}, 10}, {{PID_NAK}, 20}, {{PID_SOF, 0x01, 0x02}, 30}};
    save("ok.tavlo", three);
    save("ok.pcap", three);
    save("ok.pcapng", three);
    const auto tavlo = readAll("ok.tavlo"); // 24 + 13 + 13 + 15 bytes
    const auto pcap = readAll("ok.pcap"); // 24 + 17 + 17 + 19 bytes
    const auto pcapng = readAll("ok.pcapng"); // 28 + 32 + 36 + 36 + 36 bytes

    auto cut = [](std::vector<unsigned char> b, size_t n) {
        b.resize(n);
        return b;
    };
    auto patched = [](std::vector<unsigned char> b, size_t at, std::vector<unsigned char> with) {
        std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    struct Case {
        const char* name;
        const char* file;
        std::vector<unsigned char> bytes;
        size_t wholeRecords;
        const char* error; // part of the error line; null when the file reads cleanly
    };
    const std::vector<Case> cases = {
        {"tavlo cut in a header", "t1.tavlo", cut(tavlo, 24 + 13 + 5), 1, "record 2: truncated header"},
        {"tavlo cut in a packet", "t2.tavlo", cut(tavlo, 24 + 13 + 13 + 13), 2, "record 3: truncated"},
        {"tavlo record too long", "t3.tavlo", patched(tavlo, 24 + 13, {0x88, 0x13, 0, 0}), 1,
         "record 2: length 5000 exceeds 4096"},
        {"tavlo header only", "t4.tavlo", cut(tavlo, 24), 0, "truncated: the header announces 41"},
        {"pcap cut in a header", "p1.pcap", cut(pcap, 24 + 17 + 3), 1, "record 2: truncated header"},
        {"pcap cut in a packet", "p2.pcap", cut(pcap, 24 + 17 + 17 + 17), 2, "record 3: truncated"},
        {"pcap wrong magic", "p3.pcap", patched(pcap, 0, {1, 2, 3, 4}), 0, "not a capture file"},
        {"pcap shorter than its header", "p4.pcap", cut(pcap, 20), 0, "not a pcap file"},
        {"pcapng cut in a block", "n1.pcapng", cut(pcapng, 28 + 32 + 36 + 10), 1, "block 4 at offset 96"},
        {"pcapng bad block length", "n2.pcapng", patched(pcapng, 28 + 32 + 4, {0x05, 0, 0, 0}), 0,
         "bad block length 5"},
        {"pcapng packet before interface", "n3.pcapng", patched(pcapng, 28 + 32 + 8, {0x01, 0, 0, 0}), 0,
         "packet of interface 1"},
    };
    for (const auto& c : cases) {
        writeAll(c.file, c.bytes);
        const auto got = load(c.file);
        EXPECT_EQ(got.packets.size(), c.wholeRecords) << c.name;
        for (size_t i = 0; i < got.packets.size(); ++i)
            EXPECT_EQ(got.packets[i], three[i]) << c.name;
        EXPECT_FALSE(got.result.ok) << c.name;
        EXPECT_NE(got.result.error.find(c.file), std::string::npos) << c.name << ": " << got.result.error;
        EXPECT_NE(got.result.error.find(c.error), std::string::npos) << c.name << ": " << got.result.error;
    }
}

TEST(CaptureFiles, ForeignLinkTypesAndOversizedPacketsAreSkippedWithOneWarning)
{
    TempCwd cwd;
    std::vector<Packet> packets = {{{PID_ACK}, 1}, {std::vector<unsigned char>(5000, 0xC3), 2}, {{PID_NAK}, 3}};
    save("big.pcap", packets);
    auto got = load("big.pcap");
    EXPECT_TRUE(got.result.ok);
    ASSERT_EQ(got.packets.size(), 2u);
    EXPECT_EQ(got.result.skippedOversize, 1u);
    EXPECT_NE(got.result.warning.find("skipped 1 packets"), std::string::npos) << got.result.warning;

    auto ethernet = readAll("big.pcap");
    ethernet[20] = 1; // LINKTYPE_ETHERNET
    ethernet[21] = 0;
    writeAll("ether.pcap", ethernet);
    got = load("ether.pcap");
    EXPECT_TRUE(got.packets.empty());
    EXPECT_EQ(got.result.skippedLinkType, 3u);
    EXPECT_NE(got.result.warning.find("link type 1"), std::string::npos) << got.result.warning;
}

// The per-speed link types carry the same records; microsecond pcap in the other byte order.
TEST(CaptureFiles, BigEndianMicrosecondPcapOfAPerSpeedLinkType)
{
    TempCwd cwd;
    const std::vector<unsigned char> bytes = {
        0xA1, 0xB2, 0xC3, 0xD4, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x01, 0x26, // 294
        0, 0, 0, 5, 0, 0, 0x01, 0xF4, 0, 0, 0, 1, 0, 0, 0, 1, PID_ACK, // 5 s + 500 us
    };
    writeAll("be.pcap", bytes);
    const auto got = load("be.pcap");
    ASSERT_TRUE(got.result.ok) << got.result.error;
    ASSERT_EQ(got.packets.size(), 1u);
    EXPECT_EQ(got.packets[0].ts, 5'000'500'000u);
    EXPECT_EQ(got.packets[0].bytes, std::vector<unsigned char>{PID_ACK});
}

namespace {

std::string runCommand(const std::string& cmd, int& status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    status = pclose(p);
    return out;
}

bool haveTshark()
{
    int status = 0;
    runCommand("tshark --version >/dev/null 2>&1", status);
    return status == 0;
}

} // namespace

// Wireshark reads the exported pcap and agrees on every packet's PID, address, endpoint and CRC
// status; a pcapng that tshark writes from it imports back unchanged.
TEST(CaptureFiles, TsharkAgreesWithTheExportedPcap)
{
    if (!haveTshark())
        GTEST_SKIP() << "tshark is not installed";
    TempCwd cwd;
    const auto packets = samplePackets();
    save("export.pcap", packets);
    int status = 0;
    const std::string fields = runCommand(
        "tshark -r export.pcap -T fields -E separator=, -e usbll.pid -e usbll.device_addr -e usbll.endp"
        " -e usbll.crc5.status -e usbll.crc16.status 2>/dev/null",
        status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = fields.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(fields.substr(start, nl - start));
    ASSERT_EQ(lines.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& b = packets[i].bytes;
        char pid[8];
        std::snprintf(pid, sizeof pid, "0x%02x", b[0]);
        std::string expected = pid;
        if (b[0] == PID_IN) {
            const unsigned w = b[1] | (b[2] << 8);
            expected += "," + std::to_string(w & 0x7F) + "," + std::to_string((w >> 7) & 0xF) + ",";
            expected += usb_data_check(b.data(), 3) ? "1," : "0,";
        } else if (b[0] == PID_SOF) {
            expected += ",,,";
            expected += usb_data_check(b.data(), 3) ? "1," : "0,";
        } else if (b[0] == PID_DATA1) {
            expected += ",,,,";
            expected += usb_data_check(b.data(), static_cast<int>(b.size())) ? "1" : "0";
        } else {
            expected += ",,,,";
        }
        // tshark prints a CRC status as 1 (good) or 0 (bad); fields a packet lacks stay empty.
        EXPECT_EQ(lines[i], expected) << "packet " << i + 1;
    }

    runCommand("tshark -r export.pcap -F pcapng -w back.pcapng 2>/dev/null", status);
    ASSERT_EQ(status, 0);
    const auto back = load("back.pcapng");
    ASSERT_TRUE(back.result.ok) << back.result.error;
    EXPECT_EQ(back.packets, packets);
}

namespace {

void le16(std::vector<unsigned char>& b, uint16_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void le32(std::vector<unsigned char>& b, uint32_t v)
{
    le16(b, static_cast<uint16_t>(v));
    le16(b, static_cast<uint16_t>(v >> 16));
}

// A little-endian pcapng section with one USB 2.0 interface (if_tsresol 6: microseconds, and
// if_tsoffset seconds) and one enhanced packet block of an ACK at `units` microseconds.
std::vector<unsigned char> pcapngWithOffset(int64_t offsetSeconds, uint64_t units)
{
    std::vector<unsigned char> b;
    le32(b, 0x0A0D0D0A); le32(b, 28); le32(b, 0x1A2B3C4D); le16(b, 1); le16(b, 0);
    le32(b, 0xFFFFFFFF); le32(b, 0xFFFFFFFF); le32(b, 28);
    // Interface: link type, reserved, snaplen, if_tsresol (4 bytes padded), if_tsoffset (8), end.
    le32(b, 1); le32(b, 20 + 8 + 12 + 4); le16(b, 288); le16(b, 0); le32(b, 0);
    le16(b, 9); le16(b, 1); b.insert(b.end(), { 6, 0, 0, 0 });
    le16(b, 14); le16(b, 8); le32(b, static_cast<uint32_t>(offsetSeconds)); le32(b, static_cast<uint32_t>(static_cast<uint64_t>(offsetSeconds) >> 32));
    le16(b, 0); le16(b, 0);
    le32(b, 20 + 8 + 12 + 4);
    // Enhanced packet: interface 0, time high and low, captured and original length 1, ACK.
    le32(b, 6); le32(b, 36); le32(b, 0); le32(b, static_cast<uint32_t>(units >> 32)); le32(b, static_cast<uint32_t>(units));
    le32(b, 1); le32(b, 1); b.insert(b.end(), { PID_ACK, 0, 0, 0 }); le32(b, 36);
    return b;
}

// tshark's time of each packet of path, in nanoseconds; empty without tshark.
std::vector<uint64_t> tsharkTimes(const std::string& path)
{
    std::vector<uint64_t> out;
    if (!haveTshark())
        return out;
    int status = 0;
    const std::string text = runCommand("tshark -r " + path + " -T fields -e frame.time_epoch 2>/dev/null", status);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = text.substr(start, nl - start);
        const size_t dot = line.find('.');
        std::string frac = dot == std::string::npos ? "" : line.substr(dot + 1);
        frac.resize(9, '0');
        out.push_back(std::stoull(line.substr(0, dot)) * 1000000000ull + std::stoull(frac));
    }
    return out;
}

} // namespace

// if_tsoffset moves every time of its interface by whole seconds, either way; what convert
// writes from it carries the moved times, so that tshark reads the same times from both files.
TEST(CaptureFiles, PcapngInterfaceTimeOffsetIsApplied)
{
    TempCwd cwd;
    struct Case {
        int64_t offset;
        uint64_t units;
        uint64_t expected;
    };
    const Case cases[] = {
        { 0, 5, 5'000 },
        { 1'600'000'000, 250, 1'600'000'000'000'250'000ull },
        { -10, 12'000'000, 2'000'000'000 },
        { -10, 1'000, 0 }, // before 1970: held at 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        writeAll("offset.pcapng", pcapngWithOffset(c.offset, c.units));
        const auto got = load("offset.pcapng");
        ASSERT_TRUE(got.result.ok) << got.result.error;
        ASSERT_EQ(got.packets.size(), 1u);
        EXPECT_EQ(got.packets[0].ts, c.expected);
        if (c.expected == 0)
            continue;
        save("converted.pcap", got.packets);
        save("converted.pcapng", got.packets);
        EXPECT_EQ(load("converted.pcap").packets, got.packets);
        const std::vector<uint64_t> original = tsharkTimes("offset.pcapng");
        if (!original.empty()) {
            EXPECT_EQ(original, std::vector<uint64_t> { c.expected });
            EXPECT_EQ(tsharkTimes("converted.pcap"), original);
            EXPECT_EQ(tsharkTimes("converted.pcapng"), original);
        }
    }
}

// The "modified" pcap of patched Linux tcpdumps (magic 0xa1b2cd34): microseconds, and 24-byte
// record headers. Built by hand, and by editcap when it is installed.
TEST(CaptureFiles, ModifiedPcapIsRead)
{
    TempCwd cwd;
    std::vector<unsigned char> b;
    le32(b, 0xA1B2CD34); le16(b, 2); le16(b, 4); le32(b, 0); le32(b, 0); le32(b, 65535); le32(b, 288);
    const std::vector<std::vector<unsigned char>> packets = { { PID_ACK }, { PID_SOF, 0x12, 0x34 } };
    uint32_t usec = 10;
    for (const auto& p : packets) {
        le32(b, 7); le32(b, usec); le32(b, static_cast<uint32_t>(p.size())); le32(b, static_cast<uint32_t>(p.size()));
        le32(b, 3); le16(b, 0); b.push_back(4); b.push_back(0); // ifindex, protocol, packet type, pad
        b.insert(b.end(), p.begin(), p.end());
        usec += 990;
    }
    writeAll("modified.pcap", b);
    const auto got = load("modified.pcap");
    ASSERT_TRUE(got.result.ok) << got.result.error;
    EXPECT_EQ(got.result.format, CaptureFileFormat::Pcap);
    EXPECT_EQ(got.packets, (std::vector<Packet> { { packets[0], 7'000'010'000 }, { packets[1], 7'001'000'000 } }));
    // A record cut inside its longer header is reported as such.
    b.resize(24 + 20);
    writeAll("cut.pcap", b);
    EXPECT_NE(load("cut.pcap").result.error.find("truncated header (20 of 24 bytes)"), std::string::npos);

    if (!haveTshark())
        return;
    int status = 0;
    const auto sample = samplePackets();
    save("plain.pcap", sample);
    runCommand("editcap -F modpcap plain.pcap editcap.pcap 2>/dev/null", status);
    if (status != 0)
        return;
    const auto viaEditcap = load("editcap.pcap");
    ASSERT_TRUE(viaEditcap.result.ok) << viaEditcap.result.error;
    ASSERT_EQ(viaEditcap.packets.size(), sample.size());
    // editcap keeps microseconds: the packets and their times to the microsecond.
    for (size_t i = 0; i < sample.size(); ++i) {
        EXPECT_EQ(viaEditcap.packets[i].bytes, sample[i].bytes);
        EXPECT_EQ(viaEditcap.packets[i].ts, sample[i].ts / 1000 * 1000);
    }
}
