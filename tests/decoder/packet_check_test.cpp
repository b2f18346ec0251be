// SPDX-License-Identifier: BSD-3-Clause
// CRC routines and packet classification against hand-checked packets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decoder/packet_check.h"

TEST(Crc, KnownValues)
{
    const char* check = "123456789";
    EXPECT_EQ(crc16_usb(reinterpret_cast<const unsigned char*>(check), 9) & 0xFFFF, 0xB4C8);
    EXPECT_EQ(crc16_usb(nullptr, 0), 0);
    const unsigned char payload[] = {0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(crc16_usb(payload, 4) & 0xFFFF, 0x7AEF);
    EXPECT_EQ(crc5_usb(0, 11), 2);
    EXPECT_EQ(crc5_usb(0x7FF, 0), 0);
}

// The table-driven CRC16 must equal the bitwise definition for every length and content.
TEST(Crc, TableMatchesBitwiseDefinition)
{
    auto bitwise = [](const unsigned char* d, unsigned int n) {
        unsigned int r = 0xFFFF;
        for (unsigned int i = 0; i < n; ++i) {
            r ^= ReflectedData(d[i], REFLECTED_8) << 8;
            for (int b = 0; b < 8; ++b) {
                const bool out = r & 0x8000;
                r = (r << 1) & 0xFFFF;
                if (out)
                    r ^= 0x8005;
            }
        }
        return static_cast<int>(~ReflectedData(r, REFLECTED_16) & 0xFFFF);
    };
    std::vector<unsigned char> bytes(300);
    unsigned int seed = 12345;
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    for (unsigned int n = 1; n <= bytes.size(); n += 7)
        ASSERT_EQ(crc16_usb(bytes.data(), n) & 0xFFFF, bitwise(bytes.data(), n)) << "length " << n;
}

TEST(Crc, ReflectedDataWidths)
{
    EXPECT_EQ(ReflectedData(0x1, REFLECTED_4), 0x8u);
    EXPECT_EQ(ReflectedData(0x01, REFLECTED_8), 0x80u);
    EXPECT_EQ(ReflectedData(0x0001, REFLECTED_16), 0x8000u);
    EXPECT_EQ(ReflectedData(0x1, REFLECTED_32), 0x80000000u);
    EXPECT_EQ(ReflectedData(0x3, static_cast<REFLECTED_MODE>(3)), 0u);
}

struct CheckCase {
    const char* name;
    std::vector<unsigned char> bytes;
    int check;
    unsigned char token, data, handshake;
};

TEST(PacketCheck, ClassificationTable)
{
    const std::vector<CheckCase> cases = {
        {"setup addr0 ep0", {0x2D, 0x00, 0x10}, 0x2D, 0x2D, 0, 0},
        {"setup bad crc5", {0x2D, 0x00, 0x18}, 0, 0x2D, 0, 0},
        {"sof too long", {0xA5, 0x00, 0x10, 0x00}, 0, 0xA5, 0, 0},
        {"data0 good crc", {0xC3, 0x00, 0x01, 0x02, 0x03, 0xEF, 0x7A}, 1, 0, 0xC3, 0},
        {"data0 damaged", {0xC3, 0x00, 0x01, 0x02, 0x04, 0xEF, 0x7A}, 0, 0, 0xC3, 0},
        {"data0 empty any crc", {0xC3, 0x12, 0x34}, 1, 0, 0xC3, 0},
        {"data1 two bytes", {0x4B, 0x00}, 0, 0, 0x4B, 0},
        {"ack", {0xD2}, 0xD2, 0, 0, 0xD2},
        {"ack with tail", {0xD2, 0x00}, 0, 0, 0, 0},
        {"err alone", {0x3C}, 0x3C, 0, 0, 0x3C},
        {"err long", {0x3C, 0x00, 0x00}, 0, 0, 0, 0},
        {"split four", {0x78, 0x12, 0x34, 0x56}, 0x78, 0x78, 0, 0},
        {"split three", {0x78, 0x12, 0x34}, 0, 0x78, 0, 0},
        {"unknown pid", {0x00}, 0, 0, 0, 0},
        {"marker fe", {0xFE}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.bytes.size());
        EXPECT_EQ(usb_data_check(c.bytes.data(), n), c.check) << c.name;
        EXPECT_EQ(pid_is_token(c.bytes.data(), n), c.token) << c.name;
        EXPECT_EQ(pid_is_data(c.bytes.data(), n), c.data) << c.name;
        EXPECT_EQ(pid_is_handshake(c.bytes.data(), n), c.handshake) << c.name;
    }
    EXPECT_EQ(usb_data_check(nullptr, 0), 0);
}

// Why a packet fails, for the damaged row that shows it; exactly the packets usb_data_check
// refuses have a reason.
TEST(PacketCheck, DamageReasons)
{
    const struct {
        std::vector<unsigned char> bytes;
        const char* reason;
    } cases[] = {
        { { 0x2D, 0x00, 0x10 }, nullptr },
        { { 0x2D, 0x00, 0x18 }, "bad CRC5" },
        { { 0xA5, 0xBB, 0xCE }, "bad CRC5" },
        { { 0xC3, 0x00, 0x01, 0x02, 0x04, 0xEF, 0x7A }, "bad CRC16" },
        { { 0x4B, 0x00, 0x00, 0x00 }, "bad CRC16" },
        { { 0xC3, 0x12, 0x34 }, nullptr },
        { { 0xFF }, "bad PID check" },
        { { 0x69, 0x00, 0x10 }, nullptr },
        { { 0x68, 0x00, 0x10 }, "bad PID check" },
        { { 0xF0 }, "bad PID check" }, // PID 0 is reserved in USB 2.0
        { { 0xA5, 0x00, 0x10, 0x00 }, "wrong length" },
        { { 0x4B, 0x00 }, "wrong length" },
        { { 0xD2, 0x00 }, "wrong length" },
        { { 0x3C, 0x00, 0x00 }, "wrong length" },
        { { 0x78, 0x12, 0x34 }, "wrong length" },
        { { 0x69 }, "wrong length" },
    };
    for (const auto& c : cases) {
        const char* reason = usb_damage_reason(c.bytes.data(), static_cast<int>(c.bytes.size()));
        if (c.reason == nullptr)
            EXPECT_EQ(reason, nullptr) << int(c.bytes[0]);
        else
            EXPECT_STREQ(reason, c.reason) << int(c.bytes[0]) << " of " << c.bytes.size() << " bytes";
    }
    // A record without a single byte.
    EXPECT_STREQ(usb_damage_reason(nullptr, 0), "empty packet");
    const unsigned char none[1] = { 0 };
    EXPECT_STREQ(usb_damage_reason(none, 0), "empty packet");
    EXPECT_STREQ(usb_damage_reason(nullptr, -1), "wrong length");

    // Every PID byte at every short length, and random longer packets.
    unsigned seed = 99;
    for (int pid = 0; pid < 256; ++pid) {
        for (int len = 1; len <= 8; ++len) {
            std::vector<unsigned char> p(static_cast<size_t>(len));
            p[0] = static_cast<unsigned char>(pid);
            for (size_t i = 1; i < p.size(); ++i)
                p[i] = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
            ASSERT_EQ(usb_damage_reason(p.data(), len) == nullptr, usb_data_check(p.data(), len) != 0)
                << pid << " of " << len << " bytes";
        }
    }
}
