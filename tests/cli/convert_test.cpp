// quillon-cli convert: chains of conversions through every format keep each packet's bytes and
// nanosecond timestamp, and files that cannot be read or written are reported, not half done.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "decoder/packet_check.h"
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
