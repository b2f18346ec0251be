// SPDX-License-Identifier: BSD-3-Clause
// USB 2.0 packets as they travel on the wire: builders for tokens, SOFs, SPLIT tokens, data
// packets and handshakes (CRC5 and CRC16 included), and the bus time a packet occupies at
// each speed, bit stuffing counted.
//
// Rules of use: pure functions over caller-owned buffers; every builder writes at most
// payload length + 3 bytes and returns the packet length.
#pragma once

#include <cstdint>

#include "sim/traffic.h"

namespace sim
{

// Signalling constants of one bus speed. Times are in picoseconds, so the 2.083 ns bit of
// high speed loses only 0.02 % per bit and frame starts, computed from the frame number, do
// not drift at all.
struct BusTiming {
    uint64_t bitPs; // one bit time
    uint64_t framePs; // SOF spacing: 1 ms, or 125 us microframes at high speed
    int syncBits; // SYNC field before the PID
    int eopBits; // end of packet, idle state included
    int sofEopBits; // high-speed SOFs carry a 40-bit EOP for disconnect detection
    int hostGapBits; // host packet to host packet inside a transaction (token to data)
    int turnaroundBits; // packet to the other side's answer
    int transactionGapBits; // end of a transaction to the host's next token
    int timeoutBits; // how long the host waits for an answer that never comes
    int jitterBits; // random extra gap, at most this many bits
    int frameEndMarginBits; // no transaction may end later than this before the next frame
};

const BusTiming& bus_timing(Speed speed);

// SETUP, IN, OUT, PING: PID, 7-bit address, 4-bit endpoint, CRC5. Returns 3.
int build_token(unsigned char* out, unsigned char pid, uint8_t addr, uint8_t ep);
// SOF with the 11-bit frame number. Returns 3.
int build_sof(unsigned char* out, uint16_t frame);

struct SplitFields {
    uint8_t hub; // hub address, 7 bits
    bool complete; // SC: start split (false) or complete split (true)
    uint8_t port; // hub port, 7 bits
    bool lowSpeed; // S for control and interrupt: the device behind the TT is low speed
    bool endBit; // E of a start split (isochronous OUT); U of a complete split, always 0
    uint8_t endpointType; // ET: 0 control, 1 isochronous, 2 bulk, 3 interrupt
};
// SPLIT special token with the CRC5 over its 19 field bits. Returns 4.
int build_split(unsigned char* out, const SplitFields& fields);

// DATA0/1/2/MDATA: PID, payload, CRC16 of the payload (low byte first). Returns n + 3.
int build_data(unsigned char* out, unsigned char pid, const unsigned char* payload, int n);
// ACK, NAK, STALL, NYET, ERR. Returns 1.
int build_handshake(unsigned char* out, unsigned char pid);

// Bits the n bytes occupy on the wire once a zero has been stuffed after every run of six ones.
int stuffed_bits(const unsigned char* bytes, int n);
// Bus time of a whole packet, SYNC and EOP included.
uint64_t packet_duration_ps(const BusTiming& timing, const unsigned char* bytes, int n);
// Upper bound of the bus time of a packet of n bytes whatever its content.
uint64_t packet_duration_bound_ps(const BusTiming& timing, int n);

} // namespace sim
