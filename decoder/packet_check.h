// SPDX-License-Identifier: BSD-3-Clause
// Packet classification and the two USB CRCs (USB 2.0 chapter 8.3.5). The CRC16 also guards
// every display field, so this file has no dependency of its own and is its own library.
#pragma once

#include <cstdint>

// PID bytes as they travel on the bus (low nibble PID, high nibble its complement).
enum UsbPid : unsigned char {
    PID_OUT = 0xE1,
    PID_IN = 0x69,
    PID_SOF = 0xA5,
    PID_SETUP = 0x2D,
    PID_PING = 0xB4,
    PID_SPLIT = 0x78,
    PID_DATA0 = 0xC3,
    PID_DATA1 = 0x4B,
    PID_DATA2 = 0x87,
    PID_MDATA = 0x0F,
    PID_ACK = 0xD2,
    PID_NAK = 0x5A,
    PID_STALL = 0x1E,
    PID_NYET = 0x96,
    PID_ERR = 0x3C,
};

enum REFLECTED_MODE {
    REFLECTED_4 = 4,
    REFLECTED_5 = 5,
    REFLECTED_6 = 6,
    REFLECTED_7 = 7,
    REFLECTED_8 = 8,
    REFLECTED_16 = 16,
    REFLECTED_32 = 32,
};

// CRC-16/USB of len bytes in the low 16 bits; 0 for no bytes.
int crc16_usb(const unsigned char* data, unsigned int len);
// CRC-5/USB of the low nbits of value, least significant bit first; 0 when nbits <= 0.
int crc5_usb(unsigned short value, int nbits);
// The low width bits of value in reverse order; 0 for a width that is not a REFLECTED_MODE.
unsigned int ReflectedData(unsigned int value, REFLECTED_MODE width);
// Nonzero when the packet is well formed and its CRC matches: the PID byte for tokens, SPLIT
// and handshakes, 1 for data packets; 0 otherwise.
int usb_data_check(const unsigned char* packet, int len);
// Why usb_data_check refuses the packet: "bad PID check" (the high nibble is not the low
// nibble's complement, or the PID is not one of USB 2.0's packets), "wrong length", "bad CRC5"
// or "bad CRC16"; nullptr when it passes.
const char* usb_damage_reason(const unsigned char* packet, int len);

// Class tests on the PID byte and the length only (no CRC): the PID byte, or 0.
unsigned char pid_is_token(const unsigned char* packet, int len);
unsigned char pid_is_data(const unsigned char* packet, int len);
unsigned char pid_is_handshake(const unsigned char* packet, int len);
