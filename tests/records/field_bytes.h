// SPDX-License-Identifier: BSD-3-Clause
// Expected display-field bytes for the records tests, built independently of the code under
// test: a bitwise CRC-16/USB and the field layout written out by hand.
#pragma once

#include <cstdint>
#include <vector>

namespace field_bytes
{

// CRC-16/USB bit by bit (reflected polynomial 0xA001, initial 0xFFFF, final complement).
inline uint16_t reference_crc16(const uint8_t* data, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return static_cast<uint16_t>(~crc);
}

// len (payload + 2, LE), type, text colour, background colour, reserved 0, payload, CRC LE.
inline std::vector<uint8_t> field(
    uint8_t type, const std::vector<uint8_t>& payload, uint8_t textColor = 0, uint8_t bgdColor = 0)
{
    const size_t len = payload.size() + 2;
    std::vector<uint8_t> out(len + 6, 0);
    out[0] = static_cast<uint8_t>(len & 0xFF);
    out[1] = static_cast<uint8_t>(len >> 8);
    out[2] = type;
    out[3] = textColor;
    out[4] = bgdColor;
    for (size_t i = 0; i < payload.size(); ++i)
        out[6 + i] = payload[i];
    const uint16_t crc = reference_crc16(out.data(), len + 4);
    out[len + 4] = static_cast<uint8_t>(crc & 0xFF);
    out[len + 5] = static_cast<uint8_t>(crc >> 8);
    return out;
}

inline std::vector<uint8_t> text_field(const char* text, uint8_t textColor = 0, uint8_t bgdColor = 0)
{
    std::vector<uint8_t> payload;
    for (const char* p = text; *p; ++p)
        payload.push_back(static_cast<uint8_t>(*p));
    return field(1, payload, textColor, bgdColor);
}

// Appends bytes to out (a plain loop: GCC 12 warns falsely on vector range inserts).
inline void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
{
    out.reserve(out.size() + bytes.size());
    for (uint8_t b : bytes)
        out.push_back(b);
}

} // namespace field_bytes
