// SPDX-License-Identifier: BSD-3-Clause
// Damaged, foreign and missing files given to decode and convert: each gets one line on
// standard error naming the file and what is wrong, exit status 1, and every whole record
// before the damage is still decoded (its rows printed exactly as if the file ended there) and
// still converted.
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_cwd.h"

namespace
{

struct Damaged {
    const char* name;
    Bytes bytes; // the damaged file
    size_t wholeRecords; // packets before the damage, which must survive
    std::string complaint; // part of the line on standard error
    int status; // 1, or 0 where the reader only warns (a skipped packet)
};

void putLe32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

Bytes cut(const Bytes& b, size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

// The offsets of the packet blocks of a pcapng file as the converter writes it (a section
// header and an interface description first), found by walking the block lengths.
std::vector<size_t> pcapngBlockOffsets(const Bytes& pcapng)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 8 <= pcapng.size();) {
        const uint32_t type = pcapng[i] | pcapng[i + 1] << 8 | pcapng[i + 2] << 16 | uint32_t(pcapng[i + 3]) << 24;
        const uint32_t length
            = pcapng[i + 4] | pcapng[i + 5] << 8 | pcapng[i + 6] << 16 | uint32_t(pcapng[i + 7]) << 24;
        if (type == 6)
            at.push_back(i);
        if (length < 12)
            break;
        i += length;
    }
    return at;
}

std::vector<Damaged> damagedFiles(const std::vector<Packet>& packets, const Bytes& pcapng)
{
    const Bytes quillon = quillon_file(packets);
    const Bytes pcap = pcap_file(packets);
    const std::vector<size_t> q = quillon_record_offsets(packets);
    const std::vector<size_t> p = pcap_record_offsets(packets);
    const std::vector<size_t> g = pcapngBlockOffsets(pcapng);
    std::vector<Damaged> out;

    out.push_back({ "quillon header cut", cut(quillon, 10), 0, "not a Quillon capture file", 1 });
    out.push_back({ "quillon record header cut", cut(quillon, q[7] + 5), 7, "record 8: truncated header (5 of 12", 1 });
    // Packets 3k are tokens (3 bytes), 3k + 1 data packets (3 bytes or more), 3k + 2 handshakes.
    out.push_back(
        { "quillon record data cut", cut(quillon, q[21] + 13), 21, "record 22: truncated: 3 bytes announced", 1 });
    out.push_back({ "quillon cut between records", cut(quillon, q[33]), 33, "truncated: the header announces", 1 });
    Bytes oversized = quillon;
    putLe32(oversized, q[12], 5000);
    out.push_back({ "quillon record too long", oversized, 12, "record 13: length 5000 exceeds 4096", 1 });

    out.push_back({ "pcap header cut", cut(pcap, 10), 0, "shorter than the 24-byte header", 1 });
    out.push_back({ "pcap record header cut", cut(pcap, p[3] + 7), 3, "record 4: truncated header (7 of 16", 1 });
    out.push_back({ "pcap record data cut", cut(pcap, p[40] + 17), 40, "record 41: truncated: ", 1 });
    Bytes runaway = pcap;
    putLe32(runaway, p[9] + 8, 0xFFFFFFFFu);
    out.push_back({ "pcap length beyond the file", runaway, 9, "record 10: truncated: 4294967295 bytes announced", 1 });
    Bytes magic = pcap;
    magic[0] = 'A', magic[1] = 'B', magic[2] = 'C', magic[3] = 'D';
    out.push_back({ "unknown magic", magic, 0, "not a capture file: unknown format", 1 });
    out.push_back({ "ethernet link type", pcap_file(packets, 1), 0, "which is not USB 2.0; nothing to decode", 1 });
    out.push_back({ "empty file", Bytes(), 0, "not a capture file: shorter than 4 bytes", 1 });

    out.push_back({ "pcapng block cut", cut(pcapng, g[25] + 10), 25, "block 28 at offset", 1 });
    Bytes badLength = pcapng;
    putLe32(badLength, g[30] + 4, 13);
    out.push_back({ "pcapng block length", badLength, 30, "bad block length 13", 1 });
    return out;
}

TEST(CliBadInput, DamagedFilesKeepEveryWholeRecordAndSayWhatIsWrong)
{
    TempCwd cwd;
    const std::vector<Packet> packets = sample_packets(20); // 60 packets
    write_bytes("good.pcap", pcap_file(packets));
    ASSERT_EQ(run_cli({ "convert", "good.pcap", "good.pcapng" }).status, 0);
    const Bytes pcapng = read_bytes("good.pcapng");

    for (const Damaged& d : damagedFiles(packets, pcapng)) {
        SCOPED_TRACE(d.name);
        const std::string file = "damaged.bin";
        write_bytes(file, d.bytes);
        // What the rows must be: those of a sound file that ends after the whole records.
        const std::vector<Packet> kept(packets.begin(), packets.begin() + static_cast<long>(d.wholeRecords));
        // In the damaged file's own kind: a pcap's times count from its first packet.
        const bool quillon = std::string(d.name).rfind("quillon", 0) == 0;
        const std::string keptFile = quillon ? "kept.tavlo" : "kept.pcap";
        write_bytes(keptFile, quillon ? quillon_file(kept) : pcap_file(kept));
        const CliRun expected = run_cli({ "decode", keptFile });
        ASSERT_EQ(expected.status, 0) << expected.err;

        const CliRun decode = run_cli({ "decode", file });
        EXPECT_EQ(decode.status, d.status);
        ASSERT_EQ(text_lines(decode.err).size(), 1u) << decode.err;
        EXPECT_EQ(decode.err.rfind("quillon-cli: " + file + ": ", 0), 0u) << decode.err;
        EXPECT_NE(decode.err.find(d.complaint), std::string::npos) << decode.err;
        // A file refused outright prints nothing on standard output.
        EXPECT_TRUE(decode.out == (d.wholeRecords == 0 ? std::string() : expected.out))
            << "rows of whole records lost or changed";

        const CliRun convert = run_cli({ "convert", file, "out.pcap" });
        EXPECT_EQ(convert.status, d.status);
        EXPECT_EQ(convert.err, decode.err);
        if (d.wholeRecords > 0) {
            EXPECT_TRUE(packets_of("out.pcap") == kept);
        }
    }
}

TEST(CliBadInput, AnOversizedPacketIsSkippedWithAWarningAndTheRestDecoded)
{
    TempCwd cwd;
    std::vector<Packet> packets = sample_packets(10);
    std::vector<Packet> withGiant = packets;
    withGiant.insert(withGiant.begin() + 5, Packet { Bytes(5000, 0xC3), packets[4].ts + 1 });
    write_bytes("giant.pcap", pcap_file(withGiant));
    write_bytes("plain.pcap", pcap_file(packets));

    const CliRun giant = run_cli({ "decode", "giant.pcap" });
    EXPECT_EQ(giant.status, 0);
    EXPECT_EQ(
        giant.err, "quillon-cli: giant.pcap: skipped 1 packets (0 of other link types, 1 longer than 4096 bytes)\n");
    // The skipped packet keeps its frame number: the packets after it are numbered as
    // Wireshark numbers them, one more than in the file without it.
    const CliRun plain = run_cli({ "decode", "plain.pcap" });
    EXPECT_EQ(without_frames(giant.out), without_frames(plain.out));
    EXPECT_NE(giant.out.find("Package=5 | Frame=5 |"), std::string::npos);
    EXPECT_NE(giant.out.find("Package=6 | Frame=7 |"), std::string::npos);
    EXPECT_NE(plain.out.find("Package=6 | Frame=6 |"), std::string::npos);
}

TEST(CliBadInput, MissingFileIsNamed)
{
    TempCwd cwd;
    const CliRun run = run_cli({ "decode", "no-such-capture.pcap" });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("quillon-cli: no-such-capture.pcap: cannot open: ", 0), 0u) << run.err;
    EXPECT_EQ(text_lines(run.err).size(), 1u);
    // Nothing on standard output: a script piping it on sees no rows of a file that was not read,
    // nor an empty capture file where it asked for the converted one.
    EXPECT_EQ(run.out, "");
    const CliRun convert = run_cli({ "convert", "no-such-capture.pcap", "-", "-F", "pcapng" });
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(convert.out, "");
}

// A file size limit below what the views' row files need (as a full disk would): the rows that
// could not be stored are counted and told in one line per view and cause, the exit status is
// 1, the program is not killed by SIGXFSZ, and every row stored before is printed as it is
// without the limit.
TEST(CliBadInput, RowsLostToAFileSizeLimitAreCountedAndTold)
{
    TempCwd cwd;
    write_bytes("long.pcap", pcap_file(sample_packets(60000)));
    const CliRun whole = run_cli({ "decode", "long.pcap", "--view", "package" });
    ASSERT_EQ(whole.status, 0) << whole.err;
    // 7,000 KiB: room for the row files' first 5 MiB, not for their first doubling.
    const CliRun limited
        = run_program("bash", { "-c", "ulimit -f 7000 && exec \"$0\" decode long.pcap --view package", cli_program() });
    EXPECT_EQ(limited.status, 1) << limited.err;
    std::vector<std::string> summary;
    for (const std::string& line : text_lines(limited.err))
        if (line.rfind("quillon-cli: ", 0) == 0)
            summary.push_back(line);
    // Every view decodes, whichever is printed: each names its losses. The first loss ends the
    // decoding, which says how far it came.
    const std::regex line("quillon-cli: [0-9]+ rows of the (Package|Transfers|Data|Parse) View lost: "
                          "(the row files cannot grow: File too large|the row above it was lost)|"
                          "quillon-cli: decoding stopped after [0-9]+ of 180000 packets: the views cannot keep their "
                          "rows \\(see below\\); the rows kept are printed");
    // The first view whose files cannot grow says so; the decoding stops there.
    bool refused = false;
    for (const std::string& l : summary) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        refused |= l.find(" View lost: the row files cannot grow") != std::string::npos;
    }
    EXPECT_TRUE(refused) << limited.err;
    // One line per cause where it first happens, one per view and cause at the end, and one
    // for the packet file the rows are built from, which the limit stops growing too.
    size_t packetFileLines = 0;
    for (const std::string& l : text_lines(limited.err))
        packetFileLines += l.find("the packet file cannot take more packets") != std::string::npos;
    EXPECT_LE(packetFileLines, 1u) << limited.err;
    EXPECT_LE(text_lines(limited.err).size(), 2 * summary.size() + packetFileLines) << "never one line per row";
    EXPECT_LE(summary.size(), 8u);
    ASSERT_GT(limited.out.size(), 1000u);
    EXPECT_LT(limited.out.size(), whole.out.size());
    // Every row stored is printed as it is without the limit, in its order; past the first
    // loss a short row may still fit where a long one did not, so the rows kept need not be
    // a prefix of the whole.
    const std::vector<std::string> wholeLines = text_lines(whole.out);
    const std::vector<std::string> limitedLines = text_lines(limited.out);
    ASSERT_LT(limitedLines.size(), wholeLines.size());
    size_t at = 0;
    for (size_t i = 0; i < limitedLines.size(); ++i) {
        while (at < wholeLines.size() && wholeLines[at] != limitedLines[i])
            ++at;
        ASSERT_LT(at, wholeLines.size()) << "line " << i << " is no row of the whole output: " << limitedLines[i];
        ++at;
    }
}

// Records of no byte are packets that failed their checks: decode, from a file and from a
// stream, shows each as a Damaged row "empty packet" where it crossed the bus, and the rows of
// the packets around them as if they were not there.
TEST(CliBadInput, RecordsOfNoByteAreDamagedEmptyPackets)
{
    TempCwd cwd;
    const std::vector<Packet> packets = sample_packets(30);
    std::vector<Packet> holey;
    for (size_t i = 0; i < packets.size(); ++i) {
        holey.push_back(packets[i]);
        if (i % 10 == 5)
            holey.push_back({ {}, packets[i].ts + 1 });
    }
    const size_t empties = holey.size() - packets.size();
    ASSERT_GT(empties, 1u);
    write_bytes("plain.pcap", pcap_file(packets));
    write_bytes("holey.pcap", pcap_file(holey));
    const CliRun plain = run_cli({ "decode", "plain.pcap", "--format", "jsonl", "--view", "package" });
    ASSERT_EQ(plain.status, 0) << plain.err;
    const CliRun file = run_cli({ "decode", "holey.pcap", "--format", "jsonl", "--view", "package" });
    EXPECT_EQ(file.status, 0) << file.err;
    const CliRun stream = run_cli_from("holey.pcap", { "decode", "-", "--format", "jsonl", "--view", "package" });
    EXPECT_EQ(stream.status, 0) << stream.err;
    // Without the empty packets' rows, the rows are those of the packets alone, but for the
    // places among the rows, capture indexes, frame numbers and the deltas of the packets after them.
    const std::regex index(
        "\"(index|frame)\": [0-9]+, |\"path\": \\[[0-9, ]*\\], |\\[\"Frame\", \"[0-9]+\"\\], |, \\[\"Delta\", \"[^\"]*\"\\]");
    const auto withoutEmpty = [&index](const std::string& out, size_t* empty) {
        std::istringstream lines(out);
        std::string kept;
        *empty = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("[\"Damaged\", \"empty packet\"]") != std::string::npos) {
                ++*empty;
                continue;
            }
            kept += std::regex_replace(line, index, "") + "\n";
        }
        return kept;
    };
    size_t none = 0;
    const std::string expected = withoutEmpty(plain.out, &none);
    EXPECT_EQ(none, 0u);
    for (const CliRun* run : { &file, &stream }) {
        size_t empty = 0;
        EXPECT_EQ(withoutEmpty(run->out, &empty), expected);
        EXPECT_EQ(empty, empties);
    }
}

} // namespace

// A convert whose output cannot be written whole (a file size limit, as a full disk would)
// says why, exits 1 and leaves the file that was there before as it was, with nothing beside it.
TEST(CliBadInput, AConvertThatCannotWriteWholeKeepsTheEarlierFile)
{
    TempCwd cwd;
    write_bytes("long.pcap", pcap_file(sample_packets(60000)));
    write_bytes("out.pcapng", Bytes { 'e', 'a', 'r', 'l', 'i', 'e', 'r' });
    const CliRun run
        = run_program("bash", { "-c", "ulimit -f 100 && exec \"$0\" convert long.pcap out.pcapng", cli_program() });
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(read_bytes("out.pcapng"), (Bytes { 'e', 'a', 'r', 'l', 'i', 'e', 'r' }));
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_NE(entry.path().filename().string().rfind(".out.pcapng.", 0), 0u) << entry.path();
}
