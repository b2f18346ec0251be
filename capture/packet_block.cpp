// SPDX-License-Identifier: BSD-3-Clause
// Shared packet blocks (see packet_block.h).
#include "capture/packet_block.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// 256 KiB: 64 of the largest packets, tens of thousands of short ones, so a block is allocated
// far less often than a packet arrives, while one block held by a few late entries costs little.
constexpr size_t kBlockBytes = size_t(256) << 10;
// The producer's own claim on a block while it fills it: more than any block's entries, so the
// count cannot reach 0 before the producer retires it.
constexpr int64_t kProducerClaim = int64_t(1) << 40;

struct PacketBlock {
    // kProducerClaim less one per released entry, less the producer's unused claim at retirement;
    // whoever takes it to 0 frees the block.
    std::atomic<int64_t> refs;
    size_t used; // producer only
    unsigned char bytes[kBlockBytes];
};

namespace
{

// Blocks ready for reuse: a burst that queues many blocks would otherwise allocate them anew
// each time. Guarded by its own lock, taken once per block.
constexpr size_t kSpareBlocks = 8;

struct SparePool {
    std::mutex lock;
    std::vector<PacketBlock*> blocks;
};

SparePool& spares()
{
    // Never destroyed: entries may be released by threads that outlive static destruction.
    static SparePool* const pool = new SparePool();
    return *pool;
}

std::atomic<uint64_t> g_live { 0 };

PacketBlock* takeBlock()
{
    PacketBlock* block = nullptr;
    {
        SparePool& pool = spares();
        std::lock_guard<std::mutex> guard(pool.lock);
        if (!pool.blocks.empty()) {
            block = pool.blocks.back();
            pool.blocks.pop_back();
        }
    }
    if (block == nullptr) {
        block = static_cast<PacketBlock*>(std::malloc(sizeof(PacketBlock)));
        if (block == nullptr)
            return nullptr;
        new (&block->refs) std::atomic<int64_t>(0);
        g_live.fetch_add(1, std::memory_order_relaxed);
    }
    block->refs.store(kProducerClaim, std::memory_order_relaxed);
    block->used = 0;
    return block;
}

void giveBack(PacketBlock* block)
{
    {
        SparePool& pool = spares();
        std::lock_guard<std::mutex> guard(pool.lock);
        if (pool.blocks.size() < kSpareBlocks) {
            pool.blocks.push_back(block);
            return;
        }
    }
    std::free(block);
    g_live.fetch_sub(1, std::memory_order_relaxed);
}

// Takes count claims off block; frees it when they were the last.
void dropClaims(PacketBlock* block, int64_t count)
{
    if (block->refs.fetch_sub(count, std::memory_order_acq_rel) == count)
        giveBack(block);
}

} // namespace

static_assert(PacketArena::kLargestCopy <= kBlockBytes, "the largest packet fits an empty block");

PacketArena::~PacketArena()
{
    retire();
}

unsigned char* PacketArena::copy(const void* bytes, size_t n, PacketBlock** block)
{
    if (n > kLargestCopy)
        return nullptr;
    if (m_block == nullptr || m_block->used + n > kBlockBytes) {
        retire();
        m_block = takeBlock();
        if (m_block == nullptr)
            return nullptr;
    }
    unsigned char* at = m_block->bytes + m_block->used;
    if (n > 0)
        std::memcpy(at, bytes, n);
    m_block->used += n;
    ++m_placed;
    *block = m_block;
    return at;
}

void PacketArena::retire()
{
    if (m_block == nullptr)
        return;
    // The claims of the entries placed stay theirs; the rest of the producer's goes.
    dropClaims(m_block, kProducerClaim - static_cast<int64_t>(m_placed));
    m_block = nullptr;
    m_placed = 0;
}

void packet_block_release(PacketBlock* block)
{
    if (block != nullptr)
        dropClaims(block, 1);
}

uint64_t packet_blocks_live()
{
    return g_live.load(std::memory_order_relaxed);
}
