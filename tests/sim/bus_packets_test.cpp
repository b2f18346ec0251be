// SPDX-License-Identifier: BSD-3-Clause
// Wire-level packet building: CRC5 over token and SPLIT fields, CRC16 of data packets, and
// bit stuffing, against hand-worked values and SPLIT tokens taken from a real capture.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/packet_check.h"
#include "sim/bus_packets.h"

namespace
{

TEST(SimCrc5, MatchesTheDecodersCrcForEveryTokenField)
{
    for (uint32_t v = 0; v < 2048; ++v)
        ASSERT_EQ(sim_crc5(v, 11), static_cast<unsigned>(crc5_usb(static_cast<unsigned short>(v), 11))) << v;
    EXPECT_EQ(sim_crc5(0, 0), 0u);
    EXPECT_EQ(sim_crc5(0, 33), 0u);
}

struct Built {
    const char* what;
    std::vector<unsigned char> got;
    std::vector<unsigned char> want;
};

TEST(SimPackets, BuildersProduceTheBytesOnTheWire)
{
    auto token = [](unsigned char pid, uint8_t a, uint8_t e) {
        unsigned char b[3];
        sim::build_token(b, pid, a, e);
        return std::vector<unsigned char>(b, b + 3);
    };
    auto sof = [](uint16_t f) {
        unsigned char b[3];
        sim::build_sof(b, f);
        return std::vector<unsigned char>(b, b + 3);
    };
    auto split = [](sim::SplitFields f) {
        unsigned char b[4];
        sim::build_split(b, f);
        return std::vector<unsigned char>(b, b + 4);
    };
    auto data = [](unsigned char pid, std::vector<unsigned char> payload) {
        unsigned char b[64];
        const int n = sim::build_data(b, pid, payload.data(), static_cast<int>(payload.size()));
        return std::vector<unsigned char>(b, b + n);
    };
    const Built cases[] = {
        { "SETUP to 0.0", token(PID_SETUP, 0, 0), { 0x2D, 0x00, 0x10 } },
        { "SOF 564", sof(564), { 0xA5, 0x34, 0x12 } },
        { "SOF wraps at 11 bits", sof(0x800 + 564), { 0xA5, 0x34, 0x12 } },
        { "DATA0 00 01 02 03", data(PID_DATA0, { 0, 1, 2, 3 }), { 0xC3, 0x00, 0x01, 0x02, 0x03, 0xEF, 0x7A } },
        { "zero-length DATA1", data(PID_DATA1, {}), { 0x4B, 0x00, 0x00 } },
        // Start and complete split of a real capture: hub 12, port 2, low-speed control.
        { "SSPLIT hub 12 port 2", split({ 12, false, 2, true, false, 0 }), { 0x78, 0x0C, 0x82, 0xC8 } },
        { "CSPLIT hub 12 port 2", split({ 12, true, 2, true, false, 0 }), { 0x78, 0x8C, 0x82, 0x10 } },
    };
    for (const Built& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    // Every address and endpoint gives a token the decoder accepts.
    for (unsigned char pid : { PID_SETUP, PID_IN, PID_OUT, PID_PING }) {
        for (int a = 0; a < 128; ++a) {
            for (int e = 0; e < 16; ++e) {
                const auto t = token(pid, static_cast<uint8_t>(a), static_cast<uint8_t>(e));
                ASSERT_EQ(usb_data_check(t.data(), 3), pid) << a << "." << e;
                ASSERT_EQ(t[1] & 0x7F, a);
                ASSERT_EQ(((t[1] | t[2] << 8) >> 7) & 0x0F, e);
            }
        }
    }
}

TEST(SimPackets, StuffedBitsCountTheInsertedZeros)
{
    struct Case {
        std::vector<unsigned char> bytes;
        int bits;
    };
    // The SYNC's last bit is a one, so a run starts before the first byte.
    const Case cases[] = {
        { { 0x00 }, 8 }, { { 0x0F }, 8 }, // 1 + 4 ones: no run of six yet
        { { 0x1F }, 9 }, // 1 + 5 ones: a zero after the fifth bit of the byte
        { { 0x3F }, 9 }, { { 0xFF }, 9 }, { { 0xFF, 0xFF }, 18 }, { { 0xFE, 0xFF }, 18 },
        { { 0x7E, 0x7E }, 18 }, // each byte has its own run of six
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::stuffed_bits(c.bytes.data(), static_cast<int>(c.bytes.size())), c.bits);
}

TEST(SimPackets, HighSpeedSofCarriesTheLongEop)
{
    const sim::BusTiming& hs = sim::bus_timing(Speed::High);
    unsigned char sof[3];
    sim::build_sof(sof, 1);
    unsigned char notSof[3] = { PID_IN, sof[1], sof[2] };
    // Same stuffing apart from the PID byte; the SOF's EOP is 32 bits longer.
    const int stuffDiff = sim::stuffed_bits(sof, 3) - sim::stuffed_bits(notSof, 3);
    EXPECT_EQ(static_cast<int64_t>(sim::packet_duration_ps(hs, sof, 3))
            - static_cast<int64_t>(sim::packet_duration_ps(hs, notSof, 3)),
        static_cast<int64_t>(32 + stuffDiff) * static_cast<int64_t>(hs.bitPs));
    const sim::BusTiming& fs = sim::bus_timing(Speed::Full);
    EXPECT_GE(sim::packet_duration_bound_ps(fs, 3), sim::packet_duration_ps(fs, sof, 3));
}

} // namespace
