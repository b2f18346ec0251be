// SPDX-License-Identifier: BSD-3-Clause
// The capture data file: the live file's header and records, closing to header plus records,
// reading a saved capture back, clearing, reopening with records kept, and refusing or
// leaving untouched files that are foreign, empty or damaged.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "storage/dataio.h"
#include "tests/storage/file_bytes.h"
#include "tests/support/temp_cwd.h"

namespace
{

const std::string kLivePath = std::string("data/") + kHdLiveFileName;

// A saved capture: header with the given total and write offset, then body.
Bytes saved_capture(uint64_t total, uint64_t writeOffset, const Bytes& body, const char* magic = "WRDH")
{
    Bytes b(24, 0);
    for (int i = 0; i < 4; ++i)
        b[static_cast<size_t>(i)] = static_cast<unsigned char>(magic[i]);
    put_le(b, 8, total, 8);
    put_le(b, 16, writeOffset, 8);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes record_bytes(uint64_t timestamp, const Bytes& packet)
{
    Bytes b(12, 0);
    put_le(b, 0, packet.size(), 4);
    put_le(b, 4, timestamp, 8);
    b.insert(b.end(), packet.begin(), packet.end());
    return b;
}

class CaptureDataFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hd = open_data_file(kHdLiveFileName);
        ASSERT_NE(hd, nullptr);
    }
    void TearDown() override { close_capture_file(hd); }

    void close_live()
    {
        ASSERT_EQ(close_capture_file(hd), 0);
        hd = nullptr;
    }

    TempCwd cwd;
    HierarchyData* hd = nullptr;
};

TEST_F(CaptureDataFile, FreshLiveFileHasAnEmptyHeader)
{
    const Bytes b = read_file(kLivePath);
    ASSERT_EQ(b.size(), 0x500000u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes { 'W', 'R', 'D', 'H', 0, 0, 0, 0 }));
    EXPECT_EQ(field_le(b, 8, 8), 0u);
    EXPECT_EQ(field_le(b, 16, 8), 24u);
    EXPECT_EQ(hd_get_total(hd), 0u);
    EXPECT_TRUE(hd->writable);
}

TEST_F(CaptureDataFile, ThreeBytePacketAppendsFifteenBytesAndClosesToThirtyNine)
{
    const Bytes packet = { 0x69, 0x82, 0x18 };
    EXPECT_EQ(write_capture_record(hd, 1000, packet.data(), 3), 15);
    EXPECT_EQ(hd_get_total(hd), 15u);
    const Bytes live = read_file(kLivePath);
    EXPECT_EQ(field_le(live, 16, 8), 39u);
    EXPECT_EQ(Bytes(live.begin() + 24, live.begin() + 39),
        (Bytes { 0x03, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0x69, 0x82, 0x18 }));
    close_live();
    const Bytes saved = read_file(kLivePath);
    ASSERT_EQ(saved.size(), 39u);
    EXPECT_EQ(Bytes(saved.begin() + 24, saved.end()), record_bytes(1000, packet));
}

TEST_F(CaptureDataFile, TwoPlainWritesMakeTheSameRecord)
{
    const Bytes packet = { 0xD2 };
    const Bytes whole = record_bytes(0x0102030405060708ULL, packet);
    const Bytes head(whole.begin(), whole.begin() + 12);
    EXPECT_EQ(write_data_file(hd, head.data(), 12), 12);
    EXPECT_EQ(write_data_file(hd, packet.data(), 1), 1);
    EXPECT_EQ(write_data_file(hd, nullptr, 0), 0);
    close_live();
    const Bytes saved = read_file(kLivePath);
    EXPECT_EQ(Bytes(saved.begin() + 24, saved.end()), record_bytes(0x0102030405060708ULL, packet));
    EXPECT_EQ(field_le(saved, 8, 8), 13u);
}

TEST_F(CaptureDataFile, WritesAbove4096BytesAreRefusedWhole)
{
    const Bytes big = pattern_bytes(5, 4097);
    EXPECT_EQ(write_data_file(hd, big.data(), 4097), 0);
    EXPECT_EQ(write_data_file(hd, big.data(), -1), 0);
    EXPECT_EQ(write_data_file(hd, nullptr, 4), 0);
    EXPECT_EQ(write_capture_record(hd, 1, big.data(), 4097), 0);
    EXPECT_EQ(write_data_file(nullptr, big.data(), 4), 0);
    EXPECT_EQ(hd_get_total(hd), 0u);
    EXPECT_EQ(write_data_file(hd, big.data(), 4096), 4096);
    EXPECT_EQ(write_capture_record(hd, 7, big.data(), 4096), 4108);
    EXPECT_EQ(hd_get_total(hd), 4096u + 4108u);
}

TEST_F(CaptureDataFile, GrowsByDoublingAndKeepsEveryRecord)
{
    const int records = 0x500000 / 4108 + 10;
    for (int i = 0; i < records; ++i)
        ASSERT_EQ(write_capture_record(
                      hd, static_cast<uint64_t>(i), pattern_bytes(static_cast<uint32_t>(i), 4096).data(), 4096),
            4108);
    EXPECT_EQ(file_size(kLivePath), 0xA00000);
    close_live();
    HierarchyData* in = open_capture_data_file(kLivePath.c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(hd_get_total(in), static_cast<uint64_t>(records) * 4108);
    Bytes rec(4108);
    for (int i = 0; i < records; ++i) {
        ASSERT_EQ(read_data_file(in, rec.data(), 4108), 4108) << i;
        ASSERT_EQ(rec, record_bytes(static_cast<uint64_t>(i), pattern_bytes(static_cast<uint32_t>(i), 4096))) << i;
    }
    EXPECT_EQ(read_data_file(in, rec.data(), 1), 0);
    close_capture_file(in);
}

TEST_F(CaptureDataFile, ReadingPastTheLastRecordKeepsReturningZero)
{
    ASSERT_EQ(write_capture_record(hd, 10, pattern_bytes(1, 10).data(), 10), 22);
    ASSERT_EQ(write_capture_record(hd, 20, pattern_bytes(2, 20).data(), 20), 32);
    close_live();
    HierarchyData* in = open_capture_data_file(kLivePath.c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_FALSE(in->writable);
    Bytes head(12);
    Bytes data(32);
    ASSERT_EQ(read_data_file(in, head.data(), 12), 12);
    EXPECT_EQ(field_le(head, 0, 4), 10u);
    EXPECT_EQ(field_le(head, 4, 8), 10u);
    ASSERT_EQ(read_data_file(in, data.data(), 10), 10);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 10), pattern_bytes(1, 10));
    ASSERT_EQ(read_data_file(in, head.data(), 12), 12);
    EXPECT_EQ(read_data_file(in, data.data(), 21), 0) << "one byte more than remains";
    ASSERT_EQ(read_data_file(in, data.data(), 20), 20);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 20), pattern_bytes(2, 20));
    EXPECT_EQ(read_data_file(in, head.data(), 12), 0);
    EXPECT_EQ(read_data_file(in, head.data(), 12), 0);
    EXPECT_EQ(read_data_file(in, nullptr, 1), 0);
    EXPECT_EQ(read_data_file(nullptr, head.data(), 1), 0);
    EXPECT_EQ(close_capture_file(in), 0);
}

TEST_F(CaptureDataFile, ClearStartsOverAtOffset24AndKeepsTheFileSize)
{
    ASSERT_EQ(write_capture_record(hd, 1, pattern_bytes(1, 100).data(), 100), 112);
    Bytes scratch(12);
    ASSERT_EQ(read_data_file(hd, scratch.data(), 12), 12);
    ASSERT_EQ(clear_data_file(hd), 0);
    EXPECT_EQ(hd_get_total(hd), 0u);
    EXPECT_EQ(read_data_file(hd, scratch.data(), 1), 0);
    EXPECT_EQ(file_size(kLivePath), 0x500000);
    const Bytes packet = { 0xA5, 0x01, 0x02 };
    ASSERT_EQ(write_capture_record(hd, 2, packet.data(), 3), 15);
    ASSERT_EQ(read_data_file(hd, scratch.data(), 12), 12) << "the read position restarted too";
    const Bytes want = record_bytes(2, packet);
    EXPECT_EQ(scratch, Bytes(want.begin(), want.begin() + 12));
    const Bytes live = read_file(kLivePath);
    EXPECT_EQ(Bytes(live.begin() + 24, live.begin() + 39), want);
    EXPECT_EQ(clear_data_file(nullptr), -1);
}

TEST_F(CaptureDataFile, ExtendGrowsTheFileAndKeepsTheRecords)
{
    ASSERT_EQ(write_capture_record(hd, 3, pattern_bytes(3, 50).data(), 50), 62);
    ASSERT_EQ(extend_hd_file(hd, 0x600000), 0);
    EXPECT_EQ(file_size(kLivePath), 0x600000);
    Bytes rec(62);
    ASSERT_EQ(read_data_file(hd, rec.data(), 62), 62);
    EXPECT_EQ(rec, record_bytes(3, pattern_bytes(3, 50)));
    EXPECT_EQ(extend_hd_file(nullptr, 0x600000), -1);
}

TEST_F(CaptureDataFile, ReopenKeepsTheRecordsAndAppendsBehindThem)
{
    ASSERT_EQ(write_capture_record(hd, 1, pattern_bytes(1, 30).data(), 30), 42);
    close_live(); // as Save does before its move
    hd = reopen_data_file(kHdLiveFileName);
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd_get_total(hd), 42u);
    ASSERT_EQ(write_capture_record(hd, 2, pattern_bytes(2, 4096).data(), 4096), 4108)
        << "a file cut to header plus records gets room to grow again";
    close_live();
    const Bytes saved = read_file(kLivePath);
    Bytes want = saved_capture(42 + 4108, 24 + 42 + 4108, record_bytes(1, pattern_bytes(1, 30)));
    const Bytes second = record_bytes(2, pattern_bytes(2, 4096));
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(saved, want);
}

struct DamagedHeader {
    const char* what;
    Bytes file;
};

TEST_F(CaptureDataFile, ReopenRefusesDamagedFilesAndLeavesThemAsTheyWere)
{
    close_live();
    const Bytes body = record_bytes(5, pattern_bytes(5, 8));
    const DamagedHeader cases[] = {
        { "foreign magic", saved_capture(20, 44, body, "XRDH") },
        { "write offset not 24 + total", saved_capture(20, 40, body) },
        { "total beyond the file", saved_capture(1000, 1024, body) },
        { "shorter than a header", Bytes { 'W', 'R', 'D', 'H', 0, 0 } },
    };
    for (const DamagedHeader& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(kLivePath, c.file);
        EXPECT_EQ(reopen_data_file(kHdLiveFileName), nullptr);
        EXPECT_EQ(read_file(kLivePath), c.file);
    }
    EXPECT_EQ(reopen_data_file("absent.tavlo"), nullptr);
    EXPECT_EQ(reopen_data_file(nullptr), nullptr);
}

TEST_F(CaptureDataFile, SavedCapturesThatAreNotCaptureFilesAreRefused)
{
    write_file("foreign.tavlo", saved_capture(0, 24, {}, "WRDX"));
    write_file("empty.tavlo", {});
    write_file("short.tavlo", Bytes { 'W', 'R', 'D', 'H', 0, 0, 0, 0, 0, 0 });
    mkdir("folder.tavlo", 0755);
    for (const char* path : { "foreign.tavlo", "empty.tavlo", "short.tavlo", "folder.tavlo", "absent.tavlo" }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(open_capture_data_file(path), nullptr);
    }
    EXPECT_EQ(open_capture_data_file(nullptr), nullptr);
    size_t size = 99;
    EXPECT_EQ(open_capture_file("empty.tavlo", &size), -1);
    EXPECT_EQ(size, 99u);
}

TEST_F(CaptureDataFile, SavedCaptureOfOnlyAHeaderHasNoRecords)
{
    close_live();
    ASSERT_EQ(file_size(kLivePath), 24);
    HierarchyData* in = open_capture_data_file(kLivePath.c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(hd_get_total(in), 0u);
    Bytes head(12);
    EXPECT_EQ(read_data_file(in, head.data(), 12), 0);
    close_capture_file(in);
    EXPECT_EQ(file_size(kLivePath), 24);
}

TEST_F(CaptureDataFile, OpeningASavedCaptureNeverChangesIt)
{
    const Bytes first = record_bytes(1, pattern_bytes(1, 40));
    const Bytes second = record_bytes(2, pattern_bytes(2, 40));
    Bytes body = first;
    body.insert(body.end(), second.begin(), second.end());
    const DamagedHeader cases[] = {
        { "intact", saved_capture(body.size(), 24 + body.size(), body) },
        { "total too small", saved_capture(first.size(), 24 + first.size(), body) },
        { "total too large", saved_capture(1ULL << 40, 7, body) },
        { "write offset wrong", saved_capture(body.size(), 3, body) },
    };
    for (const DamagedHeader& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("saved.tavlo", c.file);
        HierarchyData* in = open_capture_data_file("saved.tavlo");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(write_data_file(in, first.data(), 4), 0);
        EXPECT_EQ(write_capture_record(in, 1, first.data(), 4), 0);
        EXPECT_EQ(clear_data_file(in), -1);
        EXPECT_EQ(extend_hd_file(in, 1 << 20), -1);
        Bytes got(first.size());
        ASSERT_EQ(read_data_file(in, got.data(), static_cast<int>(got.size())), static_cast<int>(got.size()));
        EXPECT_EQ(got, first);
        EXPECT_EQ(close_capture_file(in), 0);
        EXPECT_EQ(read_file("saved.tavlo"), c.file);
    }
}

TEST_F(CaptureDataFile, ReadsStopAtTheEndOfTheFileWhateverTheTotalSays)
{
    // One page exactly, so that a read past the file would leave the mapping.
    const Bytes body = pattern_bytes(8, 4096 - 24);
    write_file("page.tavlo", saved_capture(1ULL << 40, 0, body));
    HierarchyData* in = open_capture_data_file("page.tavlo");
    ASSERT_NE(in, nullptr);
    Bytes got(body.size() + 1);
    EXPECT_EQ(read_data_file(in, got.data(), static_cast<int>(body.size()) + 1), 0);
    ASSERT_EQ(read_data_file(in, got.data(), static_cast<int>(body.size()) - 8), static_cast<int>(body.size()) - 8);
    EXPECT_EQ(read_data_file(in, got.data(), 9), 0);
    EXPECT_EQ(read_data_file(in, got.data(), 8), 8);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), Bytes(body.end() - 8, body.end()));
    EXPECT_EQ(read_data_file(in, got.data(), 1), 0);
    close_capture_file(in);
}

TEST(CaptureDataFileSetUp, LiveFileNeedsAUsableDataDirectory)
{
    TempCwd cwd;
    write_file("data", Bytes { 1 });
    EXPECT_EQ(open_data_file(kHdLiveFileName), nullptr);
    EXPECT_EQ(open_data_file(nullptr), nullptr);
    EXPECT_EQ(close_capture_file(nullptr), 0);
}

} // namespace
