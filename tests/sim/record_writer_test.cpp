// SPDX-License-Identifier: BSD-3-Clause
// Record framing and writing: records read back exactly, deliberate framing damage comes out
// as asked, and an exit on a full pipe never leaves half a record in it.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "sim/record_writer.h"
#include "sim/traffic.h"
#include "tests/sim/stream_records.h"

namespace
{

const std::string kKey = "0123456789ab";

std::vector<uint8_t> drain(int fd)
{
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

struct Pipe {
    int fds[2] = { -1, -1 };
    Pipe()
    {
        if (pipe(fds) != 0)
            fds[0] = fds[1] = -1;
    }
    ~Pipe()
    {
        for (int fd : fds) {
            if (fd >= 0)
                close(fd);
        }
    }
    void closeWriter()
    {
        close(fds[1]);
        fds[1] = -1;
    }
};

SimEvent packetEvent(uint64_t ts, std::vector<uint8_t> bytes)
{
    SimEvent e {};
    e.timestamp_ns = ts;
    e.kind = SimEventKind::Packet;
    e.len = static_cast<uint16_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), e.bytes);
    return e;
}

TEST(RecordWriter, RecordsAndFramingDamageReadBackAsWritten)
{
    Pipe p;
    ASSERT_GE(p.fds[0], 0);
    fcntl(p.fds[0], F_SETFL, O_NONBLOCK);
    RecordWriter w(p.fds[1], kKey);
    auto e = std::make_unique<SimEvent>();

    *e = packetEvent(0x123456789ull, { 0xD2 });
    ASSERT_TRUE(w.append(*e));
    *e = packetEvent(7, { 0x2D, 0x00, 0x10 });
    ASSERT_TRUE(w.append(*e));
    SimEvent garbage {};
    garbage.kind = SimEventKind::Garbage;
    garbage.len = 5;
    std::copy_n("qrsXq", 5, garbage.bytes);
    ASSERT_TRUE(w.append(garbage));
    SimEvent cut = packetEvent(9, { 0x4B, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0 });
    cut.kind = SimEventKind::CutRecord;
    cut.cut_bytes = 12;
    ASSERT_TRUE(w.append(cut));
    ASSERT_TRUE(w.flush());
    const std::vector<uint8_t> raw = drain(p.fds[0]);

    // 21 + 23 bytes of records, 5 of garbage, 12 of the cut record.
    ASSERT_EQ(raw.size(), 21u + 23u + 5u + 12u);
    const auto parsed = streamrecords::parse(std::vector<uint8_t>(raw.begin(), raw.begin() + 44), kKey);
    ASSERT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.records[0].ts, 0x123456789ull);
    EXPECT_EQ(parsed.records[0].packet, std::vector<uint8_t>({ 0xD2 }));
    EXPECT_EQ(parsed.records[1].ts, 7u);
    EXPECT_EQ(parsed.records[1].packet, std::vector<uint8_t>({ 0x2D, 0x00, 0x10 }));
    EXPECT_EQ(std::string(raw.begin() + 44, raw.begin() + 49), "qrsXq");
    EXPECT_EQ(std::string(raw.begin() + 49, raw.begin() + 53), "qrst") << "a cut record starts like any other";
}

TEST(RecordWriter, ManyRecordsSurviveChunkingAndBufferRefills)
{
    Pipe p;
    ASSERT_GE(p.fds[0], 0);
    RecordWriter w(p.fds[1], kKey, 4096);
    std::vector<uint8_t> raw;
    auto e = std::make_unique<SimEvent>();
    TrafficGenerator gen(Scenario::Storage, Speed::High, 9);
    std::vector<streamrecords::Record> sent;
    for (int i = 0; i < 5000 && gen.next(*e); ++i) {
        sent.push_back({ e->timestamp_ns, std::vector<uint8_t>(e->bytes, e->bytes + e->len) });
        ASSERT_TRUE(w.append(*e));
        // Keep the pipe from filling up: read whatever is there.
        fcntl(p.fds[0], F_SETFL, O_NONBLOCK);
        const auto got = drain(p.fds[0]);
        raw.insert(raw.end(), got.begin(), got.end());
    }
    ASSERT_TRUE(w.flush());
    p.closeWriter();
    const auto rest = drain(p.fds[0]);
    raw.insert(raw.end(), rest.begin(), rest.end());
    const auto parsed = streamrecords::parse(raw, kKey);
    EXPECT_EQ(parsed.skippedBytes, 0u);
    EXPECT_EQ(parsed.rejected, 0u);
    ASSERT_EQ(parsed.records.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(parsed.records[i].ts, sent[i].ts) << i;
        ASSERT_EQ(parsed.records[i].packet, sent[i].packet) << i;
    }
}

TEST(RecordWriter, QuickExitOnAFullPipeLeavesOnlyWholeRecords)
{
    Pipe p;
    ASSERT_GE(p.fds[0], 0);
    // The smallest pipe the kernel gives: one page.
    fcntl(p.fds[1], F_SETPIPE_SZ, 4096);
    RecordWriter w(p.fds[1], kKey);
    auto e = std::make_unique<SimEvent>();
    // 1000 records of 31 bytes cannot all fit: the exit must stop at a record boundary.
    for (int i = 0; i < 1000; ++i) {
        *e = packetEvent(static_cast<uint64_t>(i), { 0xC3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
        ASSERT_TRUE(w.append(*e));
    }
    ASSERT_TRUE(w.flushWithoutBlocking());
    EXPECT_EQ(w.buffered(), 0u) << "what the pipe would not take is dropped";
    p.closeWriter();
    fcntl(p.fds[0], F_SETFL, O_NONBLOCK);
    const auto raw = drain(p.fds[0]);
    ASSERT_GT(raw.size(), 0u);
    EXPECT_LT(raw.size(), 1000u * 31u);
    EXPECT_EQ(raw.size() % 31, 0u) << "a record was cut";
    const auto parsed = streamrecords::parse(raw, kKey);
    EXPECT_EQ(parsed.records.size(), raw.size() / 31);
    EXPECT_EQ(parsed.records.back().ts, parsed.records.size() - 1);
}

TEST(RecordWriter, AReaderThatLeftIsAnError)
{
    Pipe p;
    ASSERT_GE(p.fds[0], 0);
    close(p.fds[0]);
    p.fds[0] = -1;
    signal(SIGPIPE, SIG_IGN);
    RecordWriter w(p.fds[1], kKey);
    auto e = std::make_unique<SimEvent>();
    *e = packetEvent(1, { 0xD2 });
    ASSERT_TRUE(w.append(*e));
    EXPECT_FALSE(w.flush());
    EXPECT_NE(w.error().find("pipe"), std::string::npos) << w.error();
    EXPECT_FALSE(w.append(*e)) << "a failed writer stays failed";
}

} // namespace
