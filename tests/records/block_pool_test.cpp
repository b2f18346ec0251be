// The per-thread block caches: reuse by exact size, the cache bound, blocks that must not be
// cached, release on other threads and at thread end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "records/block_pool.h"

namespace
{

// Empties the calling thread's cache of one size so each test starts from a known count.
void drain(size_t size)
{
    std::vector<void*> taken;
    while (pool_cached_blocks(size) > 0)
        taken.push_back(pool_alloc(size));
    for (void* b : taken)
        std::free(b);
}

} // namespace

TEST(BlockPool, ReleasedBlockComesBackForItsSizeOnly)
{
    drain(24);
    drain(32);
    void* a = pool_alloc(24);
    void* b = pool_alloc(24);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    pool_release(a, 24);
    pool_release(b, 24);
    EXPECT_EQ(pool_cached_blocks(24), 2u);

    void* other = pool_alloc(32);
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    EXPECT_EQ(pool_alloc(24), b) << "last released, first reused";
    EXPECT_EQ(pool_alloc(24), a);
    EXPECT_EQ(pool_cached_blocks(24), 0u);
    std::free(a);
    std::free(b);
    std::free(other);
}

TEST(BlockPool, KeepsAtMostTheBoundPerSize)
{
    drain(16);
    std::vector<void*> blocks;
    for (unsigned i = 0; i < kPoolBlocksPerSize + 40; ++i)
        blocks.push_back(pool_alloc(16));
    for (void* b : blocks)
        pool_release(b, 16);
    // The 40 beyond the bound went to free; the leak checker sees it if they did not.
    EXPECT_EQ(pool_cached_blocks(16), kPoolBlocksPerSize);
}

TEST(BlockPool, BlocksThatCannotBeCachedGoToFree)
{
    struct Case {
        const char* name;
        size_t mallocSize, claimedSize;
    };
    const Case cases[] = {
        { "too small to hold the link", 4, 4 },
        { "larger than the largest cached", kPoolMaxBlock + 1, kPoolMaxBlock + 1 },
        { "claims more than its malloc gave", 8, kPoolMaxBlock },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drain(c.claimedSize);
        pool_release(std::malloc(c.mallocSize), c.claimedSize);
        EXPECT_EQ(pool_cached_blocks(c.claimedSize), 0u);
    }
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
