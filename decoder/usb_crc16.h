// SPDX-License-Identifier: BSD-3-Clause
// CRC-16/USB (USB 2.0 chapter 8.3.5.2: reflected polynomial 0x8005, initial 0xFFFF, complemented),
// the one implementation: the data packets' check, the display fields' checksums and the row
// field tables made at compile time all use it.
//
// Slicing by eight: table k gives the CRC contribution of a byte that still has k bytes to travel
// through the register, so eight independent look-ups replace a chain of eight steps (bulk
// payloads of 512 bytes, and every display field whenever it is made, copied or rendered).
//
// Rules of use: a pure constexpr function over constant tables; any thread, and at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace usb_crc16_detail
{

constexpr uint16_t kReflectedPoly = 0xA001; // 0x8005 bit-reversed

using SliceTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr SliceTables make_tables()
{
    SliceTables t {};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ kReflectedPoly : crc >> 1;
        t[0][i] = static_cast<uint16_t>(crc);
    }
    for (size_t k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu]);
    return t;
}

inline constexpr SliceTables kTables = make_tables();

} // namespace usb_crc16_detail

// CRC-16/USB of n bytes; 0 for none.
constexpr uint16_t usb_crc16(const unsigned char* data, size_t n)
{
    const auto& t = usb_crc16_detail::kTables;
    unsigned crc = 0xFFFF;
    while (n >= 8) {
        crc ^= static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8);
        crc = t[7][crc & 0xFFu] ^ t[6][crc >> 8] ^ t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]]
            ^ t[1][data[6]] ^ t[0][data[7]];
        data += 8;
        n -= 8;
    }
    // Most display fields are 7 to 14 bytes, so the tail is sliced too rather than walked bytewise.
    if (n >= 4) {
        crc ^= static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8);
        crc = t[3][crc & 0xFFu] ^ t[2][crc >> 8] ^ t[1][data[2]] ^ t[0][data[3]];
        data += 4;
        n -= 4;
    }
    if (n >= 2) {
        crc ^= static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8);
        crc = t[1][crc & 0xFFu] ^ t[0][crc >> 8];
        data += 2;
        n -= 2;
    }
    if (n > 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFFu];
    return static_cast<uint16_t>(~crc & 0xFFFFu);
}

// usb_crc16 compiled once, out of line: for callers on hot paths whose own code should stay small
// (every display field is checked whenever it is copied or rendered).
uint16_t usb_crc16_out_of_line(const unsigned char* data, size_t n);

namespace usb_crc16_detail
{
constexpr unsigned char kCheckInput[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
static_assert(usb_crc16(kCheckInput, sizeof kCheckInput) == 0xB4C8, "the CRC-16/USB check value");
} // namespace usb_crc16_detail
