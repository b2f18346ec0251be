// The per-thread block caches behind the display fields, pairs and list nodes: one LIFO list
// per exact block size, the link kept in the block's first bytes.
#include "records/block_pool.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QUILLON_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUILLON_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUILLON_POISON(p, n) ((void)(p), (void)(n))
#define QUILLON_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace
{

// A cached block holds the link to the next one, so it must have room for a pointer.
constexpr size_t kPoolMinBlock = sizeof(void*);

struct SizeList {
    void* head;
    unsigned count;
};

void* next_of(void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

struct ThreadCache {
    SizeList bySize[kPoolMaxBlock + 1];
    ~ThreadCache();
};

thread_local ThreadCache t_cache;
// Set once the cache has been torn down at thread exit; later releases go straight to free.
thread_local bool t_cacheGone = false;

ThreadCache::~ThreadCache()
{
    for (size_t size = kPoolMinBlock; size <= kPoolMaxBlock; ++size) {
        void* block = bySize[size].head;
        while (block) {
            QUILLON_UNPOISON(block, size);
            void* next = next_of(block);
            std::free(block);
            block = next;
        }
        bySize[size].head = nullptr;
        bySize[size].count = 0;
    }
    t_cacheGone = true;
}

} // namespace

void* pool_alloc(size_t size)
{
    if (size >= kPoolMinBlock && size <= kPoolMaxBlock && !t_cacheGone) {
        SizeList& list = t_cache.bySize[size];
        if (void* block = list.head) {
            QUILLON_UNPOISON(block, size);
            list.head = next_of(block);
            --list.count;
            return block;
        }
    }
    return std::malloc(size);
}

void pool_release(void* block, size_t size)
{
    if (!block)
        return;
    if (size < kPoolMinBlock || size > kPoolMaxBlock || t_cacheGone) {
        std::free(block);
        return;
    }
    SizeList& list = t_cache.bySize[size];
    // The usable-size check keeps a block whose recorded size was damaged, or one made with a
    // smaller malloc, from being handed out later as a larger one.
    if (list.count >= kPoolBlocksPerSize || malloc_usable_size(block) < size) {
        std::free(block);
        return;
    }
    std::memcpy(block, &list.head, sizeof list.head);
    list.head = block;
    ++list.count;
    QUILLON_POISON(block, size);
}

unsigned pool_cached_blocks(size_t size)
{
    if (size > kPoolMaxBlock || t_cacheGone)
        return 0;
    return t_cache.bySize[size].count;
}
