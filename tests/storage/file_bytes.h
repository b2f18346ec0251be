// SPDX-License-Identifier: BSD-3-Clause
// Small helpers for the storage tests: whole-file reads and writes, and little-endian field
// decoding written independently of the storage layer's own helpers.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline long long file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline uint64_t field_le(const Bytes& b, size_t off, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v * 256 + b.at(off + static_cast<size_t>(i));
    return v;
}

inline void put_le(Bytes& b, size_t off, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i, v /= 256)
        b.at(off + static_cast<size_t>(i)) = static_cast<unsigned char>(v % 256);
}

// Deterministic record content for node id: length len, bytes that differ per id and position.
inline Bytes pattern_bytes(uint32_t id, uint32_t len)
{
    Bytes b(len);
    for (uint32_t i = 0; i < len; ++i)
        b[i] = static_cast<unsigned char>((id * 31u + i * 7u) ^ (id >> 8));
    return b;
}
