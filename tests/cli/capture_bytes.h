// SPDX-License-Identifier: BSD-3-Clause
// Capture files for the command-line tests, built byte by byte here rather than by the
// storage layer's writer, and the packets of a file as the storage layer's reader sees them.
//
// Rules of use: plain functions; paths are relative to the working directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct Packet {
    Bytes bytes;
    uint64_t ts = 0;
    bool operator==(const Packet& o) const { return bytes == o.bytes && ts == o.ts; }
};

// Valid USB 2.0 packets (tokens with their CRC5, data packets with their CRC16, handshakes)
// forming IN and OUT transactions, with nanosecond timestamps that do not fit 32 bits.
std::vector<Packet> sample_packets(int transactions);

// A token packet (IN, OUT, SETUP, PING) with its CRC5.
Packet token_packet(unsigned char pid, unsigned addr, unsigned ep, uint64_t ts);

// A Quillon capture data file holding the packets.
Bytes quillon_file(const std::vector<Packet>& packets);
// A pcap file with nanosecond timestamps and the given link type.
Bytes pcap_file(const std::vector<Packet>& packets, uint32_t linkType = 288);

// Offsets in a file where each of its records begins, and its end.
std::vector<size_t> quillon_record_offsets(const std::vector<Packet>& packets);
std::vector<size_t> pcap_record_offsets(const std::vector<Packet>& packets);

void write_bytes(const std::string& path, const Bytes& bytes);
Bytes read_bytes(const std::string& path);

// Every packet of a capture file of any format, read with read_capture_file; ok tells whether
// the file was read whole.
std::vector<Packet> packets_of(const std::string& path, bool* ok = nullptr);
