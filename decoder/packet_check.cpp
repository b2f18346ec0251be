// SPDX-License-Identifier: BSD-3-Clause
// Packet checks: PID classes, CRC5 over token fields and CRC16 over data payloads (usb_crc16.h).
#include "decoder/packet_check.h"

#include <array>

#include "decoder/pid_table.h"
#include "decoder/usb_crc16.h"

namespace {

bool isTokenPid(unsigned char pid)
{
    return pid_in_class(pid, PidClass::Token);
}

bool isDataPid(unsigned char pid)
{
    return pid_in_class(pid, PidClass::Data);
}

bool isHandshakePid(unsigned char pid)
{
    return pid_in_class(pid, PidClass::Handshake);
}

// The CRC5 of every 11-bit token field, made once from crc5_usb: a token is checked with one
// look-up instead of eleven steps and a bit reversal (scans of the packet store check millions).
unsigned int token_crc5(unsigned int field)
{
    // Built on the first call and only read afterwards; C++ makes that initialisation thread-safe,
    // so callers need no lock.
    static const std::array<unsigned char, 2048> table = [] {
        std::array<unsigned char, 2048> t {};
        for (unsigned int v = 0; v < t.size(); ++v)
            t[v] = static_cast<unsigned char>(crc5_usb(static_cast<unsigned short>(v), 11));
        return t;
    }();
    // The mask keeps the index below 2048 even when the caller passes CRC bits along with the
    // field.
    return table[field & 0x7FF];
}

} // namespace

int crc16_usb(const unsigned char* data, unsigned int len)
{
    return usb_crc16(data, len);
}

uint16_t usb_crc16_out_of_line(const unsigned char* data, size_t n)
{
    return usb_crc16(data, n);
}

// The register starts at all ones and takes the bits of value in bus order, lowest first. Field 0
// over 11 bits leaves 0x17; inverted that is 0x08, and reversed over five bits 0x02.
int crc5_usb(unsigned short value, int nbits)
{
    if (nbits <= 0)
        return 0;
    unsigned int r = 0x1F;
    for (int i = 0; i < nbits; ++i) {
        unsigned int bit = (value >> i) & 1u;
        unsigned int feedback = ((r >> 4) & 1u) ^ bit;
        r = (r << 1) & 0x1F;
        if (feedback)
            r ^= 0x05;
    }
    // The reversal puts the CRC in the bit order of a received token's top five bits, so
    // usb_data_check can compare the two directly.
    return static_cast<int>(ReflectedData(r ^ 0x1F, REFLECTED_5));
}

unsigned int ReflectedData(unsigned int value, REFLECTED_MODE width)
{
    // The enum's value is the loop's bit count, so a cast from some other number is turned away
    // before it can drive the shifts.
    switch (width) {
    case REFLECTED_4: case REFLECTED_5: case REFLECTED_6: case REFLECTED_7:
    case REFLECTED_8: case REFLECTED_16: case REFLECTED_32:
        break;
    default:
        return 0;
    }
    unsigned int out = 0;
    for (int i = 0; i < width; ++i) {
        out = (out << 1) | (value & 1u);
        value >>= 1;
    }
    return out;
}

int usb_data_check(const unsigned char* packet, int len)
{
    if (packet == nullptr || len <= 0)
        return 0;
    const unsigned char pid = packet[0];
    if (len == 1)
        return isHandshakePid(pid) ? pid : 0;
    if (pid == PID_SPLIT)
        return len == 4 ? pid : 0;
    if (isTokenPid(pid)) {
        if (len != 3)
            return 0;
        // The CRC sits above the 11-bit field: bytes 2D 00 10 give w = 0x1000, so field 0 and CRC
        // 2, which match.
        const unsigned int w = packet[1] | (packet[2] << 8);
        return token_crc5(w & 0x7FF) == (w >> 11) ? pid : 0;
    }
    if (isDataPid(pid)) {
        if (len == 2)
            return 0;
        if (len == 3)
            return 1;
        // The CRC travels low byte first and covers the payload without the PID: with len 11, it
        // covers bytes 1 to 8 and is read from bytes 9 and 10.
        const unsigned int expected = packet[len - 2] | (packet[len - 1] << 8);
        return (crc16_usb(packet + 1, static_cast<unsigned int>(len - 3)) & 0xFFFF) == static_cast<int>(expected) ? 1 : 0;
    }
    return 0;
}

const char* usb_damage_reason(const unsigned char* packet, int len)
{
    if (usb_data_check(packet, len) != 0)
        return nullptr;
    // Tested ahead of the null check, so a null pointer with length 0 is reported as empty.
    if (len == 0)
        return "empty packet";
    if (packet == nullptr || len < 0)
        return "wrong length";
    const unsigned char pid = packet[0];
    const bool known = pid_facts(pid) != nullptr;
    // 0xD2 passes, as the complement of 2 is D; 0xD3 fails, as the complement of 3 is C.
    if ((pid >> 4) != (~pid & 0x0F) || !known)
        return "bad PID check";
    // A known PID with a length its packet kind allows fails only on its checksum.
    if (isTokenPid(pid) && len == 3)
        return "bad CRC5";
    if (isDataPid(pid) && len >= 4)
        return "bad CRC16";
    return "wrong length";
}

unsigned char pid_is_token(const unsigned char* packet, int len)
{
    // Two bytes are enough here, so a token that usb_data_check refuses for its length or CRC is
    // still classified.
    if (packet == nullptr || len < 2)
        return 0;
    return (isTokenPid(packet[0]) || packet[0] == PID_SPLIT) ? packet[0] : 0;
}

unsigned char pid_is_data(const unsigned char* packet, int len)
{
    if (packet == nullptr || len < 2)
        return 0;
    return isDataPid(packet[0]) ? packet[0] : 0;
}

unsigned char pid_is_handshake(const unsigned char* packet, int len)
{
    if (packet == nullptr || len < 1 || len >= 2)
        return 0;
    return isHandshakePid(packet[0]) ? packet[0] : 0;
}
