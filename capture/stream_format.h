// SPDX-License-Identifier: BSD-3-Clause
// The framed record format of the capture pipe, shared by the reader and by usb_sniffer:
//   "qrst" | L (i32, whole record) | ts_hi (u32) | ts_lo (u32) | N (i32) | N packet bytes
// Payload bytes 0..13 (the 12 header bytes and the first two packet bytes) are scrambled by
// adding the 12-character stream key, byte by byte, modulo 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr char kStreamSync[4] = {'q', 'r', 's', 't'};
constexpr int kStreamKeyLength = 12;
constexpr int kScrambledBytes = 14;
constexpr int kPayloadHeaderBytes = 12;
// The consumer's working buffer: no packet may be longer, and the writer sends none longer.
constexpr int kMaxPacketBytes = 4096;
// One payload is read into a buffer of this size: the header and the largest packet, so a
// record is at most 4116 bytes long and reader and writer agree on the largest packet.
constexpr int kPayloadBufferSize = kPayloadHeaderBytes + kMaxPacketBytes;
// A length field up to this many bytes is taken for a record too long to accept: it is skipped
// whole, so that nothing inside it is read as records. A longer one is taken for a damaged
// length field, and the sync search resumes right after it. 64 KiB is far beyond anything a
// capture program sends in one record and well below the pipe's 1 MiB.
constexpr int kMaxSkippedRecordLength = 65536;

// Undoes the scrambling of the first 14 payload bytes in place.
void header_descramble(char* payload, const char* key);
// Applies the scrambling (the writer's side of header_descramble).
void header_scramble(char* payload, const char* key);

// Writes one whole record for the packet into out (room for 20 + n bytes) and returns its
// length, or 0 when n is negative or above kMaxPacketBytes.
size_t build_stream_record(unsigned char* out, const unsigned char* packet, int n, uint64_t timestamp,
                           const char* key);

// The stream key in force: QUILLON_STREAM_KEY from the environment when set, else the key the
// build was configured with. Returns false, with a message naming the problem in error, when
// that key is not exactly 12 characters long.
bool load_stream_key(std::string& key, std::string& error);
