// SPDX-License-Identifier: BSD-3-Clause
// The fuzz targets' pipeline: the four models and the pipeline object, as the window wires
// them, in a scratch folder of their own, with the consumer thread stopped so that a target
// drives the dispatch itself, packet by packet, on its own thread.
//
// Rules of use: one FuzzPipeline per process (the models and the pipeline object are
// process-wide globals), made on first use by fuzz_pipeline() and never destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class interface_io;

// Splits fuzz input into packets: each is a length byte (taken modulo 65, so packets of 0 to
// 64 bytes; 64 means a 4,096-byte packet filled by repeating what follows) and that many
// bytes; a short tail is one last packet.
template <typename Visit> void fuzz_split_packets(const uint8_t* data, size_t size, Visit visit)
{
    static unsigned char big[4096];
    size_t pos = 0;
    while (pos < size) {
        const size_t want = data[pos++] % 65;
        const size_t left = size - pos;
        if (want == 64) {
            for (size_t i = 0; i < sizeof big; ++i)
                big[i] = left > 0 ? data[pos + i % left] : 0;
            visit(big, sizeof big);
            pos += left < 64 ? left : 64;
            continue;
        }
        const size_t n = want < left ? want : left;
        visit(data + pos, n);
        pos += n;
    }
}

// Decodes the packets through the window's dispatch into the four models, ends the capture
// as a replay ends it, renders every row of every model through the delegates' record path
// and empties the models again. Returns the number of rows rendered.
size_t fuzz_decode_packets(const unsigned char* const* packets, const size_t* lengths, size_t count);
