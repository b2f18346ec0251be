// SPDX-License-Identifier: BSD-3-Clause
// USB 2.0 packets with valid CRCs for the pipeline's tests, and short sequences of them.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<unsigned char>;

namespace usb
{
// SETUP, IN, OUT or PING to addr/ep with its CRC5.
Bytes token(unsigned char pid, unsigned addr, unsigned ep);
// An SOF of an 11-bit frame number.
Bytes sof(unsigned frame);
// A data packet: PID, payload, CRC16 of the payload.
Bytes data(unsigned char pid, const Bytes& payload);
Bytes handshake(unsigned char pid);
// The eight bytes of a SETUP request.
Bytes request(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength);
} // namespace usb
