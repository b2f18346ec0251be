// SPDX-License-Identifier: BSD-3-Clause
// The per-thread block caches: reuse within a size class, the bound per class, blocks too
// large to cache, release on other threads and at thread end, and what AddressSanitizer still
// sees of cached and partly used blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "records/block_pool.h"

namespace
{

// Empties the calling thread's cache of one class so each test starts from a known count.
void drain(size_t size)
{
    std::vector<void*> taken;
    while (pool_cached_blocks(size) > 0)
        taken.push_back(pool_alloc(size));
    for (void* b : taken)
        std::free(b);
}

} // namespace

TEST(BlockPool, ReleasedBlockComesBackForSizesOfItsClassOnly)
{
    // 20 and 24 bytes share the 32-byte class; 40 bytes belong to the 48-byte class.
    drain(24);
    drain(40);
    void* a = pool_alloc(24);
    void* b = pool_alloc(20);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    pool_release(a, 24);
    pool_release(b, 20);
    EXPECT_EQ(pool_cached_blocks(24), 2u);
    EXPECT_EQ(pool_cached_blocks(17), 2u) << "17 bytes are of the same class";

    void* other = pool_alloc(40);
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    EXPECT_EQ(pool_alloc(32), b) << "last released, first reused, for any size of the class";
    EXPECT_EQ(pool_alloc(17), a);
    EXPECT_EQ(pool_cached_blocks(24), 0u);
    std::free(a);
    std::free(b);
    std::free(other);
}

TEST(BlockPool, KeepsAtMostTheBoundOfEachClass)
{
    for (size_t size : { size_t(16), size_t(80), kPoolMaxBlock }) {
        SCOPED_TRACE(size);
        const unsigned limit = pool_class_limit(size);
        EXPECT_EQ(limit, kPoolBytesPerClass / ((size + kPoolGranule - 1) / kPoolGranule * kPoolGranule));
        drain(size);
        std::vector<void*> blocks;
        for (unsigned i = 0; i < limit + 40; ++i)
            blocks.push_back(pool_alloc(size));
        for (void* b : blocks)
            pool_release(b, size);
        // The 40 beyond the bound went to free; the leak checker sees it if they did not.
        EXPECT_EQ(pool_cached_blocks(size), limit);
        drain(size);
    }
}

TEST(BlockPool, BlocksLargerThanTheLargestClassAreNotCached)
{
    const size_t big = kPoolMaxBlock + 1;
    void* block = pool_alloc(big);
    ASSERT_NE(block, nullptr);
    // All of it is usable (AddressSanitizer reports a write beyond a smaller block).
    static_cast<char*>(block)[big - 1] = 1;
    pool_release(block, big);
    EXPECT_EQ(pool_cached_blocks(big), 0u);
    EXPECT_EQ(pool_class_limit(big), 0u);

    drain(24);
    pool_release(nullptr, 24);
    EXPECT_EQ(pool_cached_blocks(24), 0u);
}

TEST(BlockPool, EachThreadHasItsOwnCache)
{
    drain(40);
    void* fromMain = pool_alloc(40);
    unsigned cachedInWorker = 0;
    std::thread worker([&] {
        // A block made on another thread joins the releasing thread's cache.
        pool_release(fromMain, 40);
        std::vector<void*> blocks;
        for (int i = 0; i < 10; ++i)
            blocks.push_back(pool_alloc(40));
        for (void* b : blocks)
            pool_release(b, 40);
        cachedInWorker = pool_cached_blocks(40);
        // The worker's cache is freed when it ends; the leak checker sees it if not.
    });
    worker.join();
    EXPECT_EQ(cachedInWorker, 10u) << "ten blocks, the first of them the one made on the main thread";
    EXPECT_EQ(pool_cached_blocks(40), 0u);
}

TEST(BlockPool, ThreadsThatOnlyReleaseReturnTheirBlocksAtTheirEnd)
{
    // The dispatcher's lists may be released on a thread that never makes any.
    std::vector<void*> blocks;
    for (int i = 0; i < 100; ++i)
        blocks.push_back(pool_alloc(64));
    unsigned cachedInWorker = 0;
    std::thread worker([&] {
        for (void* b : blocks)
            pool_release(b, 64);
        cachedInWorker = pool_cached_blocks(64);
    });
    worker.join();
    EXPECT_EQ(cachedInWorker, 100u);
}

TEST(BlockPool, UseOfACachedBlockIsReported)
{
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(pool_alloc(32));
            pool_release(const_cast<char*>(block), 32);
            block[20] = 1;
        },
        "use-after-poison");
#else
    GTEST_SKIP() << "needs AddressSanitizer, which poisons cached blocks";
#endif
}

TEST(BlockPool, WriteBeyondTheSizeAskedForIsReported)
{
#if defined(__SANITIZE_ADDRESS__)
    // A reused 48-byte block handed out for 40 bytes: its last 8 bytes stay out of bounds.
    drain(40);
    pool_release(pool_alloc(48), 48);
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(pool_alloc(40));
            block[44] = 1;
        },
        "use-after-poison");
    // A fresh block of the class is bounded the same way.
    drain(40);
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(pool_alloc(40));
            block[40] = 1;
        },
        "use-after-poison");
#else
    GTEST_SKIP() << "needs AddressSanitizer, which poisons the spare bytes of a block's class";
#endif
}
