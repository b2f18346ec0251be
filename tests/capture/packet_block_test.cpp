// SPDX-License-Identifier: BSD-3-Clause
// Shared packet blocks: every copy keeps its bytes until its entry lets go, whatever the order of
// releases and retirement and whichever thread releases, and blocks are reused, not leaked.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "capture/packet_block.h"

namespace
{

struct Held {
    unsigned char* at;
    PacketBlock* block;
    std::vector<unsigned char> bytes;
};

// The bytes of a copy are what was copied; then the entry lets go.
bool check_and_release(Held& h)
{
    const bool same = std::equal(h.bytes.begin(), h.bytes.end(), h.at);
    packet_block_release(h.block);
    return same;
}

} // namespace

TEST(PacketBlock, CopiesStayIntactUntilReleasedInAnyOrderOnAnyThread)
{
    const unsigned seed = 20260104;
    std::mt19937 random(seed);
    const uint64_t liveBefore = packet_blocks_live();
    PacketArena arena;
    std::vector<Held> held;
    std::vector<Held> elsewhere; // released by another thread at the end
    size_t wrong = 0;
    for (int i = 0; i < 20000; ++i) {
        // Mostly short packets, now and then the longest: blocks fill at every offset.
        const size_t n = random() % 8 == 0 ? PacketArena::kLargestCopy : random() % 64;
        Held h { nullptr, nullptr, std::vector<unsigned char>(n) };
        for (unsigned char& b : h.bytes)
            b = static_cast<unsigned char>(random());
        h.at = arena.copy(h.bytes.data(), n, &h.block);
        ASSERT_NE(h.at, nullptr);
        ASSERT_NE(h.block, nullptr);
        (random() % 4 == 0 ? elsewhere : held).push_back(std::move(h));
        // Let go of a random one of those held now and then, while copies go on.
        if (held.size() > 500) {
            const size_t k = random() % held.size();
            wrong += !check_and_release(held[k]);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
        }
        if (i == 15000)
            arena.retire();
    }
    arena.retire();
    std::thread other([&elsewhere, &wrong] {
        size_t bad = 0;
        for (Held& h : elsewhere)
            bad += !check_and_release(h);
        wrong += bad;
    });
    other.join();
    std::shuffle(held.begin(), held.end(), random);
    for (Held& h : held)
        wrong += !check_and_release(h);
    EXPECT_EQ(wrong, 0u) << "seed " << seed;
    // Everything let go: at most the pool's spares outlive the copies.
    EXPECT_LE(packet_blocks_live(), liveBefore + 8);
}

TEST(PacketBlock, ABlockGoesBackWhetherItsProducerOrItsLastEntryLetsGoLast)
{
    const uint64_t liveBefore = packet_blocks_live();
    std::vector<unsigned char> packet(4000, 0x5A);
    for (int cycle = 0; cycle < 2000; ++cycle) {
        PacketArena arena;
        std::vector<PacketBlock*> blocks;
        for (int i = 0; i < 100; ++i) { // two blocks' worth
            PacketBlock* block = nullptr;
            ASSERT_NE(arena.copy(packet.data(), packet.size(), &block), nullptr);
            blocks.push_back(block);
        }
        // Half before the block is retired, half after.
        for (size_t i = 0; i < blocks.size() / 2; ++i)
            packet_block_release(blocks[i]);
        arena.retire();
        for (size_t i = blocks.size() / 2; i < blocks.size(); ++i)
            packet_block_release(blocks[i]);
        ASSERT_LE(packet_blocks_live(), liveBefore + 8) << "cycle " << cycle;
    }
}
