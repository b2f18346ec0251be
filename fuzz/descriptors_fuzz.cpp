// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: SETUP requests and descriptors. The input's first eight bytes are a SETUP
// request, the rest the data stage: a whole control transfer with valid CRCs (SETUP, its
// data, IN data packets of up to 64 bytes, the status stage) goes through the decoder and the
// dispatch, and the Enumeration View's tables are rendered with the rest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/packet_check.h"
#include "fuzz/fuzz_pipeline.h"

namespace
{

using Bytes = std::vector<unsigned char>;

Bytes token(unsigned char pid, unsigned addr, unsigned ep)
{
    unsigned word = (addr & 0x7F) | ((ep & 0x0F) << 7);
    word |= static_cast<unsigned>(crc5_usb(static_cast<unsigned short>(word), 11)) << 11;
    return { pid, static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8) };
}

Bytes dataPacket(unsigned char pid, const uint8_t* payload, size_t n)
{
    Bytes p(n + 3);
    p[0] = pid;
    for (size_t i = 0; i < n; ++i)
        p[i + 1] = payload[i];
    const int crc = crc16_usb(payload, static_cast<unsigned>(n)) & 0xFFFF;
    p[n + 1] = static_cast<unsigned char>(crc);
    p[n + 2] = static_cast<unsigned char>(crc >> 8);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t setup[8] = {};
    for (size_t i = 0; i < 8 && i < size; ++i)
        setup[i] = data[i];
    const size_t rest = size > 8 ? size - 8 : 0;
    const uint8_t* stage = data + (size > 8 ? 8 : size);
    const Bytes ack = { PID_ACK };
    std::vector<Bytes> packets = { token(PID_SETUP, 0, 0), dataPacket(PID_DATA0, setup, 8), ack };
    unsigned char pid = PID_DATA1;
    for (size_t at = 0; at < rest || at == 0; at += 64) {
        const size_t n = rest - at < 64 ? rest - at : 64;
        packets.push_back(token(PID_IN, 0, 0));
        packets.push_back(dataPacket(pid, stage + at, n));
        packets.push_back(ack);
        pid = pid == PID_DATA1 ? PID_DATA0 : PID_DATA1;
        if (rest == 0)
            break;
    }
    packets.push_back(token(PID_OUT, 0, 0));
    packets.push_back(dataPacket(PID_DATA1, nullptr, 0));
    packets.push_back(ack);
    std::vector<const unsigned char*> bytes;
    std::vector<size_t> lengths;
    for (const Bytes& p : packets) {
        bytes.push_back(p.data());
        lengths.push_back(p.size());
    }
    fuzz_decode_packets(bytes.data(), lengths.data(), packets.size());
    return 0;
}
