// SPDX-License-Identifier: BSD-3-Clause
// Test-side parsing of the capture pipe's byte stream the way the analyser's reader does it:
// find "qrst", read the length, descramble the header, take the packet.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/stream_format.h"

namespace streamrecords
{

struct Record {
    uint64_t ts;
    std::vector<uint8_t> packet;
};

struct Parsed {
    std::vector<Record> records;
    size_t skippedBytes = 0; // bytes outside any well-formed record
    size_t rejected = 0; // records with a length or size that cannot be right
};

inline uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline Parsed parse(const std::vector<uint8_t>& s, const std::string& key)
{
    Parsed out;
    size_t i = 0;
    while (i < s.size()) {
        if (i + 8 > s.size() || std::memcmp(&s[i], kStreamSync, 4) != 0) {
            ++out.skippedBytes;
            ++i;
            continue;
        }
        const int32_t total = static_cast<int32_t>(le32(&s[i + 4]));
        if (total <= 20 || total - 8 > kPayloadBufferSize || i + static_cast<size_t>(total) > s.size()) {
            ++out.rejected;
            i += 4;
            continue;
        }
        std::vector<char> payload(s.begin() + static_cast<std::ptrdiff_t>(i + 8),
            s.begin() + static_cast<std::ptrdiff_t>(i + static_cast<size_t>(total)));
        payload.resize(payload.size() < 14 ? 14 : payload.size());
        header_descramble(payload.data(), key.c_str());
        const uint8_t* p = reinterpret_cast<const uint8_t*>(payload.data());
        const int32_t n = static_cast<int32_t>(le32(p + 8));
        if (n < 0 || n != total - 20) {
            ++out.rejected;
            i += 4;
            continue;
        }
        out.records.push_back(
            { static_cast<uint64_t>(le32(p)) << 32 | le32(p + 4), std::vector<uint8_t>(p + 12, p + 12 + n) });
        i += static_cast<size_t>(total);
    }
    return out;
}

} // namespace streamrecords
