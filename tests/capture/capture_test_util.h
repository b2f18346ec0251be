// SPDX-License-Identifier: BSD-3-Clause
// Helpers shared by the capture tests: packets as values, hand-built pipe records, draining and
// reading the process-wide queues, and writing into the pipe.
//
// Rules of use: the queue helpers take mtx themselves; call them from the test thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// One packet as a test compares it.
struct Packet {
    std::vector<unsigned char> bytes;
    uint64_t timestamp = 0;
    uint64_t index = 0; // the capture index its queue entry carried; not compared

    bool operator==(const Packet& other) const { return bytes == other.bytes && timestamp == other.timestamp; }
};
void PrintTo(const Packet& p, std::ostream* os);

Packet make_packet(const std::string& bytes, uint64_t timestamp);

// The key the reader tests scramble with; the tests hand it to their reader directly.
extern const char kTestKey[];

// Little-endian 32-bit field.
std::string le32(uint32_t v);
// "qrst", the length field, then the payload with its first 14 bytes (or fewer, when it is
// shorter) scrambled with key, written out independently of the system's own record builder.
std::string framed_record(int32_t length, const std::string& plainPayload, const char* key = kTestKey);
// The plain payload: timestamp upper and lower words, N, then the packet bytes.
std::string plain_payload(uint64_t timestamp, int32_t n, const std::string& packet);
// A well-formed record (L = 20 + N) for the packet.
std::string good_record(const Packet& p, const char* key = kTestKey);

// Releases every entry of both queues.
void drain_queues();
// The live queue's end marker (the capture program went away) as take_live_until lists it.
Packet live_end_marker();
// Takes live packets off the front of the live queue until one equals sentinel (not returned);
// gives up after limit and returns what it took, so a missing sentinel shows in the comparison.
// An end marker is listed as live_end_marker().
std::vector<Packet> take_live_until(const Packet& sentinel, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Opens the pipe in the working directory for writing (a reader must hold it open).
int open_pipe_writer();
// Writes all of data to fd; false on a write error.
bool write_all(int fd, const std::string& data);
