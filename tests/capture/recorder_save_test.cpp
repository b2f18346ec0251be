// SPDX-License-Identifier: BSD-3-Clause
// Saving the live capture data file while packets are being recorded: a recording thread keeps
// calling the recorder while the test thread detaches the file, moves it (or fails to) and
// attaches the next one; no record may be lost, doubled or reordered.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "decoder/dataparse.h"
#include "tests/capture/pipeline_fixture.h"
#include "tests/support/temp_cwd.h"

namespace
{

// Packet i: a DATA0-like byte string whose length and bytes follow from i, timestamp i.
Bytes packet_of(int i)
{
    Bytes bytes(static_cast<size_t>(3 + i % 61));
    bytes[0] = 0xC3;
    for (size_t k = 1; k < bytes.size(); ++k)
        bytes[k] = static_cast<unsigned char>(i * 7 + static_cast<int>(k));
    return bytes;
}

// Checks that records are packets first, first + 1, ... in order; returns the count.
size_t expect_run_from(const std::vector<Packet>& records, int first, const char* file)
{
    for (size_t k = 0; k < records.size(); ++k) {
        const int i = first + static_cast<int>(k);
        if (records[k].timestamp != static_cast<uint64_t>(i) || records[k].bytes != packet_of(i)) {
            ADD_FAILURE() << file << ": record " << k << " is not packet " << i << " (timestamp "
                          << records[k].timestamp << ")";
            break;
        }
    }
    return records.size();
}

class RecorderSaveTest : public ::testing::Test
{
protected:
    void waitUntilRecorded(int n)
    {
        while (recorded.load() < n)
            std::this_thread::yield();
    }

    static constexpr int kTotal = 200000;
    // The recorder pauses before these packets until the test lets it go on, so each save
    // starts at a known record; the moves and the attaching run while it records.
    static constexpr int kFirstSave = 50000;
    static constexpr int kSecondSave = 100000;
    static constexpr int kDuringMove = 5000; // records that arrive while a file is detached, at least

    TempCwd cwd;
    dataParse parser { nullptr };
    std::atomic<int> recorded { 0 };
    std::atomic<int> allowedUpTo { kFirstSave };
};

TEST_F(RecorderSaveTest, MovedAndCancelledSavesWhileRecordingLoseNoRecord)
{
    std::thread recorder([this] {
        for (int i = 0; i < kTotal; ++i) {
            while (i >= allowedUpTo.load())
                std::this_thread::yield();
            const Bytes p = packet_of(i);
            parser.PackageSave(p.data(), static_cast<int>(p.size()), static_cast<unsigned long>(i));
            recorded.store(i + 1);
        }
    });

    // A save whose move succeeds; records keep arriving while the file is away.
    waitUntilRecorded(kFirstSave);
    const SaveSource source = parser.beginSave();
    const std::string path = source.path;
    EXPECT_EQ(path, "data/capusbdata.tavlo");
    EXPECT_EQ(source.packets, static_cast<uint64_t>(kFirstSave));
    allowedUpTo.store(kSecondSave);
    waitUntilRecorded(kFirstSave + kDuringMove);
    ASSERT_EQ(std::rename(path.c_str(), "saved.tavlo"), 0);
    parser.endSave(true);

    // A save whose move is cancelled: the same file is attached again with its records.
    waitUntilRecorded(kSecondSave);
    EXPECT_EQ(parser.beginSave().path, path);
    allowedUpTo.store(kTotal);
    waitUntilRecorded(kSecondSave + kDuringMove);
    parser.endSave(false);

    recorder.join();
    parser.close_data_file();
    const std::vector<Packet> saved = read_capture_file("saved.tavlo");
    const std::vector<Packet> live = read_capture_file("data/capusbdata.tavlo");
    EXPECT_EQ(expect_run_from(saved, 0, "saved.tavlo"), static_cast<size_t>(kFirstSave))
        << "the saved file holds exactly the records before the save";
    EXPECT_EQ(expect_run_from(live, kFirstSave, "live file"), static_cast<size_t>(kTotal - kFirstSave));
}

// Without a save in progress endSave changes nothing, and a Clear during a save drops what was
// kept, as it empties the live file.
TEST_F(RecorderSaveTest, EndSaveWithoutSaveAndClearDuringSave)
{
    const Bytes p = packet_of(1);
    parser.PackageSave(p.data(), static_cast<int>(p.size()), 1);
    parser.endSave(false);
    parser.PackageSave(p.data(), static_cast<int>(p.size()), 2);

    parser.beginSave();
    parser.PackageSave(p.data(), static_cast<int>(p.size()), 3);
    parser.init_data_file();
    parser.PackageSave(p.data(), static_cast<int>(p.size()), 4);
    parser.endSave(false);
    parser.close_data_file();

    std::vector<uint64_t> timestamps;
    for (const Packet& r : read_capture_file("data/capusbdata.tavlo"))
        timestamps.push_back(r.timestamp);
    EXPECT_EQ(timestamps, (std::vector<uint64_t> { 1, 2, 4 }))
        << "Clear drops the record kept during the save; the detached file keeps its own";
}

} // namespace
