// SPDX-License-Identifier: BSD-3-Clause
// Scrambling, record building and the stream key setting for the capture pipe format.
#include "capture/stream_format.h"

#include <cstdlib>
#include <cstring>

#include "build_config.h"

void header_descramble(char* payload, const char* key)
{
    const size_t keyLen = std::strlen(key);
    if (keyLen == 0)
        return;
    for (int i = 0; i < kScrambledBytes; ++i)
        payload[i] = static_cast<char>(static_cast<unsigned char>(payload[i]) - static_cast<unsigned char>(key[i % keyLen]));
}

void header_scramble(char* payload, const char* key)
{
    const size_t keyLen = std::strlen(key);
    if (keyLen == 0)
        return;
    for (int i = 0; i < kScrambledBytes; ++i)
        payload[i] = static_cast<char>(static_cast<unsigned char>(payload[i]) + static_cast<unsigned char>(key[i % keyLen]));
}

namespace {

void putLe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

} // namespace

size_t build_stream_record(unsigned char* out, const unsigned char* packet, int n, uint64_t timestamp,
                           const char* key)
{
    if (n < 0 || n > kMaxPacketBytes)
        return 0;
    const uint32_t total = static_cast<uint32_t>(20 + n);
    std::memcpy(out, kStreamSync, 4);
    putLe32(out + 4, total);
    unsigned char* payload = out + 8;
    putLe32(payload, static_cast<uint32_t>(timestamp >> 32));
    putLe32(payload + 4, static_cast<uint32_t>(timestamp));
    putLe32(payload + 8, static_cast<uint32_t>(n));
    if (n > 0)
        std::memcpy(payload + kPayloadHeaderBytes, packet, static_cast<size_t>(n));
    // Packets shorter than two bytes still have 14 scrambled bytes on the wire, which the
    // reader descrambles in its buffer; only bytes inside the record are written here.
    char scratch[kScrambledBytes] = {};
    const int present = n + kPayloadHeaderBytes < kScrambledBytes ? n + kPayloadHeaderBytes : kScrambledBytes;
    std::memcpy(scratch, payload, static_cast<size_t>(present));
    header_scramble(scratch, key);
    std::memcpy(payload, scratch, static_cast<size_t>(present));
    return total;
}

bool load_stream_key(std::string& key, std::string& error)
{
    const char* fromEnv = std::getenv("QUILLON_STREAM_KEY");
    key = fromEnv != nullptr ? fromEnv : QUILLON_DEFAULT_STREAM_KEY;
    if (static_cast<int>(key.size()) != kStreamKeyLength) {
        error = std::string("stream key ") + (fromEnv ? "from QUILLON_STREAM_KEY " : "") + "must be exactly 12 characters, got "
                + std::to_string(key.size());
        return false;
    }
    return true;
}
