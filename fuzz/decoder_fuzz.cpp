// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: any packet sequence through the decoder, the dispatch into the four models and
// the row dump (every stored row rendered through the delegates' record path).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::vector<unsigned char>> packets;
    fuzz_split_packets(data, size, [&packets](const unsigned char* p, size_t n) { packets.emplace_back(p, p + n); });
    std::vector<const unsigned char*> bytes;
    std::vector<size_t> lengths;
    for (const auto& p : packets) {
        bytes.push_back(p.data());
        lengths.push_back(p.size());
    }
    fuzz_decode_packets(bytes.data(), lengths.data(), packets.size());
    return 0;
}
