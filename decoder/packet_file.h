// SPDX-License-Identifier: BSD-3-Clause
// The packet file: every decoded packet whose rows are built when a view reads them, with the
// little the packet alone cannot tell its rows (its number, its time, the token before it, its
// attribute word), and the transactions whose rows are built from their packets: what the
// packets cannot tell (the packet range, the time it began at) and the references of the
// packets. The rows keep only a reference into this file.
//
//   header (64 bytes) | record | record | ...
//   record: len u16 | kind and flags u8 (bits 0-2, 3-7) | token PID u8 | token endpoint u8 |
//           number u32 | time u64 | delta u32 | attribute word u32 | frame u32 | len bytes
//           (little-endian)
//   the bytes: the packet's; for a transaction (kind Row): first packet number u32, last packet
//   number u32, time u64, its token's number u32, its state u8 and three zero bytes, then the
//   u64 references of its packets
//
// Rules of use:
// - One writer thread (the consumer: the decoder appends, and starts over when a capture or a
//   replay starts); readers on any thread, without a lock: the writer publishes each record by a
//   release store of the used length once its bytes are written, readers load it with acquire
//   and read only what it covers. Starting over never shrinks the file or its mapping, so a
//   reader holding an older reference reads bytes that are there, never unmapped memory.
// - Rows that refer to the file are counted by whoever holds them (the views' models: held when
//   appended, released when cleared). The file starts over only while none is held, so a row
//   never shows another packet than its own; otherwise it keeps growing.
// - The file lives in the "data" folder only while it is being opened: it is unlinked at once,
//   so it takes disk space while Quillon runs and leaves nothing behind, even after a crash.
// - It sits in address space reserved when it is made (up to 1 TiB), grown in place.
#pragma once

#include <cstddef>
#include <cstdint>

// What a record says besides the packet's bytes.
enum class FiledPacketKind : uint8_t { Token = 1, Handshake = 2, Data = 3, Damaged = 4, Row = 5 };

// flags
constexpr uint8_t kFiledDataAfterToken = 0x01; // handshake: the last data packet came after the token
constexpr uint8_t kFiledStartSplit = 0x02; // handshake: its transaction is a start-split (the hub answers)

constexpr size_t kPacketFileHeaderSize = 64;
constexpr size_t kFiledPacketHeaderSize = 29;
// The longest delta a record holds (4.29 s): a longer gap on the bus is filed as this, and its
// row says "at least" (decoder/packet_row_builders.h), however the row is built.
constexpr uint32_t kFiledMaxDelta = UINT32_MAX;
constexpr int kFiledPacketMaxLen = 4096;
// A transaction's packets filed with it at most; a longer one keeps its rows.
constexpr int kFiledRowMaxPackets = 256;
constexpr size_t kFiledTransactionSize = 24;

struct FiledPacketInfo {
    FiledPacketKind kind;
    uint8_t tokenPid; // PID of the token the packet follows (0 for none)
    uint8_t flags;
    uint8_t tokenEndpoint; // endpoint of that token
    uint32_t number; // the decoder's packet number (0 for a damaged packet, which has none)
    uint64_t timestamp; // as the decoder saw it
    uint32_t delta; // its timestamp minus the packet's decoded before it, at most kFiledMaxDelta
    uint32_t attr; // the attribute word of its rows
    // Its frame number: capture index + 1 (storage/capture_index.h), 0 when not known. 32 bits,
    // as Wireshark's frame numbers: a stream of more records starts over at 1.
    uint32_t frame;
    uint16_t len;
};

struct FiledPacket {
    FiledPacketInfo info;
    unsigned char bytes[kFiledPacketMaxLen]; // only info.len bytes are meaningful
};

// Appends one packet of info.len bytes (0..4096). Its reference (never 0), or 0 when the file
// cannot take it (it cannot be made or grow: the first failure since it started over is logged
// with its cause). Writer thread only.
uint64_t packet_file_append(const FiledPacketInfo& info, const unsigned char* bytes);
// What a transaction's row needs besides its packets.
struct FiledTransaction {
    uint32_t startIndex; // its first packet's number (the SPLIT that announced it, or its token)
    uint32_t endIndex; // its last packet's number
    uint64_t timestamp; // the time of its first packet
    uint32_t tokenNumber; // its token's number: the packets before it are not its own
    uint8_t state; // its TransactionState (decoder/transfer_state.h): what its row's "State" says
};

// Appends a transaction (kind Row) with the references of its packets (1 to
// kFiledRowMaxPackets). Its reference, or 0 as packet_file_append.
uint64_t packet_file_append_transaction(const FiledTransaction& transaction, const uint64_t* packets, int count);
// A transaction filed by packet_file_append_transaction; its packet references point into the
// file (valid while the file's rows are held, see above). False for a reference that names no
// whole transaction.
struct FiledRow {
    FiledTransaction transaction;
    const unsigned char* packets; // count little-endian u64 references
    int count;
    uint64_t packet(int i) const;
};
bool packet_file_row(uint64_t ref, FiledRow* out);
// The attribute word of the packet at ref; false for a reference that names no packet.
bool packet_file_attr(uint64_t ref, uint32_t* attr);
// Copies the packet at ref into *out. False (out unspecified) for a reference that names no
// whole record of the file as it is now.
bool packet_file_read(uint64_t ref, FiledPacket* out);
// What a row tells of the packet it names, read from the file without copying the packet.
struct FiledPacketFacts {
    uint32_t number; // the decoder's packet number (0 for a damaged packet)
    uint32_t frame; // its frame number (0: not known)
    uint64_t timestamp; // as the decoder saw it
    uint8_t pid; // its first byte
    uint32_t delta; // its timestamp minus the packet's decoded before it, at most kFiledMaxDelta
};
// The facts of the packet at ref, or for a transaction (kind Row) those of its first packet (the
// one its range starts at). False for a reference that names neither. Any thread, no lock.
bool packet_file_facts(uint64_t ref, FiledPacketFacts* out);
// Makes the file when it does not exist yet (a failure is logged), so that its first append
// logs nothing. Writer thread only.
void packet_file_open();
// Starts over when no row refers to the file: records from here on are written from the first
// one. True when it did. Writer thread only (or while no writer runs).
bool packet_file_start_over();
// Counts rows that refer to the file (any thread): held as they are appended, released when
// their model forgets them.
void packet_file_hold_rows(uint64_t rows);
void packet_file_release_rows(uint64_t rows);
// Lets the file use at most bytes (header and records; 0: as many as it can get): a record that
// would pass them is refused as one the file cannot grow for, whose rows are then built while
// decoding. Writer thread only (or while no writer runs).
void packet_file_set_limit(uint64_t bytes);
// Bytes of the file in use (header and records); 0 before the first append. Of them, the bytes
// of the rows kept there (records of kind Row, headers included).
uint64_t packet_file_used_bytes();
uint64_t packet_file_row_bytes();
// The file's length: what it holds on disk, used or not (storage/file_map.h: file_growth_size);
// 0 before it is made. Writer thread only.
uint64_t packet_file_size_bytes();
