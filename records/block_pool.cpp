// SPDX-License-Identifier: BSD-3-Clause
// The slow paths of the per-thread block caches (block_pool.h holds the common ones): fresh
// blocks, the first block a thread caches, full classes, and the release of a thread's
// blocks when it ends (a pthread key) or calls exit.
#include "records/block_pool.h"

#include <pthread.h>

namespace pool_detail
{

__thread ThreadCache t_cache __attribute__((tls_model("initial-exec")));

} // namespace pool_detail

namespace
{

using pool_detail::kClasses;
using pool_detail::kClassLimits;
using pool_detail::t_cache;

pthread_key_t g_exitKey;
bool g_exitKeyMade = false;
pthread_once_t g_exitKeyOnce = PTHREAD_ONCE_INIT;

void* next_of(void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

void release_thread_cache(void*)
{
    for (size_t c = 1; c <= kClasses; ++c) {
        void* block = t_cache.head[c];
        while (block) {
            QUILLON_UNPOISON(block, c * kPoolGranule);
            void* next = next_of(block);
            std::free(block);
            block = next;
        }
        t_cache.head[c] = nullptr;
        t_cache.count[c] = 0;
    }
    t_cache.hooked = false;
    t_cache.gone = true;
}

// exit() runs no thread-end hooks, so the thread that calls it (normally the main thread)
// releases its cache here; anything released after that goes straight to free.
void release_at_exit()
{
    release_thread_cache(nullptr);
}

void make_exit_key()
{
    g_exitKeyMade = pthread_key_create(&g_exitKey, release_thread_cache) == 0 && std::atexit(release_at_exit) == 0;
}

// Arms the release at thread end; false when it cannot be armed (then nothing is cached).
bool hook_thread_exit()
{
    pthread_once(&g_exitKeyOnce, make_exit_key);
    // The key's destructor runs only for a non-null value.
    if (!g_exitKeyMade || pthread_setspecific(g_exitKey, &t_cache) != 0)
        return false;
    t_cache.hooked = true;
    return true;
}

} // namespace

namespace pool_detail
{

void* fresh_block(size_t c, size_t size)
{
    void* block = std::malloc(c * kPoolGranule);
    if (block)
        QUILLON_POISON(static_cast<char*>(block) + size, c * kPoolGranule - size);
    return block;
}

void release_slow(void* block, size_t c)
{
    if (t_cache.gone || t_cache.count[c] >= kClassLimits[c] || (!t_cache.hooked && !hook_thread_exit())) {
        std::free(block);
        return;
    }
    push_block(block, c);
}

} // namespace pool_detail

unsigned pool_cached_blocks(size_t size)
{
    const size_t c = pool_detail::class_of(size);
    return pool_detail::is_cached_class(c) ? t_cache.count[c] : 0;
}

unsigned pool_class_limit(size_t size)
{
    const size_t c = pool_detail::class_of(size);
    return pool_detail::is_cached_class(c) ? kClassLimits[c] : 0;
}
