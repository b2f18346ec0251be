// SPDX-License-Identifier: BSD-3-Clause
// Where convert and capture -w write: tshark reads a convert from a FIFO as it arrives, a link
// is written through, a character device stays a device and its refusal is named, a folder is
// refused, and a capture that never happens leaves an earlier file of its name as it was.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_cwd.h"
#include "tests/support/test_files.h"

namespace
{

} // namespace

// Runs convert and capture through the command line and then looks at the destination itself: its
// kind, its content, and whether partial_files still counts a leftover. A changed kind would show
// that the destination was replaced instead of written through. Each test works in a temporary
// folder of its own, on captures built from sample_packets.
TEST(CliOutput, TsharkReadsAConvertFromAFifo)
{
    if (!program_on_path("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    TempCwd cwd;
    const std::vector<Packet> packets = sample_packets(200);
    write_bytes("in.tavlo", quillon_file(packets));
    for (const char* format : { "pcap", "pcapng" }) {
        SCOPED_TRACE(format);
        ASSERT_EQ(mkfifo("fifo", 0600), 0);
        CliRun tshark;
        // Opening a FIFO blocks until the other end is opened too, so tshark has to run in its own
        // thread while convert writes. The join comes before its result is read and before an
        // ASSERT can leave the test with the thread still joinable.
        std::thread reader([&tshark] {
            tshark = run_program("tshark", { "-r", "fifo", "-T", "fields", "-e", "frame.len" });
        });
        const CliRun run = run_cli({ "convert", "in.tavlo", "fifo", "-F", format });
        reader.join();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(tshark.status, 0) << tshark.err;
        const std::vector<std::string> lengths = text_lines(tshark.out);
        ASSERT_EQ(lengths.size(), packets.size());
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(lengths[i], std::to_string(packets[i].bytes.size())) << "frame " << i + 1;
        EXPECT_EQ(kind_of("fifo"), static_cast<mode_t>(S_IFIFO)) << "the FIFO was replaced by a file";
        // mkfifo fails on a name that exists, so the second format needs this one gone.
        ASSERT_EQ(std::remove("fifo"), 0);
    }
    EXPECT_EQ(partial_files("."), 0u);
}

TEST(CliOutput, LinksDevicesAndFoldersAreTreatedAsWhatTheyAre)
{
    TempCwd cwd;
    const std::vector<Packet> packets = sample_packets(20);
    write_bytes("in.pcap", pcap_file(packets));
    ASSERT_EQ(mkdir("real", 0755), 0);
    // One packet here against 20 in the input, so finding the 20 behind the link proves that the
    // target was rewritten.
    write_bytes("real/target.pcap", pcap_file(sample_packets(1)));
    ASSERT_EQ(symlink("real/target.pcap", "link.pcap"), 0);

    CliRun run = run_cli({ "convert", "in.pcap", "link.pcap" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kind_of("link.pcap"), static_cast<mode_t>(S_IFLNK)) << "the link was replaced";
    EXPECT_EQ(packets_of("real/target.pcap"), packets);

    run = run_cli({ "convert", "in.pcap", "/dev/null", "-F", "pcapng" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kind_of("/dev/null"), static_cast<mode_t>(S_IFCHR));

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    };
    // /dev/full can be opened but fails writes with ENOSPC, so the first case reaches the write
    // error, while the folder cases expect a refusal to create.
    const Case cases[] = {
        { "a full device", { "convert", "in.pcap", "/dev/full", "-F", "pcap" },
            "/dev/full: write failed: No space left on device" },
        { "a folder", { "convert", "in.pcap", "real", "-F", "pcap" }, "real: cannot create: it is a folder" },
        { "a link to a folder", { "convert", "in.pcap", "real-link", "-F", "pcap" },
            "real-link: cannot create: it is a folder" },
    };
    ASSERT_EQ(symlink("real", "real-link"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run = run_cli(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_EQ(kind_of("/dev/full"), static_cast<mode_t>(S_IFCHR));
    EXPECT_EQ(kind_of("real"), static_cast<mode_t>(S_IFDIR));
    EXPECT_EQ(partial_files("."), 0u);
    EXPECT_EQ(partial_files("real"), 0u);
}

TEST(CliOutput, ACaptureThatNeverHappensLeavesAnEarlierFileAsItWas)
{
    TempCwd cwd;
    const Bytes earlier = pcap_file(sample_packets(30));
    write_bytes("rec.pcap", earlier);
    // With this PATH usb_sniffer can't be found, so the capture fails at its start. The check
    // below compares bytes, not packets, so even a rewrite that kept the same packets in another
    // form would be noticed.
    const CliRun run = run_cli({ "capture", "--count", "10", "-w", "rec.pcap" }, { "PATH=/nonexistent" });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("usb_sniffer could not be started"), std::string::npos) << run.err;
    EXPECT_EQ(read_bytes("rec.pcap"), earlier) << "the earlier file was changed";
    EXPECT_EQ(partial_files("."), 0u);
}
