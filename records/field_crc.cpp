// SPDX-License-Identifier: BSD-3-Clause
// Slicing-by-8 CRC-16/USB: table k gives the CRC contribution of a byte that still has k bytes
// to travel through the register, so eight independent table lookups replace eight dependent
// steps.
#include "records/field_crc.h"

#include <array>

namespace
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

constexpr SliceTables kTables = make_tables();

} // namespace

uint16_t field_crc16(const unsigned char* data, size_t n)
{
    unsigned crc = 0xFFFF;
    while (n >= 8) {
        crc ^= static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8);
        crc = kTables[7][crc & 0xFFu] ^ kTables[6][crc >> 8] ^ kTables[5][data[2]] ^ kTables[4][data[3]]
            ^ kTables[3][data[4]] ^ kTables[2][data[5]] ^ kTables[1][data[6]] ^ kTables[0][data[7]];
        data += 8;
        n -= 8;
    }
    // Most fields are 7 to 14 bytes, so the tail is sliced too rather than walked bytewise.
    if (n >= 4) {
        crc ^= static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8);
        crc = kTables[3][crc & 0xFFu] ^ kTables[2][crc >> 8] ^ kTables[1][data[2]] ^ kTables[0][data[3]];
        data += 4;
        n -= 4;
    }
    if (n >= 2) {
        crc ^= static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8);
        crc = kTables[1][crc & 0xFFu] ^ kTables[0][crc >> 8];
        data += 2;
        n -= 2;
    }
    if (n > 0)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *data) & 0xFFu];
    return static_cast<uint16_t>(~crc);
}
