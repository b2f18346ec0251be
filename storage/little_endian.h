// SPDX-License-Identifier: BSD-3-Clause
// Little-endian loads and stores of fixed-width integers at any byte address: every on-disk
// integer of the data files goes through these, so no structure is ever cast onto a mapping.
#pragma once

#include <cstdint>

inline uint16_t le_load_u16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void le_store_u16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline uint32_t le_load_u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t le_load_u64(const unsigned char* p)
{
    return static_cast<uint64_t>(le_load_u32(p)) | static_cast<uint64_t>(le_load_u32(p + 4)) << 32;
}

inline void le_store_u32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline void le_store_u64(unsigned char* p, uint64_t v)
{
    le_store_u32(p, static_cast<uint32_t>(v));
    le_store_u32(p + 4, static_cast<uint32_t>(v >> 32));
}
