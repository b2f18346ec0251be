// SPDX-License-Identifier: BSD-3-Clause
// The recorder into the live capture data file, the decoder's wrappers around that file, and
// the in-memory store of a loaded capture.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "decoder/packet_check.h"
#include "storage/dataio.h"
#include "tests/decoder/decoder_harness.h"

namespace
{

using namespace usbpkt;

Bytes file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PacketStore : public ::testing::Test
{
protected:
    void SetUp() override { harness.parser().PackageClear(); }
    void TearDown() override { harness.parser().PackageClear(); }
    DecoderHarness harness;
};

TEST_F(PacketStore, StoresCopiesAndReadsThemBack)
{
    dataParse& parser = harness.parser();
    for (int i = 1; i <= 5; ++i) {
        const Bytes packet = counting(i, static_cast<unsigned char>(0x10 * i));
        EXPECT_EQ(parser.loadPacketCopy(packet.data(), i, 100u * i), i);
    }
    EXPECT_EQ(parser.PackageGetSize(), 5);

    unsigned char buf[4096] = { 0 };
    int len = -7;
    unsigned long ts = 0;
    EXPECT_EQ(parser.PackageGetData(4, buf, &len, &ts), 5);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(ts, 500u);
    EXPECT_EQ(Bytes(buf, buf + 5), counting(5, 0x50));

    parser.PackageSetTimeOrigin(77);
    parser.PackageClear();
    EXPECT_EQ(parser.PackageGetSize(), 0);
    EXPECT_EQ(parser.PackageTimeOrigin(), 0u);
    EXPECT_EQ(g_loaded.packets.heapBytes(), 0u);
    EXPECT_EQ(parser.PackageGetData(0, buf, &len, &ts), -1);
}

TEST_F(PacketStore, ZeroLengthPacketHasNoCopy)
{
    dataParse& parser = harness.parser();
    EXPECT_EQ(parser.loadPacketCopy(nullptr, 0, 42), 1);
    unsigned char buf[4096];
    buf[0] = 0xEE;
    int len = -1;
    unsigned long ts = 0;
    EXPECT_EQ(parser.PackageGetData(0, buf, &len, &ts), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(ts, 42u);
    EXPECT_EQ(buf[0], 0xEE);
}

TEST_F(PacketStore, OutOfRangeReadsLeaveOutputsUntouched)
{
    dataParse& parser = harness.parser();
    const Bytes packet = token(PID_IN, 1, 1);
    parser.loadPacketCopy(packet.data(), 3, 9);
    unsigned char buf[4096];
    buf[0] = 0xEE;
    int len = 1234;
    unsigned long ts = 5678;
    for (int index : { -1, 1, 1000 }) {
        EXPECT_EQ(parser.PackageGetData(index, buf, &len, &ts), -1) << index;
        EXPECT_EQ(len, 1234);
        EXPECT_EQ(ts, 5678u);
        EXPECT_EQ(buf[0], 0xEE);
    }
    // A null buffer still reports the length.
    EXPECT_EQ(parser.PackageGetData(0, nullptr, &len, &ts), 3);
}

// Packets the replay could not copy back into its 4096-byte buffer are refused, and so is a
// length without bytes; nothing is counted for them.
TEST_F(PacketStore, RefusesPacketsItCannotHandBack)
{
    dataParse& parser = harness.parser();
    const Bytes big(4097, 0xAB);
    EXPECT_EQ(parser.loadPacketCopy(big.data(), 4097, 1), -1);
    EXPECT_EQ(parser.loadPacketCopy(big.data(), -1, 1), -1);
    EXPECT_EQ(parser.loadPacketCopy(nullptr, 3, 1), -1);
    EXPECT_EQ(parser.PackageGetSize(), 0);
    EXPECT_EQ(parser.loadPacketCopy(big.data(), 4096, 1), 1);
}

TEST_F(PacketStore, RecorderAppendsOneWholeRecord)
{
    dataParse& parser = harness.parser();
    const Bytes packet = token(PID_SETUP, 0, 0);
    EXPECT_EQ(parser.PackageSave(packet.data(), 3, 1000), 0);
    EXPECT_EQ(hd_get_total(parser.captureFile), 15u);

    const std::string path = parser.get_data_file_name();
    EXPECT_EQ(path, "data/capusbdata.tavlo");
    parser.close_data_file();
    EXPECT_EQ(parser.captureFile, nullptr);
    EXPECT_EQ(parser.get_data_file_name(), path);

    const Bytes file = file_bytes(path);
    ASSERT_EQ(file.size(), 39u);
    const Bytes record(file.begin() + 24, file.end());
    const Bytes expected
        = { 0x03, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, packet[0], packet[1], packet[2] };
    EXPECT_EQ(record, expected);

    // Without a live file nothing is recorded and nothing breaks.
    EXPECT_EQ(parser.PackageSave(packet.data(), 3, 2000), 0);
    EXPECT_EQ(file_bytes(path).size(), 39u);
}

TEST_F(PacketStore, RecorderSkipsPacketsTheFileCannotHold)
{
    dataParse& parser = harness.parser();
    const Bytes big(4097, 0x11);
    parser.PackageSave(big.data(), 4097, 1);
    parser.PackageSave(big.data(), -5, 1);
    parser.PackageSave(nullptr, 3, 1);
    EXPECT_EQ(hd_get_total(parser.captureFile), 0u);
    parser.PackageSave(big.data(), 4096, 1);
    EXPECT_EQ(hd_get_total(parser.captureFile), 12u + 4096u);
    parser.PackageSave(nullptr, 0, 1);
    EXPECT_EQ(hd_get_total(parser.captureFile), 12u + 4096u + 12u);
}

TEST_F(PacketStore, ClearReopenAndFreshFile)
{
    dataParse& parser = harness.parser();
    const Bytes packet = handshake(PID_ACK);
    parser.PackageSave(packet.data(), 1, 1);
    parser.PackageSave(packet.data(), 1, 2);
    EXPECT_EQ(hd_get_total(parser.captureFile), 26u);
    parser.init_data_file();
    EXPECT_EQ(hd_get_total(parser.captureFile), 0u);

    // After a save that did not happen, the records must survive the reopening.
    parser.PackageSave(packet.data(), 1, 3);
    parser.close_data_file();
    parser.reopen_trace_data_file();
    ASSERT_NE(parser.captureFile, nullptr);
    EXPECT_EQ(hd_get_total(parser.captureFile), 13u);
    parser.PackageSave(packet.data(), 1, 4);
    EXPECT_EQ(hd_get_total(parser.captureFile), 26u);

    // A fresh live file starts empty; opening one over an open handle does not leak it.
    parser.open_trace_data_file();
    ASSERT_NE(parser.captureFile, nullptr);
    EXPECT_EQ(hd_get_total(parser.captureFile), 0u);
    parser.init_data_file();
}

} // namespace
