// SPDX-License-Identifier: BSD-3-Clause
// Packet builders for the pipeline's tests; the CRCs come from the decoder's own checks library,
// which its tests verify against USB 2.0 chapter 8 examples.
#include "tests/capture/usb_packets.h"

#include <algorithm>

#include "decoder/packet_check.h"

namespace usb
{

namespace
{

    Bytes with_crc5(unsigned char pid, unsigned word11)
    {
        unsigned word = word11 & 0x7FF;
        word |= static_cast<unsigned>(crc5_usb(static_cast<unsigned short>(word), 11)) << 11;
        return { pid, static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8) };
    }

} // namespace

Bytes token(unsigned char pid, unsigned addr, unsigned ep)
{
    return with_crc5(pid, (addr & 0x7F) | ((ep & 0x0F) << 7));
}

Bytes sof(unsigned frame)
{
    return with_crc5(PID_SOF, frame);
}

Bytes data(unsigned char pid, const Bytes& payload)
{
    Bytes packet(payload.size() + 3);
    packet[0] = pid;
    std::copy(payload.begin(), payload.end(), packet.begin() + 1);
    const int crc = crc16_usb(payload.data(), static_cast<unsigned>(payload.size())) & 0xFFFF;
    packet[payload.size() + 1] = static_cast<unsigned char>(crc);
    packet[payload.size() + 2] = static_cast<unsigned char>(crc >> 8);
    return packet;
}

Bytes handshake(unsigned char pid)
{
    return { pid };
}

Bytes request(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength)
{
    return { bmRequestType, bRequest, static_cast<unsigned char>(wValue), static_cast<unsigned char>(wValue >> 8),
        static_cast<unsigned char>(wIndex), static_cast<unsigned char>(wIndex >> 8),
        static_cast<unsigned char>(wLength), static_cast<unsigned char>(wLength >> 8) };
}

} // namespace usb
