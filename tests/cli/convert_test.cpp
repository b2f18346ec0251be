// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli convert: chains of conversions through every format keep each packet's bytes and
// nanosecond timestamp, and files that cannot be read or written are reported, not half done.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "decoder/packet_check.h"
#include "storage/capture_files.h"
#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_cwd.h"

namespace
{

bool exists(const std::string& path)
{
    struct stat st {
    };
    return stat(path.c_str(), &st) == 0;
}

// Converts along the chain of names and checks every file on the way holds `expected`.
void convertChain(const std::vector<std::string>& chain, const std::vector<Packet>& expected)
{
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        SCOPED_TRACE(chain[i] + " -> " + chain[i + 1]);
        const CliRun run = run_cli({ "convert", chain[i], chain[i + 1] });
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        bool ok = false;
        const std::vector<Packet> got = packets_of(chain[i + 1], &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

TEST(CliConvert, QuillonToPcapToPcapngAndBackKeepsPacketsAndTimestamps)
{
    TempCwd cwd;
    std::vector<Packet> packets = sample_packets(200);
    // The extremes a capture record can hold: an empty packet and a 4096-byte one.
    packets.push_back({ {}, packets.back().ts + 7 });
    Packet longest { Bytes(4096, 0x5A), packets.back().ts + 1000000001 };
    longest.bytes[0] = PID_DATA1;
    packets.push_back(longest);
    write_bytes("start.tavlo", quillon_file(packets));

    convertChain({ "start.tavlo", "a.pcap", "b.pcapng", "c.tavlo", "d.pcapng", "e.pcap" }, packets);
    // Quillon's own file comes back byte for byte.
    EXPECT_EQ(read_bytes("c.tavlo"), read_bytes("start.tavlo"));
}

TEST(CliConvert, SharedCapturesSurviveEveryFormat)
{
    const char* const names[] = { "mouse.pcap", "hackrf-dfu-enum.pcap", "split-enum.pcap", "bad-crcs.pcap",
        "iso-unambiguous.pcap", "ls-keepalive-divided-transaction.pcapng" };
    int found = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string source = capture_fixture(name);
        if (!exists(source))
            continue;
        ++found;
        TempCwd cwd;
        bool ok = false;
        const std::vector<Packet> packets = packets_of(source, &ok);
        ASSERT_TRUE(ok);
        ASSERT_FALSE(packets.empty());
        convertChain({ source, "a.tavlo", "b.pcapng", "c.pcap", "d.tavlo" }, packets);
        EXPECT_EQ(read_bytes("d.tavlo"), read_bytes("a.tavlo"));
    }
    if (found == 0)
        GTEST_SKIP() << "none of the shared captures found at " << capture_fixture("");
}

TEST(CliConvert, UnreadableInputsAndUnwritableOutputsFailWithTheirFileNamed)
{
    TempCwd cwd;
    write_bytes("good.pcap", pcap_file(sample_packets(3)));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string named; // the file the error line names
        const char* noOutput; // a file that must not exist afterwards, or null
    };
    const Case cases[] = {
        { "missing input", { "convert", "nothing.pcap", "out.pcapng" }, "nothing.pcap: cannot open", "out.pcapng" },
        { "input is a folder", { "convert", ".", "out2.pcap" }, ".:", "out2.pcap" },
        { "output folder missing", { "convert", "good.pcap", "no/such/dir/out.tavlo" },
            "no/such/dir/out.tavlo: cannot create", nullptr },
        // No one, root included, creates files in /proc.
        { "output not creatable", { "convert", "good.pcap", "/proc/quillon-cli-out.pcap" },
            "/proc/quillon-cli-out.pcap: cannot create", nullptr },
        { "output is the input", { "convert", "good.pcap", "./good.pcap" }, "./good.pcap: is the input file", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun run = run_cli(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(text_lines(run.err).size(), 1u) << run.err;
        if (c.noOutput != nullptr) {
            EXPECT_FALSE(exists(c.noOutput));
        }
    }
    // Refusing to write over the input left it intact.
    EXPECT_EQ(packets_of("good.pcap"), sample_packets(3));
}

} // namespace

namespace
{

// pcapng options in little-endian order: code, length, value padded to 32 bits.
Bytes option(uint16_t code, const std::string& value)
{
    Bytes b { static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
        static_cast<unsigned char>(value.size()), static_cast<unsigned char>(value.size() >> 8) };
    for (const char c : value)
        b.push_back(static_cast<unsigned char>(c));
    while (b.size() % 4 != 0)
        b.push_back(0);
    return b;
}

// A packet's comments and other options survive pcapng to pcapng; other formats have no place
// for them, and their packets are unchanged.
TEST(CliConvert, PcapngToPcapngKeepsPacketCommentsAndOptions)
{
    TempCwd cwd;
    const std::vector<Packet> packets = sample_packets(3);
    Bytes flagsAndComment = option(1, "first token");
    const Bytes flags { 2, 0, 4, 0, 1, 0, 0, 0 }; // epb_flags, 4 bytes: inbound
    flagsAndComment.insert(flagsAndComment.end(), flags.begin(), flags.end());
    {
        CaptureFileWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open("commented.pcapng", CaptureFileFormat::Pcapng, error)) << error;
        for (size_t i = 0; i < packets.size(); ++i) {
            const Bytes& opts = i == 0 ? flagsAndComment : (i == 4 ? option(1, "ü-umlaut and more") : Bytes());
            ASSERT_TRUE(writer.write(packets[i].bytes.data(), static_cast<uint32_t>(packets[i].bytes.size()),
                packets[i].ts, error, opts.empty() ? nullptr : opts.data(), opts.size()))
                << error;
        }
        ASSERT_TRUE(writer.close(error)) << error;
    }
    ASSERT_EQ(run_cli({ "convert", "commented.pcapng", "copy.pcapng" }).status, 0);
    ASSERT_EQ(run_cli({ "convert", "commented.pcapng", "-", "-F", "pcapng" }).out.size(), read_bytes("copy.pcapng").size());
    std::vector<Bytes> kept;
    const CaptureReadResult read = read_capture_file_detailed("copy.pcapng", [&](const CapturePacket& p) {
        kept.emplace_back(p.options, p.options + p.optionsLen);
        return true;
    });
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(kept.size(), packets.size());
    EXPECT_EQ(kept[0], flagsAndComment);
    EXPECT_EQ(kept[4], option(1, "ü-umlaut and more"));
    EXPECT_EQ(kept[1], Bytes());
    EXPECT_TRUE(packets_of("copy.pcapng") == packets);
    if (program_on_path("tshark")) {
        const CliRun comments = run_program("tshark", { "-r", "copy.pcapng", "-Y", "frame.comment", "-T", "fields",
                                                          "-e", "frame.number", "-e", "frame.comment" });
        EXPECT_EQ(comments.out, "1\tfirst token\n5\tü-umlaut and more\n") << comments.err;
    }
    ASSERT_EQ(run_cli({ "convert", "copy.pcapng", "plain.pcap" }).status, 0);
    EXPECT_TRUE(packets_of("plain.pcap") == packets);
}

} // namespace
