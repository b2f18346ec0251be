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
// One payload is read into a buffer of this size, so a record is at most 4112 bytes long.
constexpr int kPayloadBufferSize = 4104;
// The consumer's working buffer: no packet may be longer.
constexpr int kMaxPacketBytes = 4096;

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
