// SPDX-License-Identifier: BSD-3-Clause
// Packet bytes in blocks shared by many queue entries: a producer (the pipe reader, the replay)
// copies each packet into its current block instead of a heap copy of its own, and every entry
// names the block it lies in; the consumer lets go of an entry with one atomic decrement, and the
// last to let go of a block returns it to a small pool. A packet costs its own bytes and no
// allocation, however short it is.
//
// Rules of use:
// - One PacketArena per producer thread; its copies and retire run on that thread only.
// - Entries may be released on any thread, in any order, before or after their block is retired
//   (packet_block_release); a block is reused only once its producer has retired it and every
//   entry in it was released.
#pragma once

#include <cstddef>
#include <cstdint>

struct PacketBlock;

class PacketArena
{
public:
    PacketArena() = default;
    // Retires the block being filled.
    ~PacketArena();
    PacketArena(const PacketArena&) = delete;
    PacketArena& operator=(const PacketArena&) = delete;

    // Copies n bytes (at most kLargestCopy) into the block being filled, starting a new one when
    // they do not fit, and returns where they are, with the block in *block: the entry holding
    // them must hand it to packet_block_release once. Null (nothing copied) when no block can
    // be had (no memory).
    unsigned char* copy(const void* bytes, size_t n, PacketBlock** block);
    // No more copies go into the block being filled; the next copy starts a new one.
    void retire();

    // The longest copy a block takes.
    static constexpr size_t kLargestCopy = 4096;

private:
    PacketBlock* m_block = nullptr;
    uint64_t m_placed = 0; // copies handed out from m_block
};

// An entry whose bytes lie in block is done with them.
void packet_block_release(PacketBlock* block);

// Blocks allocated and not yet freed, for tests and benchmarks (any thread).
uint64_t packet_blocks_live();
