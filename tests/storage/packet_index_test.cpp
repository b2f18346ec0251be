// SPDX-License-Identifier: BSD-3-Clause
// The packet index of a loaded capture: packets of a regular file keep only their place in it
// and are read back from the file, other packets are copied; every read is held against the
// packets as written. A file cut short or replaced under the index, and a file cut short while
// it is being read, must cost the packets that are gone and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "storage/capture_files.h"
#include "storage/packet_index.h"
#include "tests/support/temp_cwd.h"

namespace
{

struct Written {
    std::vector<unsigned char> bytes;
    uint64_t ts;
};

// Packets of random lengths (mostly short, some up to the longest), seeded.
std::vector<Written> random_packets(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<Written> out(n);
    uint64_t ts = 1000;
    for (Written& p : out) {
        const uint32_t pick = rng() % 100;
        const size_t len = pick < 3 ? rng() % (kPacketIndexMaxLen + 1) : pick < 10 ? 0 : 1 + rng() % 70;
        p.bytes.resize(len);
        for (unsigned char& b : p.bytes)
            b = static_cast<unsigned char>(rng());
        ts += rng() % 5000;
        p.ts = ts;
    }
    return out;
}

void write_capture(const std::string& path, const std::vector<Written>& packets, CaptureFileFormat format)
{
    CaptureFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, format, error)) << error;
    for (const Written& p : packets)
        ASSERT_TRUE(writer.write(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), p.ts, error)) << error;
    ASSERT_TRUE(writer.close(error)) << error;
}

CaptureReadResult index_file(const std::string& path, PacketIndex& index)
{
    return read_capture_file_detailed(path, [&](const CapturePacket& p) {
        EXPECT_TRUE(index.append(p)) << "packet " << p.index;
        return true;
    });
}

// Every packet of index against what was written, in the order of places given; the first
// mismatch is reported with its place.
::testing::AssertionResult matches(
    const PacketIndex& index, const std::vector<Written>& packets, const std::vector<uint64_t>& places)
{
    if (index.size() != packets.size())
        return ::testing::AssertionFailure() << index.size() << " packets, " << packets.size() << " written";
    std::vector<unsigned char> out(kPacketIndexMaxLen);
    for (uint64_t i : places) {
        const PacketIndex::Packet p = index.at(i);
        if (p.len != packets[i].bytes.size() || p.timestamp != packets[i].ts || p.captureIndex != i)
            return ::testing::AssertionFailure()
                << "packet " << i << ": length " << p.len << ", time " << p.timestamp << ", number " << p.captureIndex;
        if (!index.copyBytes(i, out.data()))
            return ::testing::AssertionFailure() << "packet " << i << " could not be read back";
        if (!std::equal(packets[i].bytes.begin(), packets[i].bytes.end(), out.begin()))
            return ::testing::AssertionFailure() << "packet " << i << ": other bytes";
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint64_t> forward(size_t n)
{
    std::vector<uint64_t> places(n);
    for (size_t i = 0; i < n; ++i)
        places[i] = i;
    return places;
}

TEST(PacketIndex, PacketsOfAFileAreReadBackFromItInAnyOrderOnAnyThread)
{
    TempCwd cwd;
    // More than one block of entries and many read windows of bytes.
    const std::vector<Written> packets = random_packets(150000, 7);
    for (CaptureFileFormat format :
        { CaptureFileFormat::Pcap, CaptureFileFormat::Pcapng, CaptureFileFormat::Quillon }) {
        SCOPED_TRACE(capture_format_name(format));
        write_capture("c.cap", packets, format);
        PacketIndex index;
        const CaptureReadResult read = index_file("c.cap", index);
        ASSERT_TRUE(read.ok) << read.error;
        ASSERT_NE(index.file(), nullptr);
        // The bytes stay in the file: 16 bytes an entry, and room for one more block.
        EXPECT_LE(index.heapBytes(), packets.size() * 16 + (2u << 20));

        const std::vector<uint64_t> ahead = forward(packets.size());
        std::vector<uint64_t> back(ahead.rbegin(), ahead.rend());
        std::vector<uint64_t> shuffled = ahead;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
        EXPECT_TRUE(matches(index, packets, ahead));
        EXPECT_TRUE(matches(index, packets, back));
        // Each thread reads through a window of its own.
        ::testing::AssertionResult other = ::testing::AssertionSuccess();
        std::thread reader([&] { other = matches(index, packets, back); });
        EXPECT_TRUE(matches(index, packets, shuffled));
        reader.join();
        EXPECT_TRUE(other);
    }
}

// Reads path through a pipe, as a stream.
CaptureReadResult index_piped(const std::string& path, PacketIndex& index)
{
    int fds[2];
    if (pipe(fds) != 0) {
        CaptureReadResult failed;
        failed.ok = false;
        failed.error = "no pipe";
        return failed;
    }
    std::thread writer([&] {
        FILE* in = std::fopen(path.c_str(), "rb");
        char buf[4096];
        size_t n;
        while (in != nullptr && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
            if (write(fds[1], buf, n) != ssize_t(n))
                break;
        if (in != nullptr)
            std::fclose(in);
        close(fds[1]);
    });
    const CaptureReadResult read = index_file("/dev/fd/" + std::to_string(fds[0]), index);
    writer.join();
    close(fds[0]);
    return read;
}

// A stream's packets are written to a spool file when one was asked for, else copied into
// memory; either way they read back as written.
TEST(PacketIndex, StreamedPacketsAreSpooledOrCopied)
{
    const std::vector<Written> packets = random_packets(60000, 11);
    TempCwd cwd;
    write_capture("c.pcap", packets, CaptureFileFormat::Pcap);
    for (bool spooled : { true, false }) {
        SCOPED_TRACE(spooled ? "spooled" : "copied");
        PacketIndex index;
        if (spooled)
            index.spoolStreamsIn(cwd.path());
        const CaptureReadResult read = index_piped("c.pcap", index);
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(index.spoolError(), 0);
        EXPECT_EQ(index.file() != nullptr, spooled);
        const size_t entries = packets.size() * 16 + (2u << 20);
        if (spooled) {
            // Entries and one write buffer: the bytes are in the file.
            EXPECT_LE(index.heapBytes(), entries + (1u << 20));
        } else {
            EXPECT_GT(index.heapBytes(), entries + (2u << 20));
        }
        EXPECT_TRUE(matches(index, packets, forward(packets.size())));
        std::vector<uint64_t> back = forward(packets.size());
        std::reverse(back.begin(), back.end());
        EXPECT_TRUE(matches(index, packets, back));
    }
    // The unnamed spool leaves nothing in the folder.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cwd.path()))
        files += entry.path().filename() != "c.pcap" ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

// Record numbers with gaps (packets the readers skipped) cost a pair per gap; a number below
// the next one, a packet too long and a length without bytes are refused and change nothing.
TEST(PacketIndex, RecordNumbersWithGapsAndRefusals)
{
    PacketIndex index;
    const unsigned char bytes[3] = { 0x69, 0x82, 0x18 };
    struct Case {
        uint64_t number;
        uint32_t len;
        bool taken;
    };
    const Case cases[] = {
        { 0, 3, true },
        { 1, 0, true },
        { 5, 3, true }, // four records skipped
        { 5, 3, false }, // a number already given
        { 2, 3, false },
        { 6, 3, true },
        { 1000000, 1, true },
        { 1000001, kPacketIndexMaxLen + 1, false },
        { 1000001, 2, true },
    };
    std::vector<uint64_t> numbers;
    for (const Case& c : cases) {
        std::vector<unsigned char> copy(c.len, 0x5A);
        if (c.len <= 3 && c.len > 0)
            copy.assign(bytes, bytes + c.len);
        EXPECT_EQ(index.appendCopy(copy.data(), c.len, 10 * c.number, c.number), c.taken) << "record " << c.number;
        if (c.taken)
            numbers.push_back(c.number);
    }
    EXPECT_FALSE(index.appendCopy(nullptr, 2, 0, 2000000));
    ASSERT_EQ(index.size(), numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(index.at(i).captureIndex, numbers[i]) << "place " << i;
        EXPECT_EQ(index.at(i).timestamp, 10 * numbers[i]) << "place " << i;
    }
    EXPECT_EQ(index.nextCaptureIndex(), 1000002u);
    unsigned char out[3] = { 0, 0, 0 };
    ASSERT_TRUE(index.copyBytes(4, out));
    EXPECT_EQ(out[0], 0x69);
    EXPECT_EQ(index.file(), nullptr);

    PacketIndex moved(std::move(index));
    EXPECT_EQ(moved.size(), numbers.size());
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.heapBytes(), 0u);
}

// The file cut short after it was indexed: the packets still in it read back, the others fail
// (errno 0), on the thread that read them before and on a fresh one; nothing crashes.
TEST(PacketIndex, AFileCutShortUnderItFailsTheReadsOfWhatIsGone)
{
    TempCwd cwd;
    const std::vector<Written> packets = random_packets(60000, 5);
    write_capture("c.pcap", packets, CaptureFileFormat::Pcap);
    PacketIndex index;
    ASSERT_TRUE(index_file("c.pcap", index).ok);
    ASSERT_TRUE(matches(index, packets, { 0, packets.size() / 2 }));
    const off_t keep = off_t(index.file()->sizeAtOpen() / 3);
    ASSERT_EQ(truncate("c.pcap", keep), 0);

    auto check = [&](std::string& problem) {
        std::vector<unsigned char> out(kPacketIndexMaxLen);
        size_t readable = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            errno = 0;
            const bool got = index.copyBytes(i, out.data());
            readable += got ? 1 : 0;
            if (got && !std::equal(packets[i].bytes.begin(), packets[i].bytes.end(), out.begin()))
                problem = "packet " + std::to_string(i) + " read back other bytes";
            if (!got && errno != 0)
                problem = "packet " + std::to_string(i) + ": errno " + std::to_string(errno);
        }
        // Those wholly before the cut read back; none beyond it (a window read before the cut
        // may still hold a few beyond it, no more than one window's worth).
        if (readable < packets.size() / 4 || readable > packets.size() / 2)
            problem = std::to_string(readable) + " of " + std::to_string(packets.size()) + " packets read back";
    };
    std::string here;
    check(here);
    EXPECT_EQ(here, "");
    std::string fresh;
    std::thread([&] { check(fresh); }).join();
    EXPECT_EQ(fresh, "");
    std::vector<unsigned char> out(kPacketIndexMaxLen);
    EXPECT_FALSE(index.copyBytes(packets.size() - 1, out.data()));
}

// A file renamed over the indexed one's name leaves the index reading the file it indexed.
TEST(PacketIndex, AFileReplacedUnderItKeepsReadingTheOneItIndexed)
{
    TempCwd cwd;
    const std::vector<Written> packets = random_packets(5000, 9);
    write_capture("c.pcap", packets, CaptureFileFormat::Pcap);
    PacketIndex index;
    ASSERT_TRUE(index_file("c.pcap", index).ok);
    write_capture("other.pcap", random_packets(5000, 10), CaptureFileFormat::Pcap);
    ASSERT_EQ(rename("other.pcap", "c.pcap"), 0);
    ASSERT_EQ(unlink("c.pcap"), 0);
    EXPECT_TRUE(matches(index, packets, forward(packets.size())));
}

// A file cut short while the reader is in it ends as damage after the packets it still had;
// mapped, the first touch of a lost page would have ended the process with SIGBUS.
TEST(CaptureFileReader, AFileCutShortWhileItIsReadEndsAsDamage)
{
    TempCwd cwd;
    const std::vector<Written> packets = random_packets(200000, 13);
    for (CaptureFileFormat format :
        { CaptureFileFormat::Pcap, CaptureFileFormat::Pcapng, CaptureFileFormat::Quillon }) {
        SCOPED_TRACE(capture_format_name(format));
        write_capture("c.cap", packets, format);
        size_t delivered = 0;
        bool same = true;
        const CaptureReadResult read = read_capture_file_detailed("c.cap", [&](const CapturePacket& p) {
            if (p.index == 100 && truncate("c.cap", 4096) != 0)
                ADD_FAILURE() << "cannot cut the file";
            same = same && p.len == packets[delivered].bytes.size()
                && std::equal(packets[delivered].bytes.begin(), packets[delivered].bytes.end(), p.bytes);
            ++delivered;
            return true;
        });
        EXPECT_FALSE(read.ok);
        EXPECT_NE(read.error.find("c.cap"), std::string::npos) << read.error;
        EXPECT_GT(delivered, 100u);
        EXPECT_LT(delivered, packets.size());
        EXPECT_TRUE(same);
    }
}

} // namespace
